/*
 * Runs one flow at a time on a worker thread and turns the frames the library taps into Qt
 * signals. start() creates the thread; run() reads the flow and parameter files, hands them to the
 * library and blocks until the flow ends. Meanwhile the library calls back through tapTrampoline()
 * into tapFunction(), which picks an extractor by tap id. Most results travel inside the signals,
 * but Range-Doppler blocks are queued and only their type is announced, so the receiver fetches
 * them with getRangeDopplerData(). The selection has to be set before start().
 */
#include "CorvaneRunner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QtQml>
#include <cstdio>

#include "FrameExtraction.h"
#include "FrameSemantics.h"
#include "RunInfo.h"
#include "TapIds.h"

namespace Halvex {

namespace {

// Signals emitted on the worker thread reach receivers of other threads through queued
// connections, which look argument types up by name. The static initializer makes this happen
// once, however many runners are created.
void registerTypes() {
  static const bool registered = [] {
    qRegisterMetaType<ZEVData>("Halvex::ZEVData");
    qRegisterMetaType<std::vector<uint8_t>>("std::vector<uint8_t>");
    qRegisterMetaType<QVector<QPointF>>("QVector<QPointF>");
    qRegisterMetaType<int16_t>("int16_t");
    qRegisterMetaType<DetectionZone>("Halvex::DetectionZone");
    qRegisterMetaType<J9::DataType::Enum>();
    qRegisterMetaType<J9::DataType::Enum>("J9DataType");
    // QML can use the enum values but can't create the type.
    qmlRegisterUncreatableType<J9::DataType>("Halvex.J9.DataType", 1, 0, "J9DataType", QString());
    return true;
  }();
  Q_UNUSED(registered)
}

// What to do with a frame. Several tap ids can share one kind.
enum class TapKind {
  Ignored,
  J5Sensor,
  Detector1D,
  NodeletDetector,
  HumanPresence,
  Presence3,
  QuiralState,
  RangeDoppler,
};

// `view` has a meaning only for RangeDoppler; the other kinds leave it at its default.
struct TapHandling {
  TapKind kind = TapKind::Ignored;
  J9::DataType::Enum view = J9::DataType::RangeDopplerLeftFast;
};

TapHandling handlingOf(unsigned id) {
  switch (id) {
    case TapIds::J5Sensor:
    case TapIds::J5SensorByName:
    case TapIds::J5SensorLegacyA:
    case TapIds::J5SensorLegacyB:
      return {TapKind::J5Sensor};
    case TapIds::Detector1D:
      return {TapKind::Detector1D};
    case TapIds::NodeletDetector:
    case TapIds::NodeletDetectorOccupancy:
      return {TapKind::NodeletDetector};
    case TapIds::AppLogicSimple:
    case TapIds::NodeletAppLogicOccupancy:
      return {TapKind::HumanPresence};
    case TapIds::AppLogicCombiner:
      return {TapKind::Presence3};
    case TapIds::QuiralStateMachine:
      return {TapKind::QuiralState};
    case TapIds::RangeDopplerLeftFast:
      return {TapKind::RangeDoppler, J9::DataType::RangeDopplerLeftFast};
    case TapIds::RangeDopplerLeftSlow:
      return {TapKind::RangeDoppler, J9::DataType::RangeDopplerLeftSlow};
    case TapIds::RangeDopplerCenterFast:
      return {TapKind::RangeDoppler, J9::DataType::RangeDopplerCenterFast};
    case TapIds::RangeDopplerCenterSlow:
      return {TapKind::RangeDoppler, J9::DataType::RangeDopplerCenterSlow};
    case TapIds::RangeDopplerRightFast:
      return {TapKind::RangeDoppler, J9::DataType::RangeDopplerRightFast};
    case TapIds::RangeDopplerRightSlow:
      return {TapKind::RangeDoppler, J9::DataType::RangeDopplerRightSlow};
    default:
      return {};
  }
}

QString versionText(const VersionTriple& version) {
  return QString("%1.%2.%3").arg(version[0]).arg(version[1]).arg(version[2]);
}

// None means the file couldn't be opened. An empty file gives an empty array, which is left for
// the library to judge.
std::optional<QByteArray> readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  return file.readAll();
}

}  // namespace

CorvaneRunner::CorvaneRunner(QObject* parent) : QObject(parent), m_host(std::make_unique<CorvaneHost>()) {
  // The log sink is set without a handle and holds a plain pointer to this runner, which is why
  // the destructor has to clear it.
  CorvaneHost::setLogger(&CorvaneRunner::loggerTrampoline, this);
  m_host->setTapFunction(&CorvaneRunner::tapTrampoline, this);
  registerTypes();
}

CorvaneRunner::~CorvaneRunner() {
  // stop() only requests the end, so the wait is needed before the handle goes: the worker may
  // still be inside the library using it. The log sink is cleared last, so lines logged while the
  // handle is deleted still arrive.
  stop();
  if (m_thread) {
    m_thread->wait();
  }
  m_host.reset();
  // The library's log sink must not outlive the runner it points to.
  CorvaneHost::setLogger(nullptr, nullptr);
}

bool CorvaneRunner::start() {
  if (m_thread && m_thread->isRunning()) {
    qWarning().noquote() << "Corvane is already running!";
    return false;
  }
  qInfo().noquote() << "Starting Corvane thread";
  // Cleared here rather than when the flow starts running, so that a stop
  // while the flow and its parameters load still ends this run.
  m_host->clearStop();
  // Replaces the finished thread object of the previous run; the check above makes sure it is no
  // longer running, as a running QThread must not be destroyed.
  m_thread.reset(QThread::create([this] { run(); }));
  // Connected before the thread starts, so that even a run that fails at once is reported. The
  // exit code is already set when runFinished is emitted.
  connect(m_thread.get(), &QThread::finished, this, &CorvaneRunner::runFinished);
  m_thread->start(QThread::InheritPriority);
  return true;
}

// Returns without waiting; runFinished tells when the run is over. With no run going the request
// is dropped, and start() would clear it anyway.
void CorvaneRunner::stop() {
  if (!m_thread || !m_thread->isRunning()) {
    return;
  }
  qInfo().noquote() << "Stopping Corvane thread";
  m_host->stop();
}

void CorvaneRunner::run() {
  const RunInfo* runInfo = m_runInfo;
  checkCorvaneVersion(runInfo);
  // Without a selection the path is empty, opening it fails, and the run ends with the file error
  // below.
  const QString flowPath = runInfo != nullptr ? runInfo->sflFile() : QString();
  const QStringList parameterPaths = runInfo != nullptr ? runInfo->parbFiles() : QStringList();

  const auto flow = readWhole(flowPath);
  if (!flow) {
    Q_EMIT showError(QString("Couldn't load %1 file").arg(flowPath));
    m_exitCode = CORVANE_ERROR_FILE;
    return;
  }
  qInfo().noquote() << QString("Loading flow from %1").arg(flowPath);
  m_exitCode = m_host->loadLinear(reinterpret_cast<const uint8_t*>(flow->constData()), static_cast<size_t>(flow->size()));
  if (m_exitCode != 0) {
    Q_EMIT showError(QString("Corvane can't load flow file linear: %1").arg(m_exitCode));
    return;
  }
  // Kept until the run ends: the library may hold on to parameter bytes.
  QList<QByteArray> parameters;
  // Parameter files are applied in list order, after the flow. The first one that fails ends the
  // run before the flow starts.
  for (const QString& path : parameterPaths) {
    const auto bytes = readWhole(path);
    if (!bytes) {
      Q_EMIT showError(QString("Couldn't load %1 parb file").arg(path));
      m_exitCode = CORVANE_ERROR_FILE;
      return;
    }
    // The list entry shares the buffer of `bytes`, so the pointer passed below outlives this turn
    // of the loop.
    parameters.append(*bytes);
    qInfo().noquote() << QString("Setting parameters from %1").arg(path);
    m_exitCode = m_host->setParameters(reinterpret_cast<const uint8_t*>(bytes->constData()),
                                       static_cast<size_t>(bytes->size()));
    if (m_exitCode != 0) {
      Q_EMIT showError(QString("Corvane can't load parameters: %1").arg(m_exitCode));
      return;
    }
  }

  // A stop that came while files were loading skips the flow and counts as success.
  m_exitCode = m_host->getRunState() ? 0 : m_host->run();
  // Forgotten so that the next run takes the zone from its own frames and announces it again.
  m_detectionZone.reset();
  const QString outcome = QString("Corvane thread finished with exit code: %1").arg(m_exitCode);
  if (m_exitCode == 0) {
    qInfo().noquote() << outcome;
  } else {
    Q_EMIT showError(outcome);
  }
}

// Only logs: a version mismatch never keeps the flow from running.
void CorvaneRunner::checkCorvaneVersion(const RunInfo* runInfo) const {
  const VersionTriple running = m_host->version();
  const QString text = versionText(running);
  qInfo().noquote() << QString("Corvane version: %1").arg(text);
  if (running != corvaneBuildVersion()) {
    qWarning().noquote() << QString("Build time version of Corvane (%1) is different from run time version (%2)")
                                .arg(corvaneBuildVersionString(), text);
  }
  if (runInfo == nullptr) {
    qWarning().noquote() << "Couldn't check Corvane version requirements for algorithm";
    return;
  }
  const AlgorithmInfo& algorithm = runInfo->algorithmInfo();
  const QString& minimum = algorithm.minimumSupportedCorvaneVersion;
  // An empty bound means no limit. Both bounds are inclusive: with a minimum of 2.1.0, a running
  // 2.1.0 gives no warning.
  if (!minimum.isEmpty() && running < versionFromString(minimum)) {
    qWarning().noquote() << QString("%1 min supported Corvane version is %2, current Corvane version is %3")
                                .arg(algorithm.name, minimum, text);
  }
  const QString& maximum = algorithm.maximumSupportedCorvaneVersion;
  if (!maximum.isEmpty() && running > versionFromString(maximum)) {
    qWarning().noquote() << QString("%1 max supported Corvane version is %2, current Corvane version is %3")
                                .arg(algorithm.name, maximum, text);
  }
}

void CorvaneRunner::logger(unsigned level, const char* text) const {
  // Without an application object, lines go straight to standard output, unfiltered by level and
  // marked with "# ".
  if (QCoreApplication::instance() != nullptr) {
    if (static_cast<int>(level) <= m_logLevel) {
      // Shown lines all go out as Qt warnings, whatever their library level. The "%s" keeps
      // percent signs in the text from being read as a format.
      QMessageLogger().warning("%s", text);
    }
    return;
  }
  QByteArray line(text);
  // One trailing newline is dropped because one is added below: "ready\n" prints as "# ready" and
  // a single line end.
  if (line.endsWith('\n')) {
    line.chop(1);
  }
  std::fputs("# ", stdout);
  std::fputs(line.constData(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

void CorvaneRunner::loggerTrampoline(void* user, uint32_t level, const char* text) {
  static_cast<const CorvaneRunner*>(user)->logger(level, text);
}

int CorvaneRunner::tapTrampoline(void* user, uint32_t id, const uint8_t* data, size_t size) {
  return static_cast<CorvaneRunner*>(user)->tapFunction(id, data, size);
}

int CorvaneRunner::tapFunction(unsigned id, const uint8_t* data, size_t size) {
  // Comes before the id is looked at, so the raw stream also carries frames that are ignored or
  // malformed. The bytes are copied, so receivers don't depend on the library's buffer.
  if (m_streamData && data != nullptr) {
    Q_EMIT newRawData(std::vector<uint8_t>(data, data + size));
  }
  const TapHandling handling = handlingOf(id);
  if (handling.kind == TapKind::Ignored) {
    return 0;
  }
  const S::SignalFrame* frame = frameFromTap(data, size);
  // A malformed frame is dropped but accepted with 0, so it doesn't end the run.
  if (frame == nullptr) {
    qWarning().noquote() << QString("Skipping malformed frame of node %1 (%2 bytes)").arg(id).arg(size);
    return 0;
  }
  switch (handling.kind) {
    // These frames feed both the curves and the presence record. The curves go out first, so they
    // are shown even if the missing record then ends the run.
    case TapKind::J5Sensor:
      processPowerData(frame);
      return appLogicSimple(frame);
    case TapKind::Detector1D:
      processPowerData(frame);
      return 0;
    case TapKind::NodeletDetector:
      processPowerDataNodelet(frame);
      return 0;
    case TapKind::HumanPresence:
      return appLogicSimple(frame);
    case TapKind::Presence3:
      return appLogicCombinerNode(frame);
    case TapKind::QuiralState:
      return emitRecord(quiralStateRecord(frame));
    case TapKind::RangeDoppler:
      processRangeDoppler(handling.view, frame);
      return 0;
    // Already returned above; listed so that the switch names every kind.
    case TapKind::Ignored:
      break;
  }
  return 0;
}

int CorvaneRunner::appLogicSimple(const S::SignalFrame* frame) { return emitRecord(humanPresenceRecord(frame)); }

int CorvaneRunner::appLogicCombinerNode(const S::SignalFrame* frame) { return emitRecord(presence3Record(frame)); }

int CorvaneRunner::emitRecord(const std::optional<ZEVData>& record) {
  if (!record) {
    return -1;
  }
  Q_EMIT newZevData(*record);
  return 0;
}

void CorvaneRunner::processPowerData(const S::SignalFrame* frame) { emitCurves(clusterPowerCurves(frame)); }

void CorvaneRunner::processPowerDataNodelet(const S::SignalFrame* frame) { emitCurves(nodeletPowerCurves(frame)); }

// A frame without curves is skipped quietly, whereas emitRecord() fails on a missing record. The
// range is emitted before the points that belong to it.
void CorvaneRunner::emitCurves(const std::optional<PowerCurves>& curves) {
  if (curves) {
    Q_EMIT newRange(curves->rangeStart, curves->rangeEnd, curves->count);
    Q_EMIT newThresholdPoints(curves->thresholds);
    Q_EMIT newPowerPoints(curves->powers);
  }
}

void CorvaneRunner::processRangeDoppler(J9::DataType::Enum type, const S::SignalFrame* frame) {
  if (getSignal(frame, Semantics::SIGNAL_SEMANTIC_RANGEDOPPLER) == nullptr) {
    return;
  }
  // The zone is taken from the first frame that has a valid one and reused for the rest of the
  // run. Until then Range-Doppler frames are dropped with a warning. It is emitted once, ahead of
  // the first block.
  if (!m_detectionZone.valid) {
    m_detectionZone = DetectionZone(frame);
    if (!m_detectionZone.valid) {
      qWarning().noquote() << "Couldn't get detection zone settings from StateChange";
      return;
    }
    Q_EMIT newDetectionZone(m_detectionZone);
  }
  RangeDopplerBlock block = rangeDopplerBlock(frame);
  if (!block) {
    return;
  }
  // The surface has one row per range bin: it needs at least one full column.
  if (m_detectionZone.rangeBins == 0 || block->size() < m_detectionZone.rangeBins) {
    qWarning().noquote() << QString("Range-Doppler map of %1 values doesn't fit %2 range bins")
                                .arg(block->size())
                                .arg(m_detectionZone.rangeBins);
    return;
  }
  setRangeDopplerData(type, std::move(block));
}

void CorvaneRunner::setRangeDopplerData(J9::DataType::Enum type, RangeDopplerBlock block) {
  // Queued before the signal goes out, so a receiver finds the block when it asks.
  m_rangeDopplerData.push(type, std::move(block));
  Q_EMIT newRangeDopplerData(type);
}

// Takes the block out of the queue, so each one is handed out once. Callers have to handle an
// empty result.
std::optional<RangeDopplerBlock> CorvaneRunner::getRangeDopplerData(J9::DataType::Enum type) {
  return m_rangeDopplerData.pop(type);
}

size_t CorvaneRunner::rangeDopplerDataSize(J9::DataType::Enum type) const { return m_rangeDopplerData.size(type); }

}  // namespace Halvex
