/*
 * Ties the program together: one application object joins the algorithm loader, the run
 * information, the runner, the presence tracker and the named pipe by signals. The constructor
 * does the wiring and leaves loading, the command line and the interface to init(), once the event
 * loop turns. A run passes through a state machine: start() leads to starting, the first record to
 * running, a stop request to stopping, and the runner's runFinished back to idle. Log messages
 * take their own path through messageHandler to writeLog.
 */
#include "Application.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QQmlContext>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtQml>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "FtdiCheck.h"
#include "InterfaceTexts.h"
#include "ModelTypes.h"
#include "OptionsFile.h"

namespace Halvex {

namespace {

// Read by the message handler on the run thread too.
std::atomic<Application*> s_application{nullptr};

}  // namespace

// Null until the constructor is nearly done and again from the start of the destructor, so callers
// that may run at those times must check it.
Application* Application::current() { return s_application; }

namespace {

// The level of a message as the log level counts it; fatal messages have none.
int messageLevel(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return 3;
    case QtWarningMsg:
      return 1;
    case QtCriticalMsg:
      return 0;  // shown at every log level
    default:
      return 2;
  }
}

}  // namespace

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt tells that it picked a runtime folder of its own where the session
  // has none (a headless run, a container): not a line of this program.
  if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
    return;
  }
  // Without an application object a message of any type ends the process. _exit skips exit
  // handlers and static destructors.
  if (QCoreApplication::instance() == nullptr) {
    std::fprintf(stderr, "# fatal error: %s\n", message.toLocal8Bit().constData());
    ::_exit(code(ExitCode::FatalMessage));
  }
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "# %s fatal error: %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                 message.toLocal8Bit().constData());
    // Qt fills in file and function only when built to record them, so both may be null.
    if (context.file != nullptr && context.function != nullptr) {
      std::fprintf(stderr, "# Context: file: %s, function: %s\n", context.file, context.function);
    }
    std::exit(code(ExitCode::FatalMessage));
  }
  Application* application = Application::current();
  if (application == nullptr) {
    // Qt itself may warn while the application object is being built (the
    // platform plugin, for one): printed at the initial log level.
    if (messageLevel(type) <= 1) {
      std::printf("# %s\n", message.trimmed().toUtf8().constData());
      std::fflush(stdout);
    }
    return;
  }
  // Emitted instead of printed here: a message from another thread is queued to the application's
  // thread, where writeLog runs.
  if (messageLevel(type) <= application->logLevel()) {
    Q_EMIT application->writeLogMessage(message);
  }
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv), m_runInfo(new RunInfo(m_loader, this)) {
  setApplicationName(QStringLiteral("Halvex Lumora"));
  setApplicationVersion(QStringLiteral("2.3.1+g069fd8f"));
  setOrganizationName(QStringLiteral("Halvex"));
  setWindowIcon(QIcon(QStringLiteral(":/images/halvex-logo.png")));
  // Closing the last window must not end the loop by itself; lastWindowClosedSlot decides what
  // happens then.
  setQuitOnLastWindowClosed(false);
  m_runner.setRunInfo(m_runInfo);

  // Must come before the connections below, which use the state pointers it creates.
  buildRunStates();
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);

  connect(this, &Application::stopCorvane, this, &Application::stop);
  // Errors are logged as well as shown, so code that emits showError need not log the text itself.
  connect(this, &Application::showError, this, &Application::writeLogMessage);
  connect(this, &Application::writeLogMessage, this, &Application::writeLog);
  connect(startingState, &QState::entered, this, &Application::openNamedPipe);
  connect(idleState, &QState::entered, this, &Application::closeNamedPipe);
  connect(this, &QGuiApplication::lastWindowClosed, this, &Application::lastWindowClosedSlot);
  connect(startingState, &QState::entered, this, &Application::updateSettingStrings);
  connect(m_runInfo, &RunInfo::timeoutChanged, this, &Application::timeoutChanged);
  connect(&m_loader, &AlgorithmLoader::resourceRegistered, this, &Application::setLoadAlgorithms);
  // The runner's own hooks: its errors are the application's, its thread's end is the run's.
  connect(&m_runner, &CorvaneRunner::showError, this, &Application::showError);
  connect(&m_runner, &CorvaneRunner::runFinished, this, &Application::corvaneStopped);
  connect(this, &Application::closeNamedPipe, &m_pipe, &NamedPipe::close);
  connect(this, &Application::newRawData, &m_pipe, &NamedPipe::newRawData);
  connect(&m_presence, &PresenceTracker::stateChanged, this, &Application::stateChanged);
  connect(&m_presence, &PresenceTracker::sequenceNumberChanged, this, &Application::sequenceNumberChanged);

  // Qt looks a metatype up by the spelling used in a signature, so the short and the qualified
  // name are both registered.
  qRegisterMetaType<StartPage::Enum>("StartPage::Enum");
  qRegisterMetaType<StartPage::Enum>("Halvex::StartPage::Enum");
  qmlRegisterUncreatableType<StartPage>("Halvex.StartPage", 1, 0, "StartPage", QString());
  registerModelTypes(m_loader, *m_runInfo);

  // Published last, so that the message handler does not emit through an object that is still
  // being wired.
  s_application = this;
  // Put off until the event loop runs, because QCoreApplication::exit() has no effect before
  // exec().
  QTimer::singleShot(0, this, &Application::init);
}

Application::~Application() {
  // Cleared before the engine goes, so messages from its teardown are printed directly. The engine
  // goes before the members, as its pages refer to this object and to m_runInfo.
  s_application = nullptr;
  m_engine.reset();
}

void Application::buildRunStates() {
  idleState = new QState(&m_stateMachine);
  startingState = new QState(&m_stateMachine);
  runningState = new QState(&m_stateMachine);
  stoppingState = new QState(&m_stateMachine);
  idleState->addTransition(this, &Application::starting, startingState);
  startingState->addTransition(this, &Application::started, runningState);
  // A run may end before its first record arrives, or from running without a stop request; both
  // lead straight to idle. In idle, stopped() has no transition and does nothing.
  startingState->addTransition(this, &Application::stopped, idleState);
  runningState->addTransition(this, &Application::stopping, stoppingState);
  runningState->addTransition(this, &Application::stopped, idleState);
  stoppingState->addTransition(this, &Application::stopped, idleState);
  m_stateMachine.setInitialState(idleState);
  // The machine starts asynchronously: no state is active until the event loop has turned, so
  // start() would be refused before that.
  m_stateMachine.start();
}

// Stopping does not count as active, which makes a second stop() during the shutdown do nothing.
bool Application::isRunActive() const { return startingState->active() || runningState->active(); }

void Application::init() {
  addCLIOptions();
  // parse(), unlike process(), does not exit on arguments it does not know, so the options that
  // steer loading can be read before the positional arguments are added.
  m_parser.parse(arguments());
  parseCLILogLevel();
  // A given file replaces both folders; nothing else is loaded then.
  if (m_parser.isSet(QStringLiteral("file"))) {
    m_loader.loadResource(m_parser.value(QStringLiteral("file")));
  } else {
    m_loader.loadResources(rootDirectory());
    m_loader.loadResources(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  }
  addCLIPositionalArguments();
  processCommandLine();
  if (!noGui()) {
    QTimer::singleShot(0, this, &Application::startGUI);
  }
}

void Application::startGUI() {
  m_engine = std::make_unique<QQmlApplicationEngine>();
  // Set before load(), since the pages look up both names while they are created.
  m_engine->rootContext()->setContextProperty(QStringLiteral("application"), this);
  m_engine->rootContext()->setContextProperty(QStringLiteral("runInfo"), m_runInfo);
  const QUrl mainPage(QStringLiteral("qrc:/main.qml"));
  connect(
      m_engine.get(), &QQmlApplicationEngine::objectCreated, this,
      [this, mainPage](QObject* object, const QUrl& url) {
        // A null object for the main page means it failed to load. The connection is queued, so
        // exit() runs after load() has returned.
        if (object == nullptr && url == mainPage) {
          exit(code(ExitCode::GuiLoadFailure));
        }
        if (auto* window = qobject_cast<QQuickWindow*>(object)) {
          // The scene graph may emit frameSwapped on its render thread. With this object as
          // context the lambda runs on the application's thread, so the counter needs no lock.
          connect(window, &QQuickWindow::frameSwapped, this, [this] {
            if (isRunActive()) {
              ++m_framesDrawn;
            }
          });
        }
      },
      Qt::QueuedConnection);
  m_engine->load(mainPage);
}

void Application::start() {
  // Refuses during stopping too, so a new run cannot begin before the previous one has reported
  // its end.
  if (!idleState->active()) {
    Q_EMIT showError(QStringLiteral("Already running"));
    return;
  }
  const auto& values = m_runInfo->optionValues();
  const auto connection = values.constFind(QStringLiteral("connection"));
  // Without a connection option the dongle is assumed to be needed; a connection with another name
  // skips the check.
  const bool bridgeNeeded = connection == values.constEnd() || connection->name == QLatin1String("FTDI");
  if (bridgeNeeded && !checkFtdi()) {
    Q_EMIT showError(QStringLiteral(
        "Can't find FTDI USB dongle.\nMake sure the module is properly connected and FTDI drivers installed."));
    exitCLI(ExitCode::NoDongle);
    return;
  }
  // A run that ended by itself did not pass through stop() and is still connected. Connecting
  // again without this would deliver and count each record twice.
  disconnectFlowRunner();
  connectFlowRunner();
  m_presence.restartNumbering();
  m_recordsReceived = 0;
  m_framesDrawn = 0;
  // starting() follows only once the runner has started, so a failure leaves the machine in idle
  // and start() can be tried again.
  if (!m_runner.start()) {
    exitCLI(ExitCode::LibraryFailure);
    return;
  }
  Q_EMIT starting();
}

void Application::stop() {
  if (!isRunActive()) {
    return;
  }
  qInfo().noquote() << "Stopping CorvaneRunner";
  // A Qt timer can be stopped only from the thread it belongs to, and stop() may be called from
  // another.
  if (QThread::currentThread() == thread()) {
    m_presence.stopTimer();
  }
  // Cuts the data signals while the run winds down. runFinished is not among them, so
  // corvaneStopped still learns of the end.
  disconnectFlowRunner();
  m_runner.stop();
  Q_EMIT stopping();
}

void Application::exit(int exitCode) {
  if (!isRunActive()) {
    QCoreApplication::exit(exitCode);
  }
  connect(idleState, &QState::entered, this, &QCoreApplication::quit,
          static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
  Q_EMIT stopCorvane();
  // On another thread stopCorvane is merely queued to the application's thread; the sleep gives
  // that thread two seconds to stop the run before the exit is forced.
  if (QThread::currentThread() != thread()) {
    processEvents();
    QThread::msleep(2000);
    processEvents();
    QCoreApplication::exit(code(ExitCode::ForcedExit));
  }
  // If the end of the run has not ended the loop within two seconds, this does so with the given
  // code.
  QTimer::singleShot(2000, Qt::CoarseTimer, [exitCode] { QCoreApplication::exit(exitCode); });
}

// With the interface open the program stays up after an error, so the user can read it and start
// again.
void Application::exitCLI(ExitCode exitCode) {
  if (noGui()) {
    exit(code(exitCode));
  }
}

void Application::corvaneStopped() {
  if (m_engine) {
    qInfo().noquote()
        << QString("Run shown: %1 records received, %2 frames drawn").arg(m_recordsReceived).arg(m_framesDrawn);
  }
  // Reset before stopped() is emitted, so that its receivers no longer find the presence of the
  // ended run.
  setState(PresenceState::Unknown);
  Q_EMIT stopped();
  if (noGui()) {
    exit(runExitCode());
  }
}

void Application::stopAfterElapsed() {
  // No run is active when the time is up, for instance because it ended early: the program leaves
  // with that run's outcome.
  if (!isRunActive()) {
    exit(runExitCode());
    return;
  }
  // The end of the run (corvaneStopped) exits with its outcome.
  Q_EMIT stopCorvane();
}

int Application::runExitCode() const {
  // Any nonzero code of the runner becomes LibraryFailure; its exact value is not passed on.
  return code(m_runner.exitCode() != 0 ? ExitCode::LibraryFailure : ExitCode::Success);
}

namespace {

// The seven signals of the runner that a run forwards, each with its receiver.
template <typename Link>
void forEachFlowSignal(Link link) {
  // Records go through updateState, which emits the application's own newZevData at its end; the
  // other six pass from signal to signal. Connecting and disconnecting share this list, so a pair
  // added here is covered by both.
  link(&CorvaneRunner::newZevData, &Application::updateState);
  link(&CorvaneRunner::newRawData, &Application::newRawData);
  link(&CorvaneRunner::newRange, &Application::newRange);
  link(&CorvaneRunner::newThresholdPoints, &Application::newThresholdPoints);
  link(&CorvaneRunner::newPowerPoints, &Application::newPowerPoints);
  link(&CorvaneRunner::newDetectionZone, &Application::newDetectionZone);
  link(&CorvaneRunner::newRangeDopplerData, &Application::newRangeDopplerData);
}

}  // namespace

void Application::connectFlowRunner() {
  forEachFlowSignal([this](auto signal, auto receiver) { connect(&m_runner, signal, this, receiver); });
}

void Application::disconnectFlowRunner() {
  forEachFlowSignal([this](auto signal, auto receiver) { disconnect(&m_runner, signal, this, receiver); });
}

void Application::updateState(ZEVData record) {
  if (idleState->active()) {
    return;  // still queued from a run that has ended
  }
  ++m_recordsReceived;
  m_presence.updatePresenceTimerState(record, m_runInfo->timeout());
  // The first record moves the run from starting to running, so running means that data has
  // arrived and not merely that the runner was started.
  if (startingState->active()) {
    Q_EMIT started();
  }
  m_presence.setState(record.state);
  m_presence.setSequenceNumber(record.sequenceNumber);
  // Emitted after the tracker has taken the record's state, so both signals find it up to date.
  Q_EMIT updatePresenceState(m_presence.isPresence(), m_presence.timeoutState());
  Q_EMIT newZevData(record);
}

void Application::logState(ZEVData record) {
  if (!m_headerLogged) {
    m_headerLogged = true;
    // The header goes through qInfo, the records straight to stdout, so the records do not depend
    // on the log level.
    qInfo().noquote() << QStringLiteral("timestamp;\tdistance;\tstate");
  }
  // The distance is signed: a negative one prints as such.
  std::printf("%lld;\t%d;\t%u;\t\n", static_cast<long long>(record.timestamp), record.distance / 10,
              static_cast<unsigned>(record.state));
  std::fflush(stdout);
}

void Application::writeLog(QString message) {
  const QString trimmed = message.trimmed();
  Q_EMIT logMessage(trimmed);
  // Each line of a message gets its own mark, so "a\nb" prints as "# a" and "# b" and stays apart
  // from the records. Receivers of logMessage get the text without marks.
  const QByteArray line = "# " + QString(trimmed).replace('\n', QStringLiteral("\n# ")).toUtf8() + "\n";
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

void Application::openNamedPipe() {
  if (!m_streamData) {
    return;
  }
  // Written first, so the options of the run are on disk by the time the pipe can be opened.
  writeParametersToJson();
  // A pipe that cannot be created is reported, but the run goes on without it.
  if (!m_pipe.open(m_namedPipeName)) {
    Q_EMIT showError(QString("Couldn't create named pipe %1: no frames will be streamed").arg(m_namedPipeName));
  }
}

void Application::writeParametersToJson() { writeOptionsFile(m_optionsPath, selectedOptions(*m_runInfo)); }

void Application::setStreamData(bool on) {
  if (on == m_streamData) {
    return;
  }
  // Must be set before openNamedPipe(), which returns at once while streaming is off.
  m_streamData = on;
  m_runner.setStreamData(on);
  // Opens the pipe in the middle of a run; outside one, entering the starting state does it.
  if (on && isRunActive()) {
    openNamedPipe();
  }
  if (!on) {
    Q_EMIT closeNamedPipe();
  }
  Q_EMIT streamDataChanged();
}

void Application::setStartPage(StartPage::Enum page) {
  if (page != m_startPage) {
    m_startPage = page;
    Q_EMIT startPageChanged();
  }
}

void Application::updateSettingStrings() {
  m_secondarySettingsString = Halvex::secondarySettingsString(*m_runInfo);
  qInfo().noquote() << QString("Algorithm details: %1").arg(m_secondarySettingsString);
  Q_EMIT secondarySettingsStringChanged();
  m_mainSettingsString = Halvex::mainSettingsString(*m_runInfo);
  // Leaves the string's first two characters out of the log line; the member keeps them.
  qInfo().noquote() << QString("Settings: %1").arg(m_mainSettingsString.mid(2));
  Q_EMIT mainSettingsStringChanged();
}

QString Application::formatTimeoutString(int timeoutDurationSeconds) const {
  // The qualifier picks the free function; without it the method would call itself without end.
  return Halvex::formatTimeoutString(timeoutDurationSeconds);
}

QString Application::timeoutString() const {
  // Milliseconds are rounded up to whole seconds: 1500 left shows 2, and 0 appears only when
  // nothing is left.
  double left = std::ceil(m_presence.remainingTime() / 1000.0);
  if (left <= 0.0) {
    // With no time running, presence shows the full timeout and its absence shows 0.
    left = m_presence.isPresence() ? m_runInfo->timeout() : 0.0;
  }
  // Capped at the largest int, because converting a larger double is undefined.
  return formatTimeoutString(static_cast<int>(std::min(left, 2147483647.0)));
}

QString Application::aboutString() const { return Halvex::aboutString(applicationDirPath()); }

bool Application::copyZevFile(const QString& fileName) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // Only the file name is kept, so files of the same name from two folders collide and the second
  // is refused below.
  const QString name = QFileInfo(fileName).fileName();
  const QString destination = folder + QDir::separator() + name;
  qDebug().noquote() << QString("Copying: %1 into %2").arg(fileName, destination);
  // mkdir() creates a single level, so the parent of the folder must exist.
  if (!QDir(folder).exists() && !QDir().mkdir(folder)) {
    Q_EMIT showError(QString("Couldn't creat destination folder '%1'").arg(folder));
    return false;
  }
  if (QFileInfo::exists(destination)) {
    Q_EMIT showError(QString("Destination folder '%1' already contains file '%2'").arg(folder, name));
    return false;
  }
  if (!QFile::copy(fileName, destination)) {
    Q_EMIT showError(QString("Couldn't copy %1 into: %2").arg(fileName, destination));
    return false;
  }
  m_loader.registerResource(QFileInfo(destination), true);
  return true;
}

void Application::setLoadAlgorithms() {
  // Without the interface, and during init() before the engine exists, the algorithms are loaded
  // at once. Later on they are only marked as due, until loadAlgorithms() is called and clears the
  // mark.
  if (!m_engine) {
    loadAlgorithms();
  } else {
    setAlgorithmsLoadRequired(true);
  }
}

void Application::loadAlgorithms() {
  m_loader.loadAlgorithms();
  setAlgorithmsLoadRequired(false);
}

void Application::setAlgorithmsLoadRequired(bool required) {
  if (required != m_algorithmsLoadRequired) {
    m_algorithmsLoadRequired = required;
    Q_EMIT algorithmsLoadRequiredChanged();
  }
}

// Each call takes one block from the queue of that view; an empty result means none is left.
std::optional<RangeDopplerBlock> Application::getRangeDopplerData(J9::DataType::Enum type) {
  return m_runner.getRangeDopplerData(type);
}

size_t Application::rangeDopplerDataSize(J9::DataType::Enum type) const { return m_runner.rangeDopplerDataSize(type); }

}  // namespace Halvex
