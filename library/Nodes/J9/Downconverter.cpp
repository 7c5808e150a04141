/*
 * Turns the RF rows of a J9 frame into calibrated I/Q rows, one pair per receive channel.
 * SetParameters gathers settings and calibration, BuildUp checks what can be judged without a
 * frame, and the first frame lets initialise precompute the oscillator, gains and offsets for its
 * size. After that Process holds later frames to that size, and doProcessing takes each active
 * channel through range shift, mixing, filtering, complex gain and optional I/Q balance, in place
 * in the output. Per-channel tables are indexed by transmitter x channels + receive channel.
 */
#include "Nodes/J9/Downconverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Nodes/File/RadarSemantics.h"
#include "Nodes/J9/ChipJ9.h"
#include "Nodes/J9/J9RfRows.h"
#include "Nodes/J9/J9Semantics.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kNumTxChannelsKey = 0xdfdf7598;
constexpr uint32_t kFirstBinRangeKey = Fnv1a("range_offset");
constexpr uint32_t kAmpScalingKey = 0xd7881fa6;
constexpr uint32_t kUseIQPhaseBalanceCompensationKey = 0x3a220920;
constexpr uint32_t kIQPhaseBalanceDelayKey = 0x0654ed6b;
constexpr uint32_t kFIRCoefficientsKey = 0x314d3e94;
constexpr uint32_t kUseCustomCalibrationParametersKey = Fnv1a("UseCustomCalibrationParameters");
constexpr uint32_t kRangeBinIndexOffsetKey = Fnv1a("RangeBinIndexOffset");
constexpr uint32_t kPhaseOffsetKey = Fnv1a("PhaseOffset");
constexpr uint32_t kSteeringAmpKey = Fnv1a("SteeringAmp");

// What the first frame fixes; a later value of these has no effect.
struct NamedKey {
  uint32_t key;
  const char* name;
};
// Names for the warning about late values. UseIQPhaseBalanceCompensation is left out because it
// stays adjustable while frames run. A setting that ReadSection stops reading after initialisation
// belongs in this list, or it would be dropped without a word.
constexpr NamedKey kFixedOnFirstFrame[] = {
    {kNumTxChannelsKey, "NumTxChannels"},
    {kFirstBinRangeKey, "range_offset"},
    {kAmpScalingKey, "AmpScaling"},
    {kIQPhaseBalanceDelayKey, "IQPhaseBalanceDelay"},
    {kFIRCoefficientsKey, "FIRCoefficients"},
    {kUseCustomCalibrationParametersKey, "UseCustomCalibrationParameters"},
    {kRangeBinIndexOffsetKey, "RangeBinIndexOffset"},
    {kPhaseOffsetKey, "PhaseOffset"},
    {kSteeringAmpKey, "SteeringAmp"},
};

// Sampling rate and local-oscillator frequency of the J9, in single
// precision as the chip's own processing uses them.
constexpr float kSampleRate = 2.1e9f;
constexpr float kLoFrequency = 7.875e9f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kRadiansPerDegree = 0.017453292f;
// Agrees with the speed of light over twice the sampling rate: 299792458 / 4.2e9 = 0.07138,
// rounded.
constexpr float kBinLength = 0.0714f;

constexpr const char* kNoRfText =
    "Downconverter expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RF_FLOAT32 see Semantics";
constexpr const char* kNoTxMaskText =
    "Downconverter expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RADAR_TX_MASK see Semantics";
constexpr const char* kNoRxMaskText =
    "Downconverter expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RADAR_RX_MASK see Semantics";

// A table of the node's own section. It has room for N values: a longer one
// is refused rather than cut; an empty or mistyped one changes nothing.
template <typename T, std::size_t N>
void ReadBounded(ParameterHelper::ParameterRef parameter, const char* name, FixedList<T, N>& target) {
  const auto values = ParameterHelper::GetArray<T>(parameter);
  if (values.empty()) {
    return;
  }
  if (values.size() > N) {
    throw FlowConfigurationError("Downconverter: " + std::string(name) + " holds " + std::to_string(values.size()) +
                                 " values, at most " + std::to_string(N) + " fit");
  }
  target.assign(values.begin(), values.end());
}

// Tx1 wins when both transmitters are marked.
std::size_t TxIndex(uint32_t txBits) {
  if ((txBits & 2u) != 0) {
    return 1;
  }
  if ((txBits & 1u) != 0) {
    return 0;
  }
  throw FlowProcessError("No active Tx channel in tx_mask in downconverter node");
}

// SampleID of the frame's "ChipJ9" state changes; -1 when it has none.
int32_t extractStateChanges(const Serialization::SignalFrame* frame) {
  // The id is needed only to pick a device calibration. A frame without one then asks for device
  // -1, while custom calibration works without any id.
  const auto section = ParameterHelper::FindSection(VectorSpan(frame->state_changes()), kChipJ9Section);
  return ParameterHelper::GetScalar<int32_t>(section[kChipJ9SampleIdKey]).value_or(-1);
}

}  // namespace

void Downconverter::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                  gsl::span<const ParameterSection> sections) {
  for (const ParameterSection& entry : sections) {
    ReadSection(ParameterHelper::FindSection(parameters, entry.sectionKey));
  }
  // Device tables come from the whole parameter set and not from the node's own sections.
  // initialise copies the values it uses, so a table read later does not alter a running node.
  ReadDeviceCalibration(parameters, deviceCalibration_);
}

void Downconverter::ReadSection(ParameterHelper::SectionRef section) {
  // Read ahead of the initialised_ test, so the compensation can be switched while frames run; its
  // phase terms are built in either case.
  ParameterHelper::ReadScalar(section[kUseIQPhaseBalanceCompensationKey], useIQPhaseBalanceCompensation_);
  if (initialised_) {
    WarnIgnoredAfterInitialisation(section);
    return;
  }
  ParameterHelper::ReadScalar(section[kNumTxChannelsKey], numTxChannels_);
  ParameterHelper::ReadScalar(section[kFirstBinRangeKey], rangeOffset_);
  ParameterHelper::ReadScalar(section[kAmpScalingKey], ampScaling_);
  ParameterHelper::ReadScalar(section[kUseCustomCalibrationParametersKey], useCustomCalibration_);
  ReadBounded(section[kIQPhaseBalanceDelayKey], "IQPhaseBalanceDelay", iqPhaseBalanceDelay_);
  ReadBounded(section[kFIRCoefficientsKey], "FIRCoefficients", firCoefficients_);
  // The custom tables are stored whether or not they are in use, since
  // UseCustomCalibrationParameters may arrive in a later section. BuildUp and
  // transferCalibrationData look at the final state.
  ReadBounded(section[kRangeBinIndexOffsetKey], "RangeBinIndexOffset", customCalibration_.RangeBinIndexOffset);
  ReadBounded(section[kPhaseOffsetKey], "PhaseOffset", customCalibration_.PhaseOffset);
  ReadBounded(section[kSteeringAmpKey], "SteeringAmp", customCalibration_.SteeringAmp);
}

void Downconverter::WarnIgnoredAfterInitialisation(ParameterHelper::SectionRef section) const {
  for (const NamedKey& fixed : kFixedOnFirstFrame) {
    if (section[fixed.key]) {
      CORVANE_LOG(LogLevel::Warning) << "Downconverter: " << fixed.name
                                     << " given after initialisation is ignored";
    }
  }
}

void Downconverter::CheckFirCoefficients() const {
  if (firCoefficients_.empty()) {
    throw FlowConfigurationError("Downconverter: FIRCoefficients not set");
  }
}

void Downconverter::BuildUp() {
  // Only custom calibration can be judged here. A device calibration is chosen by the sample id,
  // which arrives with the first frame, so its completeness is checked in transferCalibrationData.
  if (useCustomCalibration_ && !customCalibration_.Complete()) {
    throw FlowProcessError(
        "UseCustomCalibrationParameters is true but one or more of RangeBinIndexOffset, PhaseOffset or SteeringAmp "
        "are not set");
  }
  CheckFirCoefficients();
}

// Returns a reference into the node's own tables, custom ones first. The caller copies from it and
// does not keep it.
const CalibrationData& Downconverter::transferCalibrationData() const {
  if (useCustomCalibration_) {
    return customCalibration_;
  }
  const auto found = deviceCalibration_.find(sampleId_);
  if (found == deviceCalibration_.end()) {
    throw FlowProcessError("Downconverter node: deviceID=" + std::to_string(sampleId_) + " not found");
  }
  if (!found->second.Complete()) {
    throw FlowProcessError(
        "UseCustomCalibrationParameters is false and one or more of RangeBinIndexOffset, PhaseOffset or SteeringAmp "
        "are not set");
  }
  return found->second;
}

// Every check comes before the first change, so that a refused frame leaves
// the node as it was.
void Downconverter::initialise(std::size_t rangeBins, std::size_t channels) {
  // Tested before the conversion to an unsigned size, which would turn -1 into a huge count.
  if (numTxChannels_ < 0) {
    throw FixedListOverflow();
  }
  if (static_cast<std::size_t>(numTxChannels_) > kMaxTxChannels) {
    ThrowPastCapacity("IF_DownConv_Node NumTxChannels", static_cast<std::size_t>(numTxChannels_), kMaxTxChannels);
  }
  const auto transmitters = static_cast<std::size_t>(numTxChannels_);
  const CalibrationData& calibration = transferCalibrationData();
  if (rangeBins > kMaxRangeBins) {
    ThrowPastCapacity("IF_DownConv_Node range bins of a frame", rangeBins, kMaxRangeBins);
  }
  if (channels > kMaxChannels) {
    ThrowPastCapacity("IF_DownConv_Node channels of a frame", channels, kMaxChannels);
  }
  // One entry per pair of transmitter and receive channel: 2 transmitters and 2 channels need 4
  // values in each of the three tables. Longer tables are accepted and their remainder is unused.
  const std::size_t entries = transmitters * channels;
  if (calibration.RangeBinIndexOffset.size() < entries || calibration.PhaseOffset.size() < entries ||
      calibration.SteeringAmp.size() < entries) {
    throw FlowProcessError("Downconverter: calibration tables hold fewer than NumTxChannels x channels values");
  }
  for (std::size_t i = 0; i < entries; ++i) {
    const int32_t offset = calibration.RangeBinIndexOffset[i];
    // An offset equal to rangeBins is allowed and shifts the whole row out, leaving zeros. A
    // larger or negative one would make doRangebinIndexOffset read and write outside the rows.
    if (offset < 0 || static_cast<std::size_t>(offset) > rangeBins) {
      throw FlowProcessError("Downconverter: RangeBinIndexOffset " + std::to_string(offset) + " outside 0 .. " +
                             std::to_string(rangeBins));
    }
  }
  CheckFirCoefficients();

  rangeBins_ = rangeBins;
  channels_ = channels;
  // Downstream nodes size themselves from this geometry, so its bin count must be the one the
  // output rows really have.
  geometry_ = frameConfig{true, static_cast<int32_t>(rangeBins), rangeOffset_, kBinLength, 1};
  // One flag per transmitter; the size also serves Process as the number of valid transmitters.
  txGeometryWritten_.assign(transmitters, false);
  rangeBinOffsets_.assign(calibration.RangeBinIndexOffset.begin(), calibration.RangeBinIndexOffset.begin() + entries);
  BuildOscillator();
  BuildGains(calibration, entries);
  fir_.init(firCoefficients_);
  BuildIQBalance(channels);
  CORVANE_LOG(LogLevel::Debug2) << "downconverter initialised";
  // Set last, so an exception in any step above leaves the node uninitialised, and the next frame
  // starts the whole setup again.
  initialised_ = true;
}

void Downconverter::BuildOscillator() {
  // The oscillator turns 7.875 / 2.1 = 3.75 times per sample, which is the same as a quarter turn
  // back. Up to rounding, the cosine runs 1, 0, -1, 0 and the negative sine 0, 1, 0, -1, each
  // times ampScaling_. The scaling is folded in here, so no separate step is needed for each
  // frame.
  const float w = kTwoPi * kLoFrequency;
  cosine_.clear();
  negativeSine_.clear();
  for (std::size_t j = 0; j < rangeBins_; ++j) {
    const float angle = (static_cast<float>(j) / kSampleRate) * w;
    cosine_.push_back(std::cos(angle) * ampScaling_);
    negativeSine_.push_back(-ampScaling_ * std::sin(angle));
  }
}

void Downconverter::BuildGains(const CalibrationData& calibration, std::size_t entries) {
  gainRe_.clear();
  gainIm_.clear();
  for (std::size_t i = 0; i < entries; ++i) {
    // Phase and amplitude become one complex gain. For example, 90 degrees and 0.5 give about 0 +
    // 0.5j, which turns the sample by a quarter and halves it.
    const float phi = calibration.PhaseOffset[i] * kRadiansPerDegree;
    const float amplitude = calibration.SteeringAmp[i];
    gainRe_.push_back(std::cos(phi) * amplitude);
    gainIm_.push_back(std::sin(phi) * amplitude);
  }
}

// A channel without a delay of its own gets none.
void Downconverter::BuildIQBalance(std::size_t channels) {
  iqBalance_.clear();
  for (std::size_t c = 0; c < channels; ++c) {
    const float delay = c < iqPhaseBalanceDelay_.size() ? iqPhaseBalanceDelay_[c] : 0.0f;
    // Dividing by 1e9 makes the delay count in nanoseconds. A delay of 0.01 gives 0.01 x 49.48 =
    // 0.495 radians, stored as about 0.880 and -0.475; a delay of 0 gives 1 and 0, which leaves
    // the row unchanged.
    const float theta = delay * ((kLoFrequency * kTwoPi) / 1e9f);
    iqBalance_.push_back({std::cos(theta), -std::sin(theta)});
  }
}

ProcessResult Downconverter::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  SignalFrame& inputFrame = FrameSlot(frames, inputs[0]);
  SignalFrame& outputFrame = FrameSlot(frames, output);
  const FloatArrayView rf = FindFloatArray(inputFrame, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RF_FLOAT32, kNoRfText);
  if (rf.shape.size() != 2) {
    throw FlowProcessError("Downconverter: RF array is not [channels, range bins]");
  }
  const std::size_t channels = rf.shape[0];
  const std::size_t rangeBins = rf.shape[1];
  const uint32_t txMask = RequireChannelMask(rf.frame, ARRAY_SEMANTIC_RADAR_TX_MASK, kNoTxMaskText);
  const uint32_t rxMask = RequireChannelMask(rf.frame, ARRAY_SEMANTIC_RADAR_RX_MASK, kNoRxMaskText);
  // Read once, from the first frame that has the RF array and both masks, because the device
  // identity travels with the source's first frame and later ones need not repeat it.
  if (!sampleIdRead_) {
    sampleId_ = extractStateChanges(rf.frame);
    sampleIdRead_ = true;
  }
  if (!initialised_) {
    initialise(rangeBins, channels);
  }
  // Together the two checks demand exactly the first frame's bin count, which the oscillator table
  // and row strides depend on. Extra channels are accepted, but only the first channels_ rows are
  // converted.
  if (rangeBins > rangeBins_) {
    throw FlowProcessError("number of rangebins has changed");
  }
  if (rangeBins < rangeBins_ || channels < channels_) {
    throw FlowProcessError("Downconverter: frame smaller than the first");
  }
  const std::size_t tx = TxIndex(txMask & 3u);
  // A frame from transmitter 1 with NumTxChannels at 1 stops here. Past this check tx x channels_
  // + r stays inside the gain and offset tables for each converted channel.
  if (tx >= txGeometryWritten_.size()) {
    throw std::out_of_range("vector::at out of range");
  }

  const Serialization::SignalFrame& input = *rf.frame;
  WriteSignalFrame(outputFrame, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // Each transmitter has its own flag, so the geometry goes out with the first frame of each one
    // and not just with the first frame overall.
    const auto stateChanges = FirstFrameStateChanges(fbb, geometry_, txGeometryWritten_[tx]);
    float* baseband = nullptr;
    const auto data = fbb.CreateUninitializedVector<float>(channels_ * 2 * rangeBins_, &baseband);
    // baseband points into the builder's memory, which may move when anything more is added. The
    // rows are therefore filled before the shape and masks are written.
    doProcessing(rf.values.data(), baseband, tx, rxMask & 3u);
    const auto shape = detail::WriteShape(fbb, {channels_, 2, rangeBins_});
    const auto values = detail::MakeVariantArray(fbb, Serialization::DataType::Float32, shape,
                                                 Serialization::VariantArray::VT_FLOAT_DATA, data.o);
    // The masks go out as received, including bits above the two used here, so the next node makes
    // its own choice from the same values.
    const std::array<uint32_t, 1> txValue = {txMask};
    const std::array<uint32_t, 1> rxValue = {rxMask};
    std::array<KeyedOffset<Serialization::SignalArray>, 3> arrays{{
        {ARRAY_SEMANTIC_BBIQ_FLOAT32, Serialization::CreateKeyedTable<Serialization::SignalArray>(
                                          fbb, ARRAY_SEMANTIC_BBIQ_FLOAT32, values)},
        {ARRAY_SEMANTIC_RADAR_TX_MASK,
         BuildVariantArrayFromEntry(fbb, ArrayEntry<uint32_t>{ARRAY_SEMANTIC_RADAR_TX_MASK, {1}, txValue})},
        {ARRAY_SEMANTIC_RADAR_RX_MASK,
         BuildVariantArrayFromEntry(fbb, ArrayEntry<uint32_t>{ARRAY_SEMANTIC_RADAR_RX_MASK, {1}, rxValue})},
    }};
    std::array<KeyedOffset<Serialization::Signal>, 1> signal{
        {{SIGNAL_SEMANTIC_RADAR_J9, detail::MakeSignal(fbb, SIGNAL_SEMANTIC_RADAR_J9, arrays)}}};
    return detail::MakeSignalFrame(fbb, input.counter(), input.timestamp(), stateChanges, signal);
  });
  return ProcessResult::Continue;
}

void Downconverter::doProcessing(const float* in, float* out, std::size_t tx, uint32_t rxBits) {
  const std::size_t n = rangeBins_;
  for (std::size_t r = 0; r < channels_; ++r) {
    float* iq = out + r * 2 * n;
    // The vector was created uninitialised, so a skipped channel must be cleared or stale memory
    // would be sent.
    if ((rxBits & (1u << r)) == 0) {
      std::fill(iq, iq + 2 * n, 0.0f);
      continue;
    }
    const std::size_t entry = tx * channels_ + r;
    doRangebinIndexOffset(in + r * n, iq, n, static_cast<std::size_t>(rangeBinOffsets_[entry]));
    downconvert(iq, n);
    fir_.FilterRow(iq, n);
    fir_.FilterRow(iq + n, n);
    // The gain depends on transmitter and channel, the I/Q balance on the receive channel alone.
    doAmplitudePhaseCompensation(iq, n, gainRe_[entry], gainIm_[entry]);
    doIQPhaseBalanceCompensation(iq, n, iqBalance_[r]);
  }
}

void Downconverter::doRangebinIndexOffset(const float* in, float* out, std::size_t n, std::size_t offset) {
  // Moves the row towards bin 0 and fills the end with zeros. With 5 bins and offset 2, a b c d e
  // becomes c d e 0 0.
  std::copy(in + offset, in + n, out);
  std::fill(out + (n - offset), out + n, 0.0f);
}

void Downconverter::downconvert(float* iq, std::size_t n) const {
  float* q = iq + n;
  for (std::size_t k = 0; k < n; ++k) {
    // Q is computed first, because the next line overwrites the real sample both are made from.
    q[k] = iq[k] * negativeSine_[k];
    iq[k] *= cosine_[k];
  }
}

void Downconverter::doAmplitudePhaseCompensation(float* iq, std::size_t n, float re, float im) {
  float* q = iq + n;
  for (std::size_t k = 0; k < n; ++k) {
    const float i = iq[k];
    iq[k] = re * i - im * q[k];
    q[k] = re * q[k] + im * i;
  }
}

void Downconverter::doIQPhaseBalanceCompensation(float* iq, std::size_t n, const IQBalanceConfig& config) const {
  if (!useIQPhaseBalanceCompensation_) {
    return;
  }
  float* q = iq + n;
  for (std::size_t k = 0; k < n; ++k) {
    const float i = iq[k];
    iq[k] = config.cosine * i;
    q[k] += config.minusSine * i;
  }
}

CORVANE_REGISTER_NODE(Downconverter, "IF_DownConv_Node");

}  // namespace Halvex::Corvane
