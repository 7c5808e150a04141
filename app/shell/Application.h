#pragma once
// The program: owns the runner, the definitions, the selection, the run
// states and the frame stream; takes its choices from the command line or
// the QML interface; prints log lines and presence records.
#include <QApplication>
#include <QCommandLineParser>
#include <QPointF>
#include <QQmlApplicationEngine>
#include <QState>
#include <QStateMachine>
#include <QVector>
#include <memory>
#include <optional>

#include "AlgorithmLoader.h"
#include "CorvaneRunner.h"
#include "ExitCode.h"
#include "NamedPipe.h"
#include "PresenceTracker.h"
#include "RunInfo.h"
#include "StartPage.h"

namespace Halvex {

class Application : public QApplication {
  Q_OBJECT
  Q_PROPERTY(bool state READ state NOTIFY stateChanged)
  Q_PROPERTY(bool timeoutState READ timeoutState)
  Q_PROPERTY(int remainingTime READ remainingTime)
  Q_PROPERTY(int sequenceNumber READ sequenceNumber WRITE setSequenceNumber NOTIFY sequenceNumberChanged)
  Q_PROPERTY(QString mainSettingsString READ mainSettingsString NOTIFY mainSettingsStringChanged)
  Q_PROPERTY(QString secondarySettingsString READ secondarySettingsString NOTIFY secondarySettingsStringChanged)
  Q_PROPERTY(bool streamData READ streamData WRITE setStreamData NOTIFY streamDataChanged)
  Q_PROPERTY(bool algorithmsLoadRequired READ algorithmsLoadRequired WRITE setAlgorithmsLoadRequired NOTIFY
                 algorithmsLoadRequiredChanged)
  Q_PROPERTY(Halvex::StartPage::Enum startPage READ startPage WRITE setStartPage NOTIFY startPageChanged)

 public:
  Application(int& argc, char** argv);
  ~Application() override;

  // The program's application object while it exists, else null.
  static Application* current();
  int logLevel() const { return m_logLevel; }

  // Ends the event loop with `code` once a run in progress has stopped, at
  // the latest 2 s from now.
  void exit(int code);
  // exit(code) when running without GUI.
  void exitCLI(ExitCode code);

  int sequenceNumber() const { return m_presence.sequenceNumber(); }
  void setSequenceNumber(int number) { m_presence.setSequenceNumber(number); }
  QString mainSettingsString() const { return m_mainSettingsString; }
  QString secondarySettingsString() const { return m_secondarySettingsString; }
  bool streamData() const { return m_streamData; }
  void setStreamData(bool on);
  bool algorithmsLoadRequired() const { return m_algorithmsLoadRequired; }
  void setAlgorithmsLoadRequired(bool required);
  StartPage::Enum startPage() const { return m_startPage; }
  void setStartPage(StartPage::Enum page);

  Q_INVOKABLE QString formatTimeoutString(int timeoutDurationSeconds) const;
  Q_INVOKABLE QString timeoutString() const;
  Q_INVOKABLE QString aboutString() const;
  Q_INVOKABLE bool copyZevFile(const QString& fileName);
  std::optional<RangeDopplerBlock> getRangeDopplerData(J9::DataType::Enum type);
  // Blocks of a view still queued.
  size_t rangeDopplerDataSize(J9::DataType::Enum type) const;
  // The selection of the next or current run.
  const RunInfo& runInfo() const { return *m_runInfo; }
  CorvaneRunner& runner() { return m_runner; }

 Q_SIGNALS:
  void mainSettingsStringChanged();
  void secondarySettingsStringChanged();
  void startPageChanged();
  void sequenceNumberChanged();
  void stateChanged();
  void algorithmsLoadRequiredChanged();
  void streamDataChanged();
  void showError(QString message);
  void logMessage(QString message);
  void writeLogMessage(QString message);
  void starting();
  void started();
  void stopping();
  void stopped();
  void newZevData(Halvex::ZEVData zevData);
  void updatePresenceState(bool state, bool timeoutState);
  void newRawData(std::vector<uint8_t> data);
  void newRange(float start, float end, int count);
  void newPowerPoints(QVector<QPointF> points);
  void newThresholdPoints(QVector<QPointF> points);
  void newDetectionZone(Halvex::DetectionZone detectionZone);
  void newRangeDopplerData(Halvex::J9::DataType::Enum type);
  void closeNamedPipe();
  void stopCorvane();

 private Q_SLOTS:
  void logState(Halvex::ZEVData record);
  void openNamedPipe();
  void writeParametersToJson();
  void stop();
  void init();
  void writeLog(QString message);
  void setLoadAlgorithms();
  void disconnectFlowRunner();
  void connectFlowRunner();
  void startGUI();
  void updateSettingStrings();

 public Q_SLOTS:
  void start();
  void corvaneStopped();
  void updateState(Halvex::ZEVData record);
  bool state() const { return m_presence.isPresence(); }
  void setState(PresenceState state) { m_presence.setState(state); }
  void timeoutChanged(double timeout) { m_presence.timeoutChanged(timeout); }
  void lastWindowClosedSlot() { exit(0); }
  int remainingTime() const { return m_presence.remainingTime(); }
  bool timeoutState() const { return m_presence.timeoutState(); }
  void loadAlgorithms();

 private:
  // The command line (CommandLine.cpp).
  void addCLIOptions();
  void parseCLILogLevel();
  void addCLIPositionalArguments();
  void processCommandLine();
  void processPositionalArgumetns();
  void parseCLITimeout();
  bool noGui() const;
  void armStopAfter();
  // The running time is up: stops the run and exits with its outcome, so
  // that a run that failed before or while it is stopped exits with its
  // failure.
  void stopAfterElapsed();
  // The exit code of the last run's outcome.
  int runExitCode() const;
  // Logs the message as a warning and ends the process at once.
  [[noreturn]] void failCLI(const QString& message, ExitCode code);

  void buildRunStates();
  bool isRunActive() const;

  AlgorithmLoader m_loader;
  bool m_algorithmsLoadRequired = false;
  RunInfo* m_runInfo;
  QStateMachine m_stateMachine;
  PresenceTracker m_presence;
  NamedPipe m_pipe;
  bool m_streamData = false;
  StartPage::Enum m_startPage = StartPage::Enum::AlgorithmPage;
  QString m_namedPipeName = QStringLiteral("/tmp/zev.fifo");
  QString m_optionsPath = QStringLiteral("/tmp/selected_options.json");
  std::unique_ptr<QQmlApplicationEngine> m_engine;
  QString m_mainSettingsString = QStringLiteral("Undefined");
  QString m_secondarySettingsString = QStringLiteral("Undefined");
  QCommandLineParser m_parser;
  QCommandLineParser m_helpParser;
  int m_logLevel = 1;
  QState* idleState;
  QState* startingState;
  QState* runningState;
  QState* stoppingState;
  bool m_headerLogged = false;
  // What the window showed of the current run: records received and frames
  // the window drew meanwhile, logged when the run ends.
  int m_recordsReceived = 0;
  int m_framesDrawn = 0;
  // Last, so destroyed first: its destructor stops the run thread and waits
  // for it while the bundles it reads and the objects it posts to still exist.
  CorvaneRunner m_runner;
};

// Turns every Qt message into a "# " line on standard output (Application
// present) or ends the process (no application, or a fatal message).
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace Halvex
