/*
 * Turns the cluster frames of the input slots into tracking steps and output frames. Process reads
 * the geometry from the first frame that has it and builds pools and modules from it; after that
 * it collects detections into two lists, runs the detection logic and the tracker on them and
 * writes the result. The detection pool is shared with the cluster helper and the tracker module,
 * so records must be back in their pools before those are destroyed. TearDown returns the node to
 * its unbuilt state.
 */
#include "Nodes/Tracker/TrackerNode.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {
namespace {

// A module's own limit check, reported as the configuration fault it is.
template <typename Call>
void Checked(const char* what, Call call) {
  // Only std::out_of_range is translated; other exceptions pass through unchanged.
  try {
    call();
  } catch (const std::out_of_range& e) {
    throw FlowConfigurationError(std::string("tracker node: ") + what + ": " + e.what());
  }
}

// The isfinite test also turns away infinity, which the comparison alone would accept.
bool Positive(float value) { return std::isfinite(value) && value > 0.0f; }

}  // namespace

TrackerNode::TrackerNode(uint32_t nodeId) : FlowNode(nodeId) {}

TrackerNode::~TrackerNode() {
  returnAllRecords();
  releasePools();
}

// Continue is returned only after a tracking step has written the output slot; the other normal
// exits return Break. Counter and timestamp come from the last readable input.
ProcessResult TrackerNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  uint32_t counter = 0;
  uint64_t timestamp = 0;
  bool ready = false;
  for (const SignalFrameIndex index : inputs) {
    if (frames[index].Status() == ProcessResult::Break) {
      continue;
    }
    const Serialization::SignalFrame* frame = ReadSignalFrame(frames[index]);
    if (frame == nullptr) {
      continue;
    }
    counter = frame->counter();
    timestamp = frame->timestamp();
    if (!frameGeometry.valid) {
      frameGeometry = ReadFrameConfig(GetStateChanges(frame));
      if (frameGeometry.valid) {
        buildUpFromGeometry();
      }
    }
    // Frames that arrive before the geometry are skipped, since the lists and pools do not exist
    // yet.
    if (!builtUp) {
      continue;
    }
    const auto* signals = frame->signals();
    // Continue without a write would hand the previous frame on again.
    if (signals == nullptr || signals->size() == 0 || signals->Get(0)->semantic() != SIGNAL_SEMANTIC_CLUSTER) {
      returnDetections();
      return ProcessResult::Break;
    }
    const auto [type, wait] = clusterListHelper->extractRDType(frame, detectionLists);
    if (!TableAt(thresholdHelpers, type)->hasValidConfig()) {
      throw FlowConfigurationError("not all thresholding parameters set in trackernode");
    }
    // Waiting ends this slot only: a fast frame in a later slot still steps.
    ready = ready || !wait;
  }
  if (!builtUp) {
    CORVANE_LOG(LogLevel::Warning) << "!Tracker.isConfigured_";
    return ProcessResult::Break;
  }
  // No slot completed its set, so the partial detections go back to the pool rather than leaking
  // into the next call.
  if (!ready) {
    returnDetections();
    return ProcessResult::Break;
  }
  if (firstTrackingStep) {
    trackerTime = counter / static_cast<double>(fps);
  } else {
    // The unsigned difference survives a counter wrap: from 4294967294 to 1 is 3 frames.
    trackerTime += static_cast<uint32_t>(counter - lastFrameCounter) / static_cast<double>(fps);
  }
  // Set only when a step runs, so skipped frames count in the next difference: steps at counters
  // 10 and 14 with 20 fps advance the time by 0.2 s.
  lastFrameCounter = counter;
  firstTrackingStep = false;
  // Must run before doTracking, which receives the detection logic as const.
  detectionLogic->runDetectionLogic(detectionLists.at(1));
  trackerModule.doTracking(detectionLists, trackerTime, *detectionLogic);
  BuildSignalFrameBasicMatrixFloat(counter, trackerTime, timestamp, frames[output]);
  return ProcessResult::Continue;
}

void TrackerNode::buildUpFromGeometry() {
  // Checked before the pool is created, so a rejected geometry allocates nothing here.
  if (frameGeometry.numberOfBins < 1 || frameGeometry.numberOfBins > kMaxFrameRangeBins ||
      !Positive(frameGeometry.binLength) || !std::isfinite(frameGeometry.rangeOffset)) {
    throw FlowConfigurationError("tracker node: DetectionZone needs 1 to 65535 range bins of a length above 0");
  }
  if (clusterListHelper == nullptr) {
    throw FlowConfigurationError("tracker node: no parameters before the first frame");
  }
  if (detectionPool == nullptr) {
    detectionPool = ClusterPool::createEmpty();
    clusterListHelper->pool = detectionPool;
  }
  detectionPool->fill(kDetectionRecords, MEMORY_DEFAULT);
  clusterListHelper->initialise(frameGeometry, false);
  CORVANE_LOG(LogLevel::Debug3) << "initialising tracker node";
  RealBuildUp();
  // Set last: if a build step throws, Process keeps treating the node as not built and never
  // steps.
  builtUp = true;
}

void TrackerNode::RealBuildUp() {
  const RangeDopplerHelper& fast = *TableAt(clusterListHelper->rdHelpers, RD_FAST);
  fps = fast.chipConfig().fps;
  if (!Positive(fps)) {
    throw FlowConfigurationError("tracker node: ChipJ5 FPS must be above 0");
  }
  detectionLists.reserve(2);
  detectionLists.assign(2, ClusterList{});
  // maxTracksAllowed must be final by now, because both the track pool and the output row buffer
  // are sized from it.
  trackPool = TrackPool::create(trackerModule.maxTracksAllowed, MEMORY_DEFAULT);
  trackRows.reserve(std::size_t{trackerModule.maxTracksAllowed} * kTrackRowLength);

  trellisModule.loadKalmanModule(&kalman);
  trellisModule.loadTrackStatusModule(&trackStatusModule);
  trellisModule.loadModeChangeLogicModule(&modeChangeLogicModule);
  trellisModule.loadWalkTestConfiguration(&walkTestConfig);
  Checked("trellis layout", [this] {
    trellisModule.setNodesConfiguration(2, 1, static_cast<uint32_t>(trackerModule.maxCrudeDets2Trellis));
    trellisModule.checkLimits();
  });
  trackerModule.loadMemoryPools(detectionPool, trackPool);
  trackerModule.loadTrellisModule(&trellisModule);

  const RangeDopplerConfig config = fast.rdConfig();
  // Sums the cluster limits of the valid configurations only: limits of 30 and 20 give 50.
  uint32_t maxDetections = 0;
  for (const auto& [type, clustering] : clusterListHelper->clusteringHelpers) {
    if (clustering->hasValidConfig()) {
      maxDetections += clustering->maxNumClusters;
    }
  }
  // Time spanned by the frame steps at the decimated rate: frameStep 5, fps 20 and fpsDecim 2 give
  // 4 / 10 = 0.4 s.
  const float period = static_cast<float>(static_cast<uint32_t>(config.frameStep) - 1u) /
                       (config.fps / static_cast<float>(config.fpsDecim));
  Checked("tracker initialisation", [&] { trackerModule.initialise(2, period, maxDetections); });
  detectionLogic = std::make_unique<DetectionLogicModule>(frameGeometry.numberOfBins, frameGeometry.rangeOffset);
  detectionLogic->initialize();
}

void TrackerNode::returnDetections() {
  if (detectionPool == nullptr) {
    return;
  }
  for (ClusterList& list : detectionLists) {
    detectionPool->giveBackAll(list);
  }
}

void TrackerNode::returnAllRecords() {
  // The module has a track pool only between RealBuildUp and releasePools, so stop is skipped on a
  // node that was never built or is already torn down.
  if (trackerModule.trackPool != nullptr) {
    trackerModule.stop();
  }
  returnDetections();
  if (detectionPool != nullptr && clusterListHelper != nullptr) {
    detectionPool->giveBackAll(clusterListHelper->held);
  }
}

// Tracks hold detections: the track pool goes first.
void TrackerNode::releasePools() {
  TrackPool::destroy(trackPool);
  trackPool = nullptr;
  // Clears the module's borrowed pointers, which also makes a later returnAllRecords, as in the
  // destructor after TearDown, skip the tracker.
  trackerModule.loadMemoryPools(nullptr, nullptr);
  detectionLists.clear();
  ClusterPool::destroy(detectionPool);
  detectionPool = nullptr;
  if (clusterListHelper != nullptr) {
    clusterListHelper->pool = nullptr;
  }
}

// A later run builds up again from its first geometry.
void TrackerNode::TearDown() {
  returnAllRecords();
  releasePools();
  builtUp = false;
  frameGeometry = frameConfig{};
  // Makes the next run take its time from the frame counter again instead of adding to the old
  // trackerTime.
  firstTrackingStep = true;
}

CORVANE_REGISTER_NODE(TrackerNode, "tracker");

}  // namespace Halvex::Corvane
