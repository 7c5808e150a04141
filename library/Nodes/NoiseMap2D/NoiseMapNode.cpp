/*
 * Turns range-Doppler power rows into noise-map frames. SetParameters only stores settings at
 * first; the first row that carries a valid geometry makes Process call initialise, which converts
 * them to bins and counts and sizes the state. From then on SetParameters takes freeze messages
 * only, and these set one flag per range bin that Process hands to the module. Process counts
 * frames by their range bin 0, updates the module on the frames that are due, and writes a single
 * row or, at the last range bin, the whole collected map.
 */
#include "Nodes/NoiseMap2D/NoiseMapNode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Core/ParameterHelper.h"
#include "Nodes/DSP/MapArray.h"
#include "Nodes/FrameStorageBuffer/FrameStorageSemantics.h"
#include "Nodes/NodeSizeInfo.h"
#include "Nodes/RangeDoppler/RangeDopplerSemantics.h"
#include "Nodes/NoiseMap2D/NoiseMapSemantics.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kUpdateFrequencyKey = 0xbc2c4452;
constexpr uint32_t kPreInitDurationKey = 0x2046fa7c;
constexpr uint32_t kPreInitScaleKey = 0x143becfc;
constexpr uint32_t kNoiseFloorInitKey = 0x7e366b5d;
constexpr uint32_t kNoiseFloorSaturationMinKey = 0x3f90b49c;
constexpr uint32_t kNoiseFloorSaturationMaxKey = 0xb24d8ef6;
constexpr uint32_t kNoiseMapSaturationMinKey = 0x3672e75c;
constexpr uint32_t kNoiseMapSaturationMaxKey = 0x29ff73b6;
constexpr uint32_t kNoiseMapStepMinKey = 0xfad92c35;
constexpr uint32_t kNoiseMapStepMaxKey = 0x5cf8cabe;
constexpr uint32_t kNoiseFloorStepMinKey = 0x31b30c81;
constexpr uint32_t kNoiseFloorStepMaxKey = 0x9e63f052;
constexpr uint32_t kNoiseMapSmoothingStartKey = 0xd2be7314;
constexpr uint32_t kNoiseMapSmoothingEndKey = 0x7410fd2c;
constexpr uint32_t kNoiseMapSmoothingRampKey = 0x07e1c7b6;
constexpr uint32_t kNoiseFloorSmoothingStartKey = 0x8ef63114;
constexpr uint32_t kNoiseFloorSmoothingEndKey = 0x0049072c;
constexpr uint32_t kNoiseFloorSmoothingRampKey = 0xb0d111b6;
constexpr uint32_t kNoiseFloorDopplerRangeKey = 0xf9162893;
constexpr uint32_t kNoiseFloorRangeKey = 0xfb23a56e;
constexpr uint32_t kNoiseMapDopplerIntervalsKey = 0x34318872;
constexpr uint32_t kFrozenDopplerIntervalsKey = 0x4dc5ea8e;
constexpr uint32_t kSkipFrozenRangeBinsKey = 0xbc88e113;
constexpr uint32_t kOutputNoiseMap2DKey = 0x43588486;
// Looked up in freeze messages only; readParameters does not use it.
constexpr uint32_t kRangeFreezeIntervalsKey = 0xe30b0535;

// Copies the values over the array's leading elements; surplus values are dropped.
template <std::size_t N>
void ReadFixed(ParameterHelper::ParameterRef parameter, std::array<float, N>& target) {
  // A missing value or one of another type leaves the target as it is, so its default or an
  // earlier section's value stays in force.
  const auto* value = parameter.Value();
  if (value == nullptr || value->type() != Serialization::DataType::Float32 || value->float_data() == nullptr) {
    return;
  }
  const auto values = VectorSpan(value->float_data());
  std::copy_n(values.begin(), std::min(values.size(), N), target.begin());
}

// Truncation toward zero of a float that may lie outside int (or be NaN, giving 0).
int32_t TruncateClamped(float value, int32_t low, int32_t high) {
  // The negated comparison also catches NaN, which fails every ordered comparison and so returns
  // low instead of reaching the cast.
  if (!(value >= static_cast<float>(low))) {
    return low;
  }
  if (!(value <= static_cast<float>(high))) {
    return high;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

void NoiseMapNode::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                 gsl::span<const ParameterSection> sections) {
  // The flag turns true inside Process, so a freeze message that arrives before the first row with
  // geometry takes the parameter path below and freezes nothing.
  if (initialised_) {
    HandleNoiseMapFreezeData(parameters);
    return;
  }
  rdHelper_.updateForNode(sections, parameters);
  controller_.updateForNode(sections, parameters);
  readParameters(parameters, sections);
}

// Stores the settings unconverted; initialise turns them into bins and ratios later. Sections are
// read in order, so an array held by two of them ends up with the later values.
void NoiseMapNode::readParameters(gsl::span<const uint8_t> parameters, gsl::span<const ParameterSection> sections) {
  using ParameterHelper::ReadScalar;
  Algorithms::NoiseMapModule& m = module_;
  for (const ParameterSection& entry : sections) {
    const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    ReadScalar(section[kUpdateFrequencyKey], updateFrequency_);
    ReadScalar(section[kPreInitDurationKey], preInitDuration_);
    ReadScalar(section[kPreInitScaleKey], m.preInitScale);
    ReadScalar(section[kNoiseFloorInitKey], m.initialNoiseFloor);
    ReadScalar(section[kNoiseFloorSaturationMinKey], m.noiseFloorLimits[0]);
    ReadScalar(section[kNoiseFloorSaturationMaxKey], m.noiseFloorLimits[1]);
    ReadScalar(section[kNoiseMapSaturationMinKey], m.mapLimits[0]);
    ReadScalar(section[kNoiseMapSaturationMaxKey], m.mapLimits[1]);
    ReadScalar(section[kNoiseMapStepMinKey], m.mapStepLimits[0]);
    ReadScalar(section[kNoiseMapStepMaxKey], m.mapStepLimits[1]);
    ReadScalar(section[kNoiseFloorStepMinKey], m.noiseFloorStepLimits[0]);
    ReadScalar(section[kNoiseFloorStepMaxKey], m.noiseFloorStepLimits[1]);
    ReadScalar(section[kNoiseMapSmoothingStartKey], m.mapSmoothing.start);
    ReadScalar(section[kNoiseMapSmoothingEndKey], m.mapSmoothing.end);
    ReadScalar(section[kNoiseMapSmoothingRampKey], m.mapSmoothing.rampLength);
    ReadScalar(section[kNoiseFloorSmoothingStartKey], m.noiseFloorSmoothing.start);
    ReadScalar(section[kNoiseFloorSmoothingEndKey], m.noiseFloorSmoothing.end);
    ReadScalar(section[kNoiseFloorSmoothingRampKey], m.noiseFloorSmoothing.rampLength);
    ReadFixed(section[kNoiseFloorDopplerRangeKey], noiseFloorDopplerRange_);
    ReadFixed(section[kNoiseFloorRangeKey], noiseFloorRange_);
    ReadFixed(section[kNoiseMapDopplerIntervalsKey], noiseMapDopplerIntervals_);
    ReadFixed(section[kFrozenDopplerIntervalsKey], frozenDopplerIntervals_);
    ReadScalar(section[kSkipFrozenRangeBinsKey], m.skipFrozen);
    ReadScalar(section[kOutputNoiseMap2DKey], outputNoiseMap2D_);
  }
}

// Needs the range-Doppler settings and frameGeometry_ in place. The flag is set last, so an
// exception on the way leaves the node uninitialised.
void NoiseMapNode::initialise() {
  if (!rdHelper_.hasValidConfig()) {
    throw FlowConfigurationError("not all rangedoppler parameters set in noisemap2d node");
  }
  // Process divides the frame count by this value and takes the remainder, so 0 must not get
  // through.
  if (updateFrequency_ < 1) {
    throw FlowConfigurationError("UpdateFrequency in noisemap node must be at least 1");
  }
  CheckFrameConfig(frameGeometry_, "noisemap");
  initaliseNoiseMap(rdHelper_.rdConfig());
  CORVANE_LOG(LogLevel::Debug) << "initialised noisemap node: " << id;
  initialised_ = true;
}

void NoiseMapNode::initaliseNoiseMap(const RangeDopplerConfig& config) {
  // No range-Doppler row is longer than the largest transform.
  if (config.fftSize < 1 || config.fftSize > 4096) {
    throw FlowConfigurationError("noisemap node: FFTSize must lie between 1 and 4096");
  }
  const float fs = config.fps / static_cast<float>(config.fpsDecim);
  fftLength_ = static_cast<std::size_t>(config.fftSize);
  const Algorithms::unitCircleHelper circle(fs, static_cast<uint32_t>(config.fftSize));

  // Seconds between two map updates. At 20 Hz, with a frame step of 16 and an update on every
  // frame, this is 16 / 20 = 0.8 s; a duration of 1.6 s then rounds to 2 updates and
  // preInitUpdates_ becomes 3.
  const float updateInterval = static_cast<float>(updateFrequency_) * static_cast<float>(config.frameStep) / fs;
  const float updates = std::round(preInitDuration_ / updateInterval);
  // The comparison is false for NaN and negative results, which leaves just the update of the
  // first frame; the cap of 1e18 keeps the conversion within uint64_t.
  preInitUpdates_ = 1 + (updates > 0.0f ? static_cast<uint64_t>(std::min(updates, 1e18f)) : 0);

  Algorithms::NoiseMapModule& m = module_;
  m.mapIntervals = circle.calcDopplerIdxVector(noiseMapDopplerIntervals_);
  m.frozenIntervals = circle.calcDopplerIdxVector(frozenDopplerIntervals_);
  // A frozen interval is written over the cells of the map interval of its side.
  using Algorithms::NoiseMapModule;
  // Each side is compared with its own counterpart. At 20 Hz and 16 bins, a frozen interval from
  // -10 to -1.25 Hz covers the eight bins 8 to 15 and is refused against a map interval of the
  // four bins 12 to 15.
  if (NoiseMapModule::IntervalLength(m.frozenIntervals[0], m.frozenIntervals[1]) >
          NoiseMapModule::IntervalLength(m.mapIntervals[0], m.mapIntervals[1]) ||
      NoiseMapModule::IntervalLength(m.frozenIntervals[2], m.frozenIntervals[3]) >
          NoiseMapModule::IntervalLength(m.mapIntervals[2], m.mapIntervals[3])) {
    throw FlowConfigurationError("FrozenDopplerIntervals in noisemap node must not be longer than NoiseMapDopplerIntervals");
  }
  const auto rangeBins = static_cast<std::size_t>(frameGeometry_.numberOfBins);
  // Needs mapIntervals from above, since the number of cells per range bin follows from them.
  m.initialise(rangeBins);

  const int32_t lastBin = frameGeometry_.numberOfBins - 1;
  const float offset = frameGeometry_.rangeOffset;
  const float binLength = frameGeometry_.binLength;
  // Rounding the lower limit down and the upper limit up takes in bins the band only partly
  // covers. With three bins of 1 m from 0 m, a band of 0 to 100 m gives bins 0 and min(100, 2) =
  // 2.
  m.noiseFloorFirstBin =
      std::max(0, TruncateClamped(std::floor((noiseFloorRange_[0] - offset) / binLength), INT32_MIN, INT32_MAX));
  m.noiseFloorLastBin =
      std::min(TruncateClamped(std::ceil((noiseFloorRange_[1] - offset) / binLength), INT32_MIN, INT32_MAX), lastBin);

  // The range is in percent of half the sample rate: 100 at 20 Hz is 100 * 20 / 200 = 10 Hz.
  const float a = noiseFloorDopplerRange_[0] * fs / 200.0f;
  const float b = noiseFloorDopplerRange_[1] * fs / 200.0f;
  // Mirrors the band around zero, with -b first because it is the lower frequency. For 0 to 100
  // percent at 20 Hz and 16 bins, clamping gives bins 8 to 15 and 0 to 7, the entire spectrum.
  m.noiseFloorIntervals = circle.calcDopplerIdxVector({-b, -a, a, b});

  freezeFlags_.assign(rangeBins, 0);
  if (outputNoiseMap2D_) {
    collected_.reserve(rangeBins * fftLength_);
  }
}

// Picks the nearest bin by adding half a bin before truncating, then clamps it so the result can
// index freezeFlags_. With three bins of 1 m from 0 m, 1.0 m gives bin 1 and 5.0 m gives bin 2.
std::size_t NoiseMapNode::rangeBinOf(float range) const {
  const float bin = (range - frameGeometry_.rangeOffset) / frameGeometry_.binLength + 0.5f;
  return static_cast<std::size_t>(TruncateClamped(bin, 0, frameGeometry_.numberOfBins - 1));
}

void NoiseMapNode::HandleNoiseMapFreezeData(gsl::span<const uint8_t> parameters) {
  if (!initialised_ || !controller_.enableFreeze) {
    return;
  }
  const RDType type = TableAt(KnownCategorySemantics(), rdHelper_.rdConfig().semantic);
  uint32_t sectionKey = 0;
  // Of the known controller sections, the one whose type equals this node's configured
  // range-Doppler type is used, its name hashed into the key. If several match, the last one
  // counts.
  for (const auto& [name, sectionType] : NoiseMapControllerSections()) {
    if (sectionType == type) {
      sectionKey = Fnv1a(name);
    }
  }
  const auto* value = ParameterHelper::FindSection(parameters, sectionKey)[kRangeFreezeIntervalsKey].Value();
  // A message without the list, or with another value type, changes nothing: earlier intervals
  // stay frozen.
  if (value == nullptr || value->type() != Serialization::DataType::Float32) {
    return;
  }
  const auto values = VectorSpan(value->float_data());
  if (values.empty()) {
    // An empty Float32 array with a shape (e.g. {1, 0}) releases every frozen interval.
    if (value->shape() != nullptr && value->shape()->size() != 0) {
      freezeList_.clear();
      std::fill(freezeFlags_.begin(), freezeFlags_.end(), 0);
    }
    return;
  }
  // Checked before anything is changed, so a refused message leaves the previous freeze in force.
  // The limit is also the fixed capacity of freezeList_.
  if (values.size() > kMaxFreezeValues) {
    throw FlowConfigurationError("RangeFreezeIntervals in noisemap node holds more than 20 values");
  }
  freezeList_.assign(values.begin(), values.end());
  // A new list replaces the earlier intervals rather than adding to them.
  std::fill(freezeFlags_.begin(), freezeFlags_.end(), 0);
  // Values are taken in pairs, and a trailing value without a partner is ignored. Both end bins
  // are frozen; a pair whose first bin lies above its last freezes none.
  for (std::size_t pair = 0; pair + 1 < freezeList_.size(); pair += 2) {
    const std::size_t first = rangeBinOf(freezeList_[pair]);
    const std::size_t last = rangeBinOf(freezeList_[pair + 1]);
    for (std::size_t bin = first; bin <= last; ++bin) {
      freezeFlags_[bin] = 1;
    }
  }
}

ProcessResult NoiseMapNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  const auto* frame = ReadSignalFrame(frames[inputs[0]]);
  // Rows are dropped until one carries a valid geometry. That row initialises the node and is then
  // processed like any other.
  if (!initialised_) {
    frameGeometry_ = ReadFrameConfig(GetStateChanges(frame));
    if (!frameGeometry_.valid) {
      return ProcessResult::Break;
    }
    initialise();
  }
  const auto bins = VectorSpan(
      GetSignalHelper<int32_t>(frame, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RANGEBIN_INT32).second);
  if (bins.empty()) {
    throw FlowProcessError("bad rangebin data");
  }
  const auto power =
      VectorSpan(GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER).second);
  if (power.empty()) {
    throw FlowProcessError("FSB expected signal SIGNAL_SEMANTIC_FSB / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h");
  }
  const int32_t rangeBin = bins[0];
  if (rangeBin < 0 || static_cast<std::size_t>(rangeBin) >= module_.rangeBins) {
    throw FlowProcessError("noisemap node: range bin " + std::to_string(rangeBin) + " lies outside the map of " +
                           std::to_string(module_.rangeBins) + " range bins");
  }
  // The intervals reach up to bin N - 1 of the row.
  if (power.size() < fftLength_) {
    throw FlowProcessError("noisemap node: power row holds fewer values than the FFT size");
  }
  const auto r = static_cast<std::size_t>(rangeBin);
  const bool frozen = freezeFlags_[r] != 0;
  // Range bin 0 opens a new frame, so the count relies on that row coming before the others of its
  // frame.
  if (r == 0) {
    ++frameCount_;
  }
  // Rows before the first range bin 0 belong to no counted frame and change nothing.
  const auto frequency = static_cast<uint64_t>(updateFrequency_);
  // The first frame sets the starting values and then smooths toward the same row, so it already
  // counts as one update.
  if (frameCount_ == 1) {
    module_.update_preinit(power, r, power.size());
    module_.update(power, r, power.size(), frozen);
  } else if (frameCount_ > 1 && (frameCount_ - 1) % frequency == 0) {
    // With an update frequency of 3 this is reached on frames 4, 7, 10 and so on.
    module_.update(power, r, power.size(), frozen);
  }
  if (outputNoiseMap2D_) {
    const auto row = module_.row(r);
    // Runs after the update and on rows without one too, so the map collected holds the current
    // cells of each range bin. Leftovers of a broken-off cycle have to go before the new row is
    // appended.
    StartMapRow(collected_, r, module_.rangeBins, row.size());
    collected_.insert(collected_.end(), row.begin(), row.end());
  }
  // Compares the updates due so far with the number wanted: at frequency 1 with 3 wanted, the flag
  // turns true on frame 3. The test for 0 comes first because 0 - 1 would wrap in unsigned
  // arithmetic.
  const bool mapInitialised = frameCount_ > 0 && (frameCount_ - 1) / frequency + 1 >= preInitUpdates_;
  if (!mapInitialised && !outputNoiseMap2D_) {
    return ProcessResult::Break;
  }
  // At the last range bin the map frame takes the place of the row frame and carries that row as
  // well.
  if (outputNoiseMap2D_ && r + 1 == module_.rangeBins) {
    writeMapFrame(*frame, frames[output], rangeBin, mapInitialised);
    collected_.clear();
  } else {
    writeRowFrame(*frame, frames[output], rangeBin, mapInitialised);
  }
  return ProcessResult::Continue;
}

void NoiseMapNode::writeRowFrame(const Serialization::SignalFrame& input, SignalFrame& output, int32_t rangeBin,
                                 bool mapInitialised) {
  const bool announce = !stateChangesSentWithRows_;
  const auto row = module_.row(static_cast<std::size_t>(rangeBin));
  const bool initialisedFlag[1] = {mapInitialised};
  rowFrames_.Write(output, input.counter(), input.timestamp(), announce ? &frameGeometry_ : nullptr,
                   SIGNAL_SEMANTIC_NOISEMAP,
                   ArrayEntry<int32_t>{ARRAY_SEMANTIC_RANGEBIN_INT32, {1}, gsl::span<const int32_t>(&rangeBin, 1)},
                   ArrayEntry<float>{ARRAY_SEMANTIC_NOISEMAP_DATA, {1, row.size()}, row},
                   ArrayEntry<bool>{ARRAY_SEMANTIC_NOISEMAP_INITIALISED, {1}, initialisedFlag},
                   ArrayEntry<uint32_t>{ARRAY_SEMANTIC_NOISEMAP_DOPPLERIDX, {1, 4}, module_.mapIntervals});
  // Set after the write, so a write that throws leaves the geometry to be sent with the next row.
  stateChangesSentWithRows_ = true;
}

void NoiseMapNode::writeMapFrame(const Serialization::SignalFrame& input, SignalFrame& output, int32_t rangeBin,
                                 bool mapInitialised) {
  // Map frames keep a flag of their own, so their first one carries the geometry even if a row
  // frame already did.
  const bool announce = !stateChangesSentWithMaps_;
  const auto row = module_.row(static_cast<std::size_t>(rangeBin));
  const bool initialisedFlag[1] = {mapInitialised};
  const uint32_t nodeId = id;
  const float noiseFloor = module_.noiseFloor;
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // FlatBuffers cannot nest tables under construction, so the parts are finished from the inside
    // out: state changes and arrays, then the signal, then the frame.
    const auto stateChanges = announce ? createStateChanges(fbb, frameGeometry_) : StateChangesOffset{};
    std::array<KeyedOffset<Serialization::SignalArray>, 7> arrays{{
        detail::BuildSignalArray(fbb, ArrayEntry<int32_t>{ARRAY_SEMANTIC_RANGEBIN_INT32, {1},
                                                          gsl::span<const int32_t>(&rangeBin, 1)}),
        detail::BuildSignalArray(fbb, ArrayEntry<float>{ARRAY_SEMANTIC_NOISEMAP_DATA, {1, row.size()}, row}),
        detail::BuildSignalArray(fbb, ArrayEntry<bool>{ARRAY_SEMANTIC_NOISEMAP_INITIALISED, {1}, initialisedFlag}),
        detail::BuildSignalArray(
            fbb, ArrayEntry<uint32_t>{ARRAY_SEMANTIC_NOISEMAP_DOPPLERIDX, {1, 4}, module_.mapIntervals}),
        detail::BuildSignalArray(fbb, ArrayEntry<uint32_t>{ARRAY_SEMANTIC_NODELET_ID, {1},
                                                           gsl::span<const uint32_t>(&nodeId, 1)}),
        detail::BuildSignalArray(fbb, ArrayEntry<float>{ARRAY_SEMANTIC_NOISEMAP_NOISEFLOOR, {1},
                                                        gsl::span<const float>(&noiseFloor, 1)}),
        BuildMapArray(fbb, ARRAY_SEMANTIC_NOISEMAP_2D, module_.rangeBins, row.size(), collected_),
    }};
    std::array<KeyedOffset<Serialization::Signal>, 1> signal{
        {{SIGNAL_SEMANTIC_NOISEMAP, detail::MakeSignal(fbb, SIGNAL_SEMANTIC_NOISEMAP, arrays)}}};
    return detail::MakeSignalFrame(fbb, input.counter(), input.timestamp(), stateChanges, signal);
  });
  stateChangesSentWithMaps_ = true;
}

CORVANE_REGISTER_NODE(NoiseMapNode, "noisemap");
CORVANE_SIZE_INFO(size_info_noisemap, SizeInfo::Record<sizeof(NoiseMapNode)>("noisemap"));

}  // namespace Halvex::Corvane
