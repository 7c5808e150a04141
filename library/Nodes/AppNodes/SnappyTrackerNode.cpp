/*
 * Turns cluster frames of fast and slow range-Doppler maps into one presence3 frame with a
 * detection row and a crude-track row. SetParameters creates the helpers on its first call and
 * refreshes them on later ones, and BuildUp sizes the cluster lists that Process fills. Process
 * sets up each map type when its first frame arrives, advances the clock from the frame counter
 * and steps the shared detector. The clusters are borrowed from a pool and go back to it after the
 * step, before the detector's results are written.
 */
#include "Nodes/AppNodes/SnappyTrackerNode.h"

#include <string>

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterBuilder.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/AppNodes/PresenceRows.h"
#include "Nodes/DSP/DetectionSemantics.h"

namespace Halvex::Corvane {
namespace {

// Sections and keys read under fixed numbers (Core/FixedParameterKeys.cpp).
constexpr uint32_t kPresenceDetectorSection = 0x9b5d8b68;
constexpr uint32_t kCrudeTrackSection = 0x053a0cfd;
constexpr uint32_t kPresenceRangeKey = 0x7efb7473;  // section and parameter
constexpr uint32_t kEnableKey = 0x8614a9ee;
constexpr uint32_t kModeKey = 0x0fea2a3d;
constexpr uint32_t kThresholdOffsetKey = 0x1ddff8b0;
constexpr uint32_t kMinRadialSpeedKey = 0x6b8af7e3;
constexpr uint32_t kEnableRangeSmoothingKey = 0x960b3ecc;
constexpr uint32_t kRangeSmoothingCoeffKey = 0x5ddcfd31;
constexpr uint32_t kRangeSmoothingRampKey = 0xdd06770e;
constexpr uint32_t kSlowMKey = 0x7eaedcb1;
constexpr uint32_t kSlowNKey = 0x442f5884;
constexpr uint32_t kFastMKey = 0x7daedb1e;
constexpr uint32_t kFastNKey = 0x452f5a17;
constexpr uint32_t kStateTableFromAbsentKey = 0xbfdfd3de;
constexpr uint32_t kStateTableFromPresentKey = 0x94141000;
constexpr uint32_t kAssociationGatesKey = 0xdb39bb87;
constexpr uint32_t kMaxNumCrudeTracksKey = 0xaf65473e;
constexpr uint32_t kMaxAssociationsPerDetectionKey = 0xd0a1be04;
constexpr uint32_t kCrudeMKey = 0x4c9fe983;
constexpr uint32_t kCrudeNKey = 0x3064ebd0;
constexpr uint32_t kDopplerWrapKey = 0x31f61581;
constexpr uint32_t kRangeFreezeIntervalsKey = 0xe30b0535;
// Ties three of the fixed numbers to the hash of their names, so a changed hash function stops the
// build instead of making lookups miss.
static_assert(kEnableKey == Fnv1a("Enable") && kMaxNumCrudeTracksKey == Fnv1a("MaxNumCrudeTracks") &&
              kRangeSmoothingCoeffKey == Fnv1a("RangeSmoothingCoeff"));

constexpr float kSpeedOfLight = 3e8f;
// One interval with the same bounds as the default rangeInterval_.
constexpr float kFreezeAll[] = {0.0f, 100.0f};

const char* NoiseMapSectionName(RDType type) { return type == RD_FAST ? "NoiseMapCtrl.fast" : "NoiseMapCtrl.slow"; }

std::size_t DetectorIndex(RDType type) { return TableAt(PDIndices(), type); }

// A float array of exactly two values; other lengths are a configuration
// fault. False when the parameter holds none.
bool ReadPair(ParameterHelper::ParameterRef parameter, std::array<float, 2>& target, const char* name) {
  const auto values = ParameterHelper::GetArray<float>(parameter);
  if (values.empty()) {
    return false;
  }
  if (values.size() != 2) {
    throw FlowConfigurationError(std::string("snappytracker node: ") + name + " needs two values");
  }
  target = {values[0], values[1]};
  return true;
}

// An int32 table of shape {rows, columns} in row-major order; entries outside
// the shape keep their values. A table beyond 2 x 2 is a configuration fault.
void ReadPresenceTable(ParameterHelper::ParameterRef parameter, AppLogicDetector::Table& table, const char* name) {
  const auto values = ParameterHelper::GetArray<int32_t>(parameter);
  const auto* shape = values.empty() ? nullptr : parameter.Value()->shape();
  // A missing shape, one without exactly two dimensions or one with a zero side leaves the table
  // as it was, without an error.
  if (shape == nullptr || shape->size() != 2 || shape->Get(0) == 0 || shape->Get(1) == 0) {
    return;
  }
  const std::size_t rows = shape->Get(0);
  const std::size_t columns = shape->Get(1);
  // The last test keeps the reads below inside the array: shape {2, 2} with three values throws.
  if (rows > 2 || columns > 2 || rows * columns > values.size()) {
    throw FlowConfigurationError(std::string("snappytracker node: ") + name + " must be a table of at most 2 x 2");
  }
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      // Shape {2, 1} with values {3, 5} sets table[0][0] to 3 and table[1][0] to 5, and the second
      // column keeps its values.
      table[r][c] = values[r * columns + c];
    }
  }
}

// Works on a copy, so the helper's thresholds stay unshifted and a repeated setup does not add the
// offset twice.
std::vector<float> Shifted(const std::vector<float>& dB, float offset) {
  std::vector<float> shifted(dB);
  for (float& value : shifted) {
    value += offset;
  }
  return shifted;
}

}  // namespace

SnappyTrackerNode::SnappyTrackerNode(uint32_t nodeId) : FlowNode(nodeId) {}

// Members are destroyed after this body, so the pool is still reachable through clusterLists_
// here. After a TearDown the lists are empty and the loop has nothing to return.
SnappyTrackerNode::~SnappyTrackerNode() { returnDetections(); }

void SnappyTrackerNode::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                      gsl::span<const ParameterSection> sections) {
  // clusterLists_ doubles as the mark that the helpers exist, and Process refuses to run without
  // it. It is assigned last, so if a helper's constructor throws, the next call builds them all
  // again.
  if (!clusterLists_) {
    for (const uint32_t key : keys_) {
      const RDType type = TableAt(KnownCategorySemantics(), key);
      // Process looks types up with at(), which throws for an absent key, so both types need an
      // entry before the first frame.
      typeInitialised_[type] = false;
      noiseMapHelpers_[type] = std::make_unique<NoiseMapControllerHelper>(sections, key);
      thresholdHelpers_[type] = std::make_unique<ThresholdParamHelper>(sections, key);
    }
    clusterLists_ = std::make_unique<ClusterListHelper>(keys_, sections, nullptr);
  }
  for (auto& [type, helper] : noiseMapHelpers_) {
    helper->update(parameters);
  }
  for (auto& [type, helper] : thresholdHelpers_) {
    helper->update(parameters);
  }
  clusterLists_->update(parameters);
  readDetectorParameters(parameters);
}

void SnappyTrackerNode::readDetectorParameters(gsl::span<const uint8_t> parameters) {
  using ParameterHelper::ReadScalar;
  AppLogicDetector& d = *detector_;
  const auto presence = ParameterHelper::FindSection(parameters, kPresenceDetectorSection);
  if (presence) {
    ReadScalar(presence[kEnableKey], d.enabled);
    ReadScalar(presence[kModeKey], d.mode);
    ReadPair(presence[kThresholdOffsetKey], d.thresholdOffset, "ThresholdOffset");
    ReadPair(presence[kMinRadialSpeedKey], d.minRadialSpeed, "MinRadialSpeed");
    ReadScalar(presence[kEnableRangeSmoothingKey], d.rangeSmoothingEnabled);
    ReadScalar(presence[kRangeSmoothingCoeffKey], d.rangeSmoothingCoeff);
    int32_t ramp = 0;
    if (ReadScalar(presence[kRangeSmoothingRampKey], ramp)) {
      d.rangeSmoothingRamp = static_cast<uint32_t>(ramp);
    }
    ReadPresenceTable(presence[kSlowMKey], d.slowM, "SlowM");
    ReadPresenceTable(presence[kSlowNKey], d.slowN, "SlowN");
    ReadPresenceTable(presence[kFastMKey], d.fastM, "FastM");
    ReadPresenceTable(presence[kFastNKey], d.fastN, "FastN");
    ReadPresenceTable(presence[kStateTableFromAbsentKey], d.stateTableFromAbsent, "StateTableFromAbsent");
    ReadPresenceTable(presence[kStateTableFromPresentKey], d.stateTableFromPresent, "StateTableFromPresent");
  }
  const auto crude = ParameterHelper::FindSection(parameters, kCrudeTrackSection);
  if (crude) {
    ReadScalar(crude[kThresholdOffsetKey], d.crudeThresholdOffset);
    ReadScalar(crude[kMinRadialSpeedKey], d.crudeMinRadialSpeed);
    // Read into a local pair first, so the detector's gates are replaced only when the parameter
    // is present and has two values.
    std::array<float, 2> gates{};
    if (ReadPair(crude[kAssociationGatesKey], gates, "AssociationGates")) {
      d.associationGates.assign(gates.begin(), gates.end());
    }
    ReadScalar(crude[kMaxNumCrudeTracksKey], d.maxNumCrudeTracks);
    ReadScalar(crude[kMaxAssociationsPerDetectionKey], d.maxAssociationsPerDetection);
    ReadPresenceTable(crude[kCrudeMKey], d.crudeM, "CrudeM");
    ReadPresenceTable(crude[kCrudeNKey], d.crudeN, "CrudeN");
    ReadScalar(crude[kDopplerWrapKey], d.dopplerWrap);
  }
  const auto range = ParameterHelper::FindSection(parameters, kPresenceRangeKey);
  const auto interval = ParameterHelper::GetArray<float>(range[kPresenceRangeKey]);
  if (!interval.empty()) {
    // An absent or empty parameter keeps the current interval, a single value is refused, and a
    // longer array is taken over whole.
    if (interval.size() < 2) {
      throw FlowConfigurationError("snappytracker node: PresenceRange needs a minimum and a maximum");
    }
    rangeInterval_.assign(interval.begin(), interval.end());
  }
}

void SnappyTrackerNode::BuildUp() {
  lists_.assign(listCount_, ClusterList{});
  // Room for the most these buffers receive: two bounds per freeze list and two rows of five
  // floats, so filling them in Process needs no further allocation.
  freezeIntervalsSlow_.reserve(2);
  freezeIntervalsFast_.reserve(2);
  presenceRows_.reserve(rows_ * kPresenceRowLength);
  detector_->initialiseSmoothingFilter();
}

// Gives the borrowed clusters back to the pool. Process calls it after a step and on its Break
// exits once it has begun reading slots. It may also run before any parameters came, hence the
// null checks.
void SnappyTrackerNode::returnDetections() {
  if (!clusterLists_ || clusterLists_->pool == nullptr) {
    return;
  }
  for (ClusterList& list : lists_) {
    clusterLists_->pool->giveBackAll(list);
  }
}

void SnappyTrackerNode::TearDown() {
  returnDetections();
  // Cleared after the return above; with the lists emptied first, the loop would find nothing to
  // give back.
  lists_.clear();
  if (clusterLists_ && clusterLists_->pool != nullptr) {
    // Clusters held by the reader are not part of lists_, so they need their own return.
    clusterLists_->pool->giveBackAll(clusterLists_->held);
  }
}

// Called by Process for the first frame of a type, once the frame configuration is known. It
// checks the three parameter groups before the detector is touched, so a fault leaves the
// detector's thresholds as they were.
void SnappyTrackerNode::initialise(RDType type) {
  // The fast map's rate is the preferred time base. It also replaces a slow rate that Process may
  // have put in earlier.
  if (type == RD_FAST) {
    frameRate_ = TableAt(clusterLists_->rdHelpers, RD_FAST)->chipConfig().fps;
  }
  if (!TableAt(noiseMapHelpers_, type)->hasValidConfig()) {
    throw FlowConfigurationError("not all nmap controller parameters set");
  }
  if (!TableAt(thresholdHelpers_, type)->hasValidConfig()) {
    throw FlowConfigurationError("not all thresholding parameters set");
  }
  if (!TableAt(clusterLists_->clusteringHelpers, type)->hasValidConfig()) {
    throw FlowConfigurationError("not all clustering parameters set");
  }
  initialiseAppLogicDetector(type);
  // Set last, so a configuration fault thrown above leaves the type uninitialised and its next
  // frame tries again.
  typeInitialised_.at(type) = true;
}

void SnappyTrackerNode::initialiseAppLogicDetector(RDType type) {
  AppLogicDetector& d = *detector_;
  const std::size_t index = DetectorIndex(type);
  const NoiseMapControllerHelper& helper = *TableAt(noiseMapHelpers_, type);
  d.noiseMapControllerEnabled.at(index) = helper.controllerFlag;
  // A negative limit counts as 0; a plain cast would turn -3 into 4294967293.
  d.noiseMapControllerLimit.at(index) = helper.controllerInt < 0 ? 0u : static_cast<uint32_t>(helper.controllerInt);
  // Mode 0 loads the slow, fast and crude thresholds, mode 1 the slow ones, mode 3 fast and crude,
  // and any other mode the fast ones alone. Each set is loaded when its own map type first
  // appears.
  if (type == RD_SLOW && (d.mode == 0 || d.mode == 1)) {
    initAppLogicDetector_rdslow();
  }
  if (type == RD_FAST && d.mode != 1) {
    initAppLogicDetector_rdfast();
    if (d.mode == 0 || d.mode == 3) {
      initAppLogicDetector_rdfast_crude();
    }
  }
}

const ThresholdParamHelper& SnappyTrackerNode::validThresholds(RDType type) const {
  const ThresholdParamHelper& helper = *TableAt(thresholdHelpers_, type);
  // Checked again here because the public setup methods can be called without going through
  // initialise.
  if (!helper.hasValidConfig()) {
    throw FlowConfigurationError(std::string("no valid thresholding parameters detected for ") +
                                 (type == RD_FAST ? "rd_fast" : "rd_slow") + " in snappytracker node");
  }
  return helper;
}

void SnappyTrackerNode::initAppLogicDetector_rdfast() {
  const ThresholdParamHelper& helper = validThresholds(RD_FAST);
  detector_->setFastThresholds(helper.rangeVec,
                               Shifted(helper.dBVec, detector_->thresholdOffset[AppLogicDetector::kFast]));
}

void SnappyTrackerNode::initAppLogicDetector_rdslow() {
  const ThresholdParamHelper& helper = validThresholds(RD_SLOW);
  detector_->setSlowThresholds(helper.rangeVec,
                               Shifted(helper.dBVec, detector_->thresholdOffset[AppLogicDetector::kSlow]));
}

void SnappyTrackerNode::initAppLogicDetector_rdfast_crude() {
  const ThresholdParamHelper& helper = validThresholds(RD_FAST);
  // The crude tracks use the fast map's thresholds with an offset of their own.
  detector_->setFastCrudeThresholds(helper.rangeVec, Shifted(helper.dBVec, detector_->crudeThresholdOffset));
  const RangeDopplerConfig config = TableAt(clusterLists_->rdHelpers, RD_FAST)->rdConfig();
  const float carrier =
      config.freqRegion == kCustomFrequencyRegion ? config.customFrequency : TableAt(FrequencyRegions(), config.freqRegion);
  // A decimation of 0 counts as 1 and so avoids a division by zero.
  const float decimation = config.fpsDecim != 0 ? static_cast<float>(config.fpsDecim) : 1.0f;
  // The largest speed whose Doppler shift stays within half the effective frame rate. A rate of
  // 2000 Hz with decimation 2 and a 60 GHz carrier gives 1000 * 3e8 / 2.4e11 = 1.25 m/s.
  detector_->maxRadialSpeed = (config.fps / decimation) * kSpeedOfLight / (4.0f * carrier);
}

// Sends the freeze state of one map type as a parameter message. The section name picks the fast
// or slow controller, and the state comes from the detector's latest step, so this has to follow
// runSnappyDetector.
void SnappyTrackerNode::publishParametersForNoiseMapFreeze(uint32_t key) {
  const RDType type = TableAt(KnownCategorySemantics(), key);
  const NoiseMapControllerHelper& helper = *TableAt(noiseMapHelpers_, type);
  if (!helper.enableFreeze) {
    return;
  }
  std::vector<float>& intervals = type == RD_FAST ? freezeIntervalsFast_ : freezeIntervalsSlow_;
  intervals.clear();
  // While updates are allowed the list stays empty and still goes out, with shape {1, 0}, so a
  // release is announced as well as a freeze. A blocked update sends one interval with shape {1,
  // 2}.
  if (!detector_->noiseMapControllers.at(DetectorIndex(type)).updateAllowed) {
    intervals.assign(std::begin(kFreezeAll), std::end(kFreezeAll));
  }
  const uint16_t shape[] = {1, static_cast<uint16_t>(intervals.size())};
  PublishNodeMessage(*this, messageBuilder_, kMessageSemantic, Fnv1a(NoiseMapSectionName(type)),
                     ParameterEntryInput<float>{kRangeFreezeIntervalsKey, intervals, shape});
}

// Reads the input slots in order, then makes one detector step and writes one output frame, both
// with the type, counter and timestamp of the last slot that did not have to wait.
ProcessResult SnappyTrackerNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                         SignalFrameIndex output) {
  if (inputs.empty() || !clusterLists_) {
    return ProcessResult::Break;
  }
  AppLogicDetector& d = *detector_;
  uint32_t counter = 0;
  uint64_t timestamp = 0;
  bool read = false;
  RDType type = RD_FAST;
  for (const SignalFrameIndex index : inputs) {
    // A slot that is marked Break or holds no readable frame is passed over, and the other inputs
    // still count.
    if (frames[index].Status() == ProcessResult::Break) {
      continue;
    }
    const Serialization::SignalFrame* frame = ReadSignalFrame(frames[index]);
    if (frame == nullptr) {
      continue;
    }
    const auto* signals = frame->signals();
    // A frame of another kind ends the whole call, so clusters already taken from earlier slots
    // must go back first.
    if (signals == nullptr || signals->size() == 0 || signals->Get(0)->semantic() != SIGNAL_SEMANTIC_CLUSTER) {
      returnDetections();
      return ProcessResult::Break;
    }
    // Read once and then kept. Until a frame brings a valid configuration, each call ends in
    // Break.
    if (!frameConfig_.valid) {
      frameConfig_ = ReadFrameConfig(GetStateChanges(frame));
      if (!frameConfig_.valid) {
        returnDetections();
        return ProcessResult::Break;
      }
      clusterLists_->initialise(frameConfig_, true);
    }
    // Fills lists_ as well as naming the type, which is why later exits have to return detections.
    const auto [frameType, wait] = clusterLists_->extractRDType(frame, lists_);
    if (!typeInitialised_.at(frameType)) {
      initialise(frameType);
    }
    // Noted before the wait test and kept between calls, so a slow frame that has to wait still
    // leads to a slow step in mode 0 when a later slot or call gets that far.
    if (frameType == RD_SLOW) {
      slowSeen_ = true;
    }
    // Waiting ends this slot only: the step and the output follow the last
    // slot read, before or after it.
    if (wait && d.mode != 1) {
      continue;
    }
    type = frameType;
    counter = frame->counter();
    timestamp = frame->timestamp();
    read = true;
  }
  // Reached without a read when the slots were skipped or told to wait; there is then no counter
  // to step with.
  if (!read || !typeInitialised_.at(type)) {
    returnDetections();
    return ProcessResult::Break;
  }

  if (frameRate_ <= 0.0f) {
    // Only slow frames so far in mode 1: the slow map's own rate stands in.
    frameRate_ = TableAt(clusterLists_->rdHelpers, type)->chipConfig().fps;
  }
  // Without a usable frame rate, time_ advances by 1 per counter tick instead of dividing by zero.
  const double rate = frameRate_ > 0.0f ? frameRate_ : 1.0;
  if (firstStep_) {
    time_ = counter / rate;
    firstStep_ = false;
  } else {
    // The unsigned difference survives a counter wrap: from 4294967295 to 2 is 3 ticks. At rate
    // 500, a first counter of 1000 starts time_ at 2.0, and counter 1005 then adds 0.01.
    time_ += static_cast<uint32_t>(counter - lastCounter_) / rate;
  }
  lastCounter_ = counter;

  if (type == RD_SLOW) {
    // The slow clusters of this frame are held by the reader: hand them over.
    clusterLists_->copyHeld(lists_.at(AppLogicDetector::kSlow));
  }
  // In mode 0 the pending slow step goes before the step for the frame's own type. Clearing the
  // flag keeps it from being repeated until another slow frame arrives.
  if (d.mode == 0 && slowSeen_) {
    d.runSnappyDetector(counter, time_, AppLogicDetector::kSlow, lists_, rangeInterval_);
    slowSeen_ = false;
  }
  d.runSnappyDetector(counter, time_, DetectorIndex(type), lists_, rangeInterval_);
  // The output below is built from the detector's results and not from the lists, so the clusters
  // can go back now.
  returnDetections();
  if (d.mode == 0) {
    // Both types are reported after a mode 0 step, even when the frame brought just one of them.
    for (const uint32_t key : keys_) {
      publishParametersForNoiseMapFreeze(key);
    }
  }
  writeOutput(frames[output], counter, timestamp);
  d.sendDebug(counter, time_);
  d.sendCrudeDebug(counter, time_);
  return ProcessResult::Continue;
}

void SnappyTrackerNode::writeOutput(SignalFrame& slot, uint32_t counter, uint64_t timestamp) {
  const AppLogicDetector& d = *detector_;
  presenceRows_.clear();
  // The row order must match sourceIds_, trackIds and confidence: index 0 is the detection-based
  // report and index 1 the crude track.
  for (const truePresenceOutputImpl* report : {&d.detectionOutput, &d.crudeOutput}) {
    AppendPresenceRow(presenceRows_, *report);
  }
  const double times[] = {time_};
  // The detection row has no track and carries id 0; the crude row also gets 0 while there is no
  // best track.
  const uint32_t trackIds[] = {0, d.bestCrudeTrack != nullptr ? d.bestCrudeTrack->id : 0u};
  const float confidence[] = {d.calculateConfidence(), d.calculateConfidence_Crude()};
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    SignalList signals;
    AppendSignal(signals, fbb, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE, {1}, times,
                 ARRAY_SEMANTIC_PRESENCESINGLE, {rows_, kPresenceRowLength}, presenceRows_,
                 ARRAY_SEMANTIC_PRESENCE_SOURCE_ID, {sourceIds_.size()}, sourceIds_,
                 ARRAY_SEMANTIC_PRESENCESINGLE_TRACK_ID, {2}, trackIds, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE, {2},
                 confidence);
    return BuildSignalFrameFromSignals(fbb, counter, timestamp, 0, signals);
  });
}

// Keeps the number in the header equal to the hash of the name registered below.
static_assert(SnappyTrackerNode::kTypeId == Fnv1a("snappyTracker"));
CORVANE_REGISTER_NODE(SnappyTrackerNode, "snappyTracker");

}  // namespace Halvex::Corvane
