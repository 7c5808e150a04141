#pragma once
// Runs the selected product's flow in libCorvane on a thread of its own,
// routes the library's log lines into Qt's logging and turns tapped frames
// into the signals the interface shows.
#include <QObject>
#include <QPointF>
#include <QThread>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "CorvaneHost.h"
#include "DetectionZone.h"
#include "FrameExtraction.h"
#include "J9DataType.h"
#include "RangeDopplerQueues.h"
#include "ZEVData.h"

Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace Halvex {

class RunInfo;

class CorvaneRunner : public QObject {
  Q_OBJECT

 public:
  explicit CorvaneRunner(QObject* parent = nullptr);
  // Stops a run and waits for its thread before the handle goes.
  ~CorvaneRunner() override;

  // The selection each run executes; read once at the start of a run.
  void setRunInfo(const RunInfo* runInfo) { m_runInfo = runInfo; }
  // Library log lines up to this level (0 Error .. 6 Debug3) are shown.
  void setLogLevel(int level) { m_logLevel = level; }
  // While on, every tapped frame is also handed out whole (newRawData).
  void setStreamData(bool on) { m_streamData = on; }
  // Outcome of the last run: 0, a library error code, or -7 for a file of
  // the selection that could not be read.
  int exitCode() const { return m_exitCode; }

  // Hands one tapped frame to the extractor of its tap id. 0 accepts it;
  // -1 (a presence frame without its presence data) ends the run.
  int tapFunction(unsigned id, const uint8_t* data, size_t size);
  std::optional<RangeDopplerBlock> getRangeDopplerData(J9::DataType::Enum type);
  size_t rangeDopplerDataSize(J9::DataType::Enum type) const;

  void checkCorvaneVersion(const RunInfo* runInfo) const;

 public Q_SLOTS:
  bool start();
  void stop();

 Q_SIGNALS:
  void newZevData(Halvex::ZEVData zevData);
  void newRawData(std::vector<uint8_t> data);
  void newRange(float start, float end, int count);
  void newThresholdPoints(QVector<QPointF> points);
  void newPowerPoints(QVector<QPointF> points);
  void newDetectionZone(Halvex::DetectionZone detectionZone);
  void newRangeDopplerData(Halvex::J9::DataType::Enum type);
  // A failure the user must see (the program shows and logs it).
  void showError(QString message);
  // The thread of a run has ended; exitCode() tells how.
  void runFinished();

 private:
  void run();
  void logger(unsigned level, const char* text) const;
  static void loggerTrampoline(void* user, uint32_t level, const char* text);
  static int tapTrampoline(void* user, uint32_t id, const uint8_t* data, size_t size);

  int appLogicSimple(const S::SignalFrame* frame);
  int appLogicCombinerNode(const S::SignalFrame* frame);
  // Emits a presence record; -1 (the run ends) without one.
  int emitRecord(const std::optional<ZEVData>& record);
  void processPowerData(const S::SignalFrame* frame);
  void processPowerDataNodelet(const S::SignalFrame* frame);
  void emitCurves(const std::optional<PowerCurves>& curves);
  void processRangeDoppler(J9::DataType::Enum type, const S::SignalFrame* frame);
  void setRangeDopplerData(J9::DataType::Enum type, RangeDopplerBlock block);

  std::unique_ptr<QThread> m_thread;
  std::atomic<int> m_logLevel{1};
  std::unique_ptr<CorvaneHost> m_host;
  DetectionZone m_detectionZone;
  RangeDopplerQueues m_rangeDopplerData;
  std::atomic<int> m_exitCode{0};
  std::atomic<bool> m_streamData{false};
  const RunInfo* m_runInfo = nullptr;
};

}  // namespace Halvex
