/*
 * Turns a minimal-sample frame into one step of the Quiral core and packs the results into an
 * output frame. SetParameters stores settings; BuildUp checks them, rebuilds the core's parameter
 * block and calls quiral_init, so it has to run before the first Process. Process picks one of two
 * input channels from the presence state, runs the core on that channel's first 18 bins, then
 * fills the debug arrays, the detection record and the Doppler map that BuildOutputSignalFrame
 * writes. The geometry to announce and its sent flag are shared by the detector nodes of the
 * process, not held per node.
 */
#include "Nodes/Quiral/QuiralDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SaturatingCast.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/Quiral/QuiralJ5Frames.h"

namespace Halvex::Corvane {
namespace {

using namespace ParameterHelper;

constexpr std::size_t kBins = QUIRAL_NUM_BINS;
constexpr std::size_t kDoppler = QUIRAL_FFT_LENGTH;
// The longest firmware record GetFrameFromInput accepts; reserving this much up front lets later
// frames refill firmware_ without allocating.
constexpr std::size_t kMaxFirmwareValues = 10;
constexpr const char* kNoSamples = "Quiral::Fram expected signal SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_BBIQ_XTMIN";
// α below 1 - 2^-8 keeps the DC-map exponent within 0..7.
constexpr float kMaxDcCoefficient = 0.99609375f;

// Process-wide: every detector node shares the geometry it announces.
frameConfig sharedGeometry;
// Cleared by BuildUp and set after an output frame is written, so whichever node writes first
// carries the announcement for the others.
bool sharedGeometrySent = false;

// Reads exactly `count` values into `target`; another count is logged and ignored.
template <typename T, typename Target>
void ReadExactly(ParameterRef parameter, std::size_t count, Target* target) {
  // The buffer holds 18 values, so callers must not ask for a larger count. Reading into it first
  // keeps the target's old values when the read fails.
  T values[kBins];
  if (ReadArrayParameter<T>(parameter, count, values)) {
    std::copy(values, values + count, target);
  }
}

// A Doppler window bound's position in the FFT's bins, negative frequencies
// (in quarters of the slow-time rate) counted from the top.
float SpectrumPosition(float frequency, int32_t fftLength) {
  // Adding 4 quarters is one full turn of the spectrum. With a length of 32, a frequency of -1
  // becomes 3 and lands at 3 * 0.25 * 32 = 24, while +1 lands at 8.
  const float shifted = frequency < 0.0f ? frequency + 4.0f : frequency;
  return shifted * 0.25f * static_cast<float>(fftLength);
}

// A bin of the folded spectrum: bin 0 of a negative bound is the top bin, and
// a positive bound at the middle bin stays below it.
uint16_t FoldWindowBin(int32_t position, float frequency, int32_t fftLength) {
  const auto n = static_cast<uint16_t>(fftLength);
  const auto half = static_cast<uint16_t>(fftLength / 2);
  // The modulo folds a position equal to the length back to 0. That happens when a slightly
  // negative start is rounded up: with length 32, -0.01 gives 31.92, then 32, then 0, which the
  // next line turns into the top bin 31.
  const auto i = static_cast<uint16_t>(static_cast<uint16_t>(position) % n);
  if (frequency < 0.0f) return i == 0 ? static_cast<uint16_t>(n - 1) : i;
  // With length 32 a frequency of 2 reaches position 16, the middle bin, and is moved down to 15
  // so that it stays on the positive side.
  return i == half ? static_cast<uint16_t>(half - 1) : i;
}

// Drops the fraction towards zero, so 12.9 gives 12 and -12.9 gives -12. The step through a
// saturated int32_t keeps the conversion from float defined for values beyond the integer range;
// the narrowing to 16 bits comes after it.
int16_t TruncateToSample(float value) {
  return static_cast<int16_t>(SaturatingCast<int32_t>(std::trunc(value)));
}

// Room for the core's 18 bins in `channel` of a debug frame.
template <typename Value>
std::vector<Value>& DebugCoreBins(std::map<Quiral::SamplingPower, std::vector<Value>>& channels,
                                  Quiral::SamplingPower channel) {
  // Indexing the map creates a missing channel. The vector is only ever grown here, so samples
  // past bin 17 in a longer frame keep their values.
  std::vector<Value>& values = channels[channel];
  if (values.size() < kBins) values.resize(kBins);
  return values;
}

// Row `row` of a [4, n] layout from the first n values, as `pick` reads them.
template <typename Value>
void WriteDebugRow(std::vector<float>& layout, std::size_t n, std::size_t row, const std::vector<Value>& values,
                   float (*pick)(const Value&)) {
  // Stops at the shorter of n and the values, so a short or missing channel leaves the rest of its
  // row at the zeros the layout was created with.
  for (std::size_t k = 0; k < n && k < values.size(); ++k) layout[row * n + k] = pick(values[k]);
}

// Empty stand-bys at namespace scope, because DebugChannel returns a reference that has to stay
// valid after the call.
const std::vector<quiral_sample_t> kNoDebugSamples;
const std::vector<uint32_t> kNoDebugPowers;

// A channel of a debug frame, or `none` when the frame lacks it.
template <typename Value>
const std::vector<Value>& DebugChannel(const std::map<Quiral::SamplingPower, std::vector<Value>>& channels,
                                       Quiral::SamplingPower channel, const std::vector<Value>& none) {
  // Uses find rather than operator[], since the frame is const and a lookup must not add a
  // channel.
  const auto found = channels.find(channel);
  return found != channels.end() ? found->second : none;
}

float DebugI(const quiral_sample_t& sample) { return sample.i; }
float DebugQ(const quiral_sample_t& sample) { return sample.q; }
float DebugPower(const uint32_t& power) { return static_cast<float>(power); }
// A 16-bit power as the firmware's debug frames carry it.
float DebugPower16I(const quiral_sample_t& sample) { return static_cast<float>(static_cast<uint16_t>(sample.i)); }
// The cast through uint16_t reads the stored bits as unsigned: a sample of -1 comes out as 65535,
// not as a negative power.
float DebugPower16Q(const quiral_sample_t& sample) { return static_cast<float>(static_cast<uint16_t>(sample.q)); }

// A frame's channels as a [4, n] layout: `first` in rows 0 and 1, the other
// in rows 2 and 3, each bin's two values read by `a` and `b`.
std::vector<float> FrameLayout(const Quiral::Frame& frame, std::size_t n, Quiral::SamplingPower first,
                               float (*a)(const quiral_sample_t&), float (*b)(const quiral_sample_t&)) {
  std::vector<float> layout(4 * n, 0.0f);
  for (const Quiral::SamplingPower channel : {0, 1}) {
    // The channel named by the caller takes rows 0 and 1 whatever the loop order; with first = 1,
    // channel 0 is visited first but written to rows 2 and 3.
    const std::size_t row = channel == first ? 0 : 2;
    const auto& samples = DebugChannel(frame.samples, channel, kNoDebugSamples);
    WriteDebugRow(layout, n, row, samples, a);
    WriteDebugRow(layout, n, row + 1, samples, b);
  }
  return layout;
}

}  // namespace

QuiralDetector::QuiralDetector(uint32_t nodeId) : FlowNode(nodeId) {
  // The core reaches its parameters through this pointer into the node itself, so the pointer is
  // valid for this object's address alone.
  core_.parameters = &parameters_;
  firmware_.reserve(kMaxFirmwareValues);
  // Sized once here; Process then writes it by index without resizing.
  rangeDopplerMap_.assign(kBins * kDoppler, 0.0f);
}

void QuiralDetector::ResetSharedGeometry() {
  sharedGeometry = frameConfig{};
  sharedGeometrySent = false;
}

void QuiralDetector::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                   gsl::span<const ParameterSection>) {
  const SectionRef dcMap = FindSection(parameters, QuiralIds::kDcMapSection);
  // A vector must hold exactly one value per state to be taken. The range of the coefficients is
  // checked later, in CheckSettings.
  ReadExactly<float>(dcMap[QuiralIds::kCoeffsKey], QUIRAL_NUM_STATES, dcCoefficients_);
  const SectionRef correction = FindSection(parameters, QuiralIds::kPnCorrectionSection);
  ReadExactly<int32_t>(correction[QuiralIds::kRefAmpKey], QUIRAL_NUM_STATES, referenceAmplitudes_);
  ReadScalar(correction[QuiralIds::kRefBinKey], referenceBin_);

  const SectionRef sampling = FindSection(parameters, QuiralIds::kSamplingSection);
  if (const auto* value = sampling[QuiralIds::kSamplingPowerKey].Value();
      value != nullptr && value->type() == Serialization::DataType::String && value->string_data() != nullptr) {
    const auto* words = value->string_data();
    const auto floatPath = [](const flatbuffers::String* word) {
      const std::string text = word != nullptr ? word->str() : std::string();
      // Anything but these two words, including a null entry, selects 0.
      return static_cast<uint8_t>(text == "single" || text == "double" ? 1 : 0);
    };
    // The first word belongs to slot 1 and the second to slot 0. A single word covers both slots,
    // so ["single"] gives {1, 1}, while ["single", "other"] gives slot 1 the value 1 and slot 0
    // the value 0.
    if (words->size() >= 1) floatCorrection_[0] = floatCorrection_[1] = floatPath(words->Get(0));
    if (words->size() >= 2) floatCorrection_[0] = floatPath(words->Get(1));
  }

  // The flag is or-ed so that a later call without the key does not undo an earlier one that had
  // it; CheckSettings relies on it to tell a missing factor from a configured one.
  factorSet_ |= ReadScalar(FindSection(parameters, QuiralIds::kRangeDecimSection)[QuiralIds::kFactorKey], factor_);
  const SectionRef thresholding = FindSection(parameters, QuiralIds::kThresholdingSection);
  ReadScalar(thresholding[QuiralIds::kZoneStartKey], zoneStart_);
  ReadScalar(thresholding[QuiralIds::kZoneBinsKey], zoneBins_);
  nBinsSet_ |= ReadScalar(thresholding[QuiralIds::kNBinsKey], nBins_);
  ReadScalar(thresholding[QuiralIds::kNoPresenceMinorKey], noPresenceMinor_);
  ReadThresholds(parameters);
  ReadRangeDoppler(parameters);

  const SectionRef detector = FindSection(parameters, QuiralIds::kDetectorSection);
  ReadExactly<int32_t>(detector[QuiralIds::kDetectorTypeKey], 2, detectorType_);
  ReadScalar(detector[QuiralIds::kWaitForFullBufferKey], waitForFullBuffer_);

  uint32_t published = 0;
  if (ReadScalar(FindSection(parameters, QuiralIds::kPresenceStateSection)[QuiralIds::kCurrentStateKey], published)) {
    // Applied as soon as the parameter arrives, without a new BuildUp, so the next Process call
    // starts from this state.
    SetStateFromPublishedParam(published);
  }
  int32_t useInputState = 0;
  if (ReadScalar(FindSection(parameters, QuiralIds::kSyncSection)[QuiralIds::kUseInputStateKey], useInputState)) {
    useInputState_ = useInputState != 0;
  }
}

// Takes the six threshold vectors as one set. The last key decides the expected length, and when
// it is absent or empty the thresholds already stored stay in force.
void QuiralDetector::ReadThresholds(gsl::span<const uint8_t> parameters) {
  const SectionRef thresholding = FindSection(parameters, QuiralIds::kThresholdingSection);
  const auto count = GetArray<int32_t>(thresholding[QuiralIds::kThresholdKeys[5]]).size();
  if (count == 0) {
    return;
  }
  // The vectors are held as views until all six lengths agree. A mismatch throws before anything
  // is stored, so old and new thresholds are not mixed.
  std::array<View<int32_t>, 6> vectors;
  for (std::size_t v = 0; v < vectors.size(); ++v) {
    vectors[v] = GetArray<int32_t>(thresholding[QuiralIds::kThresholdKeys[v]]);
    if (vectors[v].size() != count) {
      throw FlowConfigurationError("Threshold vectors not same size!");
    }
  }
  thresholdCount_ = static_cast<uint32_t>(count);
  for (std::size_t v = 0; v < vectors.size(); ++v) {
    thresholds_[v].assign(vectors[v].begin(), vectors[v].end());
  }
}

// Stores the settings as configured; the conversion to bins and to the core's field types waits
// for initialiseRangeDopplerParams during BuildUp.
void QuiralDetector::ReadRangeDoppler(gsl::span<const uint8_t> parameters) {
  const SectionRef section = FindSection(parameters, QuiralIds::kRangeDopplerSection);
  Quiral::RangeDopplerParameters& rd = rangeDoppler_;
  ReadScalar(section[QuiralIds::kFftLengthKey], rd.fftlength);
  ReadScalar(section[QuiralIds::kIntegrationSamplesKey], rd.integration_samples);
  ReadScalar(section[QuiralIds::kFftWindowKey], rd.fft_window);
  ReadScalar(section[QuiralIds::kPowerMultiplierKey], rd.PowerMultiplier);
  ReadExactly<float>(section[QuiralIds::kDopplerWindowStartKey], 2, rd.DopplerWindowStart);
  ReadExactly<float>(section[QuiralIds::kDopplerWindowEndKey], 2, rd.DopplerWindowEnd);
  ReadExactly<int32_t>(section[QuiralIds::kBinScalingKey], kBins, rd.BinScaling);
  ReadScalar(section[QuiralIds::kWindowCoefficientKey], rd.WindowCoefficient);
  ReadScalar(section[QuiralIds::kFixedPointKey], fixedPoint_);
}

uint16_t QuiralDetector::PlaceWindowStart(float frequency, int32_t fftLength) {
  // Rounding up keeps the start inside the requested band: with length 32, a frequency of 0.3 is
  // position 2.4 and starts at bin 3.
  return FoldWindowBin(SaturatingCast<int32_t>(std::ceil(SpectrumPosition(frequency, fftLength))), frequency,
                       fftLength);
}

uint16_t QuiralDetector::PlaceWindowEnd(float frequency, int32_t fftLength) {
  const auto half = static_cast<int16_t>(fftLength / 2);
  // Rounding down is the counterpart of the start's rounding up: with length 32, a frequency of
  // 1.1 is position 8.8 and ends at bin 8.
  const uint16_t i =
      FoldWindowBin(SaturatingCast<int32_t>(std::floor(SpectrumPosition(frequency, fftLength))), frequency, fftLength);
  // An end beyond the middle is pulled back to it. With length 32, an end of -1 folds to 24 and is
  // returned as 16.
  return static_cast<int16_t>(i) > half ? static_cast<uint16_t>(half) : i;
}

// Writes straight into core_, so BuildUp must call it after core_ has been reset; the values would
// be wiped otherwise. The window placement takes fftlength modulo, which is why CheckSettings has
// to refuse a zero length first.
void QuiralDetector::initialiseRangeDopplerParams() {
  const Quiral::RangeDopplerParameters& rd = rangeDoppler_;
  rangedoppler_work_t& work = core_.rangedoppler;
  work.fft_length = static_cast<uint16_t>(rd.fftlength);
  work.frames = static_cast<uint16_t>(rd.integration_samples);
  work.reserved = static_cast<uint32_t>(rd.fft_window);
  work.power_multiplier = static_cast<uint32_t>(rd.PowerMultiplier);
  // The coefficient goes to one of two fields, and parameters_.rangedoppler_fixedpoint is set from
  // the same flag, so the two have to change together.
  if (fixedPoint_) {
    work.window_coefficient.q31 = SaturatingCast<int32_t>(std::round(rd.WindowCoefficient));
  } else {
    work.window_coefficient.f = rd.WindowCoefficient;
  }
  for (std::size_t bin = 0; bin < kBins; ++bin) work.bin_scaling[bin] = static_cast<uint32_t>(rd.BinScaling[bin]);
  work.window1_start = PlaceWindowStart(rd.DopplerWindowStart[0], rd.fftlength);
  work.window2_start = PlaceWindowStart(rd.DopplerWindowStart[1], rd.fftlength);
  work.window1_end = PlaceWindowEnd(rd.DopplerWindowEnd[0], rd.fftlength);
  work.window2_end = PlaceWindowEnd(rd.DopplerWindowEnd[1], rd.fftlength);
}

void QuiralDetector::WarnOfEmptyWindows() const {
  const rangedoppler_work_t& work = core_.rangedoppler;
  for (int window = 0; window < 2; ++window) {
    const uint16_t start = window == 0 ? work.window1_start : work.window2_start;
    const uint16_t end = window == 0 ? work.window1_end : work.window2_end;
    // Compared as signed 16-bit values, the same way PlaceWindowEnd compares its bin. Equal bounds
    // are not reported, since they still cover one bin.
    if (static_cast<int16_t>(start) > static_cast<int16_t>(end)) {
      CORVANE_LOG(LogLevel::Warning) << "QuiralDetector: Doppler window " << window + 1 << " is empty (bins " << start
                                     << " to " << end << "); it detects nothing";
    }
  }
}

// Settings the core would otherwise index or divide with unchecked.
void QuiralDetector::CheckSettings() const {
  if (!nBinsSet_ || !factorSet_) {
    throw FlowConfigurationError("QuiralDetector: Thresholding.NBins and RangeDecim.factor must be configured");
  }
  // The sign test comes first so that the remainder and the division cannot divide by zero. NBins
  // = 36 with factor 2 passes; 37 with factor 2 fails on the remainder.
  if (factor_ <= 0 || nBins_ % factor_ != 0 || nBins_ / factor_ != static_cast<int32_t>(kBins)) {
    throw FlowConfigurationError("QuiralDetector: NBins / factor must be 18");
  }
  if (referenceBin_ < 0 || referenceBin_ >= static_cast<int32_t>(kBins)) {
    throw FlowConfigurationError("QuiralDetector: PNCorrection.refBin must be 0 to 17");
  }
  // The end of the zone is exclusive: start 3 with 15 bins reaches 18 and passes, start 4 with 15
  // bins does not.
  if (zoneStart_ < 0 || zoneBins_ < 0 || zoneStart_ + zoneBins_ > static_cast<int32_t>(kBins)) {
    throw FlowConfigurationError("QuiralDetector: the detection zone must lie within the 18 bins");
  }
  // BuildUp copies this many values into an 18-entry row, so a longer vector would write past its
  // end.
  if (thresholdCount_ > kBins) {
    throw FlowConfigurationError("QuiralDetector: threshold vectors hold at most 18 values");
  }
  for (const float alpha : dcCoefficients_) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(alpha >= 0.0f && alpha < kMaxDcCoefficient)) {
      throw FlowConfigurationError("QuiralDetector: DCMap.coeffs must lie in [0, 0.99609375)");
    }
  }
  // The FFT length matters when a slot uses detector type 2; other configurations may leave it at
  // 0.
  const bool rangeDoppler = detectorType_[0] == 2 || detectorType_[1] == 2;
  if (rangeDoppler && (rangeDoppler_.fftlength <= 0 || rangeDoppler_.fftlength > UINT16_MAX)) {
    throw FlowConfigurationError("QuiralDetector: RangeDoppler.fftlength must be 1 to 65535");
  }
}

void QuiralDetector::BuildUp() {
  CORVANE_LOG(LogLevel::Debug) << "QuiralDetector::BuildUp()";
  // Tested before CheckSettings, so missing thresholds are reported ahead of other configuration
  // errors.
  if (thresholdCount_ == 0) {
    throw FlowConfigurationError("Threshold vectors not configured correctly!");
  }
  CheckSettings();
  // Starts from a zeroed core on each BuildUp, which drops the signal history of an earlier run.
  // The reset also clears the parameter pointer, so it has to be set again below.
  core_ = quiral_v2_state{};
  parameters_ = quiral_parameters_t{};
  core_.parameters = &parameters_;
  parameters_.nskipbins_to_detzone = static_cast<uint8_t>(zoneStart_);
  parameters_.nbins_in_detzone = static_cast<uint8_t>(zoneBins_);
  for (std::size_t v = 0; v < thresholds_.size(); ++v) {
    // Vectors shorter than 18 leave the remaining bins at a threshold of 0.
    uint16_t row[kBins] = {};
    for (std::size_t bin = 0; bin < thresholdCount_; ++bin) row[bin] = static_cast<uint16_t>(thresholds_[v][bin]);
    // The flat index splits into state and class: v = 3 goes to threshold[1][1], the major
    // thresholds of state 3.
    std::memcpy(parameters_.threshold[v / 2][v % 2], row, sizeof row);
  }
  if (detectorType_[0] == 2 || detectorType_[1] == 2) {
    initialiseRangeDopplerParams();
    WarnOfEmptyWindows();
  }
  // The setting lists slot 1 first while the core indexes by slot, hence the crossed indices.
  core_.detector_type[0] = static_cast<uint32_t>(detectorType_[1]);
  core_.detector_type[1] = static_cast<uint32_t>(detectorType_[0]);
  parameters_.pn_ref_bin = static_cast<uint8_t>(referenceBin_);
  uint8_t exponents[QUIRAL_NUM_STATES];
  for (std::size_t s = 0; s < QUIRAL_NUM_STATES; ++s) {
    // Turns a coefficient into a whole power-of-two exponent, the fraction cut off: 0.75 gives
    // log2(4) = 2, and 0.9 gives log2(10) = 3.32, stored as 3. The limit checked in CheckSettings
    // keeps 1 - alpha above zero.
    exponents[s] = static_cast<uint8_t>(std::log2(1.0 / (1.0 - static_cast<double>(dcCoefficients_[s]))));
  }
  std::memcpy(parameters_.dc_estim_coeff_factor, exponents, sizeof exponents);
  std::memcpy(parameters_.float_correction, floatCorrection_, sizeof floatCorrection_);
  parameters_.rangedoppler_wait_for_full_buffer = waitForFullBuffer_ ? 1 : 0;
  parameters_.enableNoPresenceMinorDetections = noPresenceMinor_ ? 1 : 0;
  parameters_.rangedoppler_fixedpoint = fixedPoint_ ? 1 : 0;
  // Runs after the parameter block is complete, and before the geometry below takes its bin count
  // from the core.
  quiral_init(&core_);
  sharedGeometry.valid = true;
  sharedGeometry.numberOfBins = core_.framestorage.bins;
  sharedGeometry.rangeOffset = -0.42177501f;
  sharedGeometry.binLength = 0.1129f;
  sharedGeometry.decimationFactor = 2;
  // Makes the next output frame announce the geometry again, even if another node had already sent
  // it.
  sharedGeometrySent = false;
}

void QuiralDetector::GetFrameFromInput(const Serialization::SignalFrame* frame) {
  if (frame == nullptr) {
    throw FlowProcessError(kNoSamples);
  }
  timestamp_ = frame->timestamp();
  firmware_.clear();
  // The firmware record is optional. firmware_ was emptied above, so a frame without one, or with
  // a row length other than 9 or 10, leaves it empty rather than holding the previous frame's
  // values.
  if (const auto* record = FindJ5Array<uint32_t>(frame, QuiralIds::kFirmwarePresence)) {
    const auto shape = VectorSpan(record->shape());
    const auto values = VectorSpan(record->uint32_data());
    if (shape.size() < 2) {
      throw FlowProcessError("QuiralDetector: quiral_presence needs a shape of two values");
    }
    if (shape[1] == 9 || shape[1] == 10) {
      // The shape is data from the frame and may claim more than the array holds, so the length is
      // checked before the copy.
      if (values.size() < shape[1]) {
        throw FlowProcessError("QuiralDetector: quiral_presence holds fewer values than its shape");
      }
      firmware_.assign(values.begin(), values.begin() + shape[1]);
    }
  }
  const auto* samples = FindJ5Array<float>(frame, QuiralIds::kMinimalSamples);
  if (samples == nullptr) {
    throw FlowProcessError(kNoSamples);
  }
  const auto shape = VectorSpan(samples->shape());
  const auto values = VectorSpan(samples->float_data());
  if (shape.size() < 3 || shape[2] != 2) {
    throw FlowProcessError("QuiralDetector: minimal samples need the shape [channels, bins, 2]");
  }
  // Channels beyond the second are ignored, though the length check below still counts them.
  const std::size_t channels = std::min<std::size_t>(shape[0], 2);
  const std::size_t bins = shape[1];
  if (values.size() < static_cast<std::size_t>(shape[0]) * bins * 2) {
    throw FlowProcessError("QuiralDetector: minimal samples hold fewer values than their shape");
  }
  // Set once all checks have passed, so a refused frame does not change the counter or the sample
  // count.
  inputCounter_ = frame->counter();
  samplesPerChannel_ = static_cast<uint32_t>(bins);
  input_.counter = inputCounter_;
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<quiral_sample_t>& channel = input_.samples[static_cast<Quiral::SamplingPower>(c)];
    // A channel the frame lacks is emptied rather than left with old samples; Process then refuses
    // the frame if that channel is the active one.
    channel.resize(c < channels ? bins : 0);
    for (std::size_t k = 0; k < channel.size(); ++k) {
      // The values are laid out by channel, then bin, then i and q. With 18 bins, channel 1 and
      // bin 2 read values (18 + 2) * 2 = 40 and 41.
      channel[k] = {TruncateToSample(values[(c * bins + k) * 2]), TruncateToSample(values[(c * bins + k) * 2 + 1])};
    }
  }
}

uint32_t QuiralDetector::ConvertToEmbeddedState(uint32_t state) { return state >= 1 && state <= 4 ? state : 0; }

void QuiralDetector::SetStateFromPublishedParam(uint32_t state) { currentState_ = std::min<uint32_t>(state, 4); }

void QuiralDetector::PopulateDetectionDataFromFW(const quiral_v2_state& core, Quiral::DetectorAlgorithmOutput& report) {
  const quiral_detection_t& minor = core.result[QUIRAL_CLASS_MINOR];
  const quiral_detection_t& major = core.result[QUIRAL_CLASS_MAJOR];
  report.minorDetected = minor.detected;
  report.majorDetected = major.detected;
  // The core counts bins from 0 and the report from 1, so core bin 0 is reported as 1.
  if (minor.detected) report.minorBin = static_cast<uint8_t>(minor.bin + 1);
  if (major.detected) report.majorBin = static_cast<uint8_t>(major.bin + 1);
  report.minorPower = minor.detected ? minor.power : 0;
  report.majorPower = major.detected ? major.power : 0;
}

void QuiralDetector::PopulateDebugIqDataFromFW(const quiral_v2_state& core, Quiral::SamplingPower channel,
                                               Quiral::Frame& corrected, Quiral::Frame& dcFree) {
  std::vector<quiral_sample_t>& correctedBins = DebugCoreBins(corrected.samples, channel);
  std::vector<quiral_sample_t>& dcFreeBins = DebugCoreBins(dcFree.samples, channel);
  for (std::size_t k = 0; k < kBins; ++k) {
    correctedBins[k] = core.corrected[k];
    dcFreeBins[k] = {static_cast<int16_t>(core.baseband[k].i), static_cast<int16_t>(core.baseband[k].q)};
  }
}

void QuiralDetector::PopulateDebugPowerDataFromFW(const quiral_v2_state& core, Quiral::SamplingPower channel,
                                                  Quiral::PowerFrame& primary, Quiral::PowerFrame& secondary) {
  std::vector<uint32_t>& primaryBins = DebugCoreBins(primary.values, channel);
  std::vector<uint32_t>& secondaryBins = DebugCoreBins(secondary.values, channel);
  for (std::size_t k = 0; k < kBins; ++k) {
    // The powers sit in the i component of both core arrays; q is not copied.
    primaryBins[k] = static_cast<uint32_t>(core.power[k].i);
    secondaryBins[k] = static_cast<uint32_t>(core.power2[k].i);
  }
}

std::vector<float> QuiralDetector::CreateDebugIQOutput(const Quiral::Frame& frame, std::size_t n) {
  return FrameLayout(frame, n, 1, DebugI, DebugQ);
}

std::vector<float> QuiralDetector::CreateDebugPowerOutput(const Quiral::PowerFrame& primary,
                                                          const Quiral::PowerFrame& secondary, std::size_t n) {
  std::vector<float> layout(4 * n, 0.0f);
  for (const Quiral::SamplingPower channel : {0, 1}) {
    const std::size_t row = channel == 0 ? 0 : 2;
    WriteDebugRow(layout, n, row, DebugChannel(primary.values, channel, kNoDebugPowers), DebugPower);
    WriteDebugRow(layout, n, row + 1, DebugChannel(secondary.values, channel, kNoDebugPowers), DebugPower);
  }
  return layout;
}

std::vector<float> QuiralDetector::CreateDebugPowerOutput(const Quiral::Frame& frame) {
  std::size_t n = 0;
  // Takes the longest channel as the row length, so a shorter one is padded with zeros. A frame
  // without channels gives an empty layout.
  for (const auto& channel : frame.samples) n = std::max(n, channel.second.size());
  return FrameLayout(frame, n, 0, DebugPower16I, DebugPower16Q);
}

void QuiralDetector::ClearRangeDopplerDebugMatrix(quiral_v2_state& core, int16_t bins, int16_t length) {
  // Negative counts become 0 before the cast; converted directly, -1 would turn into a huge size
  // and be clamped to the full map instead of to nothing.
  const std::size_t rows = std::min<std::size_t>(static_cast<std::size_t>(std::max<int16_t>(bins, 0)), kBins);
  const std::size_t columns = std::min<std::size_t>(static_cast<std::size_t>(std::max<int16_t>(length, 0)), kDoppler);
  for (std::size_t bin = 0; bin < rows; ++bin) std::fill_n(core.rangedoppler_map[bin], columns, 1.0f);
}

ProcessResult QuiralDetector::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.empty()) {
    throw FlowConfigurationError("QuiralDetector needs an input frame");
  }
  // Chosen before the input frame can replace currentState_, so it follows the state this call
  // started with, whereas slot below follows the state after the frame has been read.
  const Quiral::SamplingPower debugChannel = currentState_ != 2 ? 1 : 0;
  GetFrameFromInput(ReadSignalFrame(frames[inputs[0]]));
  if (useInputState_ && firmware_.size() >= 3) {
    // Taken as it stands, unlike a published state: a value of 7 remains in currentState_, selects
    // slot 1 and reaches the core as 0.
    currentState_ = firmware_[2];
  }
  const Quiral::SamplingPower slot = currentState_ != 2 ? 1 : 0;
  const std::vector<quiral_sample_t>& active = input_.samples[slot];
  // The core is given exactly 18 samples, so a shorter channel has to be refused before the copy.
  // Passing this test also means samplesPerChannel_ is at least 18.
  if (active.size() < kBins) {
    throw FlowProcessError("QuiralDetector: the active channel holds fewer than 18 samples");
  }
  coreState_ = ConvertToEmbeddedState(currentState_);
  core_.presence_state = coreState_;
  core_.active_slot = slot;
  // Holds for a frame that enters state 1 from state 0 under UseInputState. previousState_ starts
  // at 0, so a first frame already in state 1 counts as such a change.
  if (currentState_ == 1 && useInputState_ && previousState_ == 0) {
    core_.dcmap_counter = 2;
  }
  std::copy_n(active.begin(), kBins, core_.input);
  // Cleared before the step so that bins the core does not write read as zero instead of showing
  // the previous frame's power.
  std::memset(core_.power, 0, sizeof core_.power);
  std::memset(core_.power2, 0, sizeof core_.power2);
  // The state, slot and input samples set above have to be in place before this call, and the
  // preparation precedes the processing step.
  quiral_prepare_process(&core_);
  quiral_process_host(&core_);

  // Debug frames of n zero samples per channel; the core fills channel e's first 18.
  const std::size_t n = samplesPerChannel_;
  // assign resets both channels to n zeros, so nothing from the previous frame remains in the one
  // the core results do not go to.
  for (const Quiral::SamplingPower channel : {0, 1}) {
    corrected_.samples[channel].assign(n, quiral_sample_t{0, 0});
    dcFree_.samples[channel].assign(n, quiral_sample_t{0, 0});
    primaryPower_.values[channel].assign(n, 0u);
    secondaryPower_.values[channel].assign(n, 0u);
  }
  PopulateDebugIqDataFromFW(core_, debugChannel, corrected_, dcFree_);
  PopulateDebugPowerDataFromFW(core_, debugChannel, primaryPower_, secondaryPower_);
  // The channel the core ran on is cleared again; what this array should carry is open.
  primaryPower_.values[slot].assign(n, 0u);
  secondaryPower_.values[slot].assign(n, 0u);
  inputIq_ = CreateDebugIQOutput(input_, n);
  correctedIq_ = CreateDebugIQOutput(corrected_, n);
  dcFreeIq_ = CreateDebugIQOutput(dcFree_, n);
  power_ = CreateDebugPowerOutput(primaryPower_, secondaryPower_, n);

  PopulateDetectionDataFromFW(core_, report_);

  for (std::size_t bin = 0; bin < kBins; ++bin) {
    const float* magnitudes = core_.rangedoppler_map[bin];
    // Swaps the halves of the row, placing the upper half of the spectrum, the negative
    // frequencies, first. The core's bin 0 ends up in column kDoppler / 2.
    float* out = &rangeDopplerMap_[bin * kDoppler];
    std::copy(magnitudes + kDoppler / 2, magnitudes + kDoppler, out);
    std::copy(magnitudes, magnitudes + kDoppler / 2, out + kDoppler / 2);
  }
  BuildOutputSignalFrame(frames[output]);
  // Updated last, so a frame that throws earlier leaves the previous state as it was for the
  // state-change test.
  previousState_ = currentState_;
  return ProcessResult::Continue;
}

void QuiralDetector::BuildOutputSignalFrame(SignalFrame& slot) {
  // The order is the record's layout: input counter, then major before minor for flag, power and
  // bin, then the state as the core took it, and a closing 0.
  const uint32_t detections[9] = {inputCounter_,     report_.majorDetected, report_.minorDetected,
                                  report_.majorPower, report_.minorPower,    report_.majorBin,
                                  report_.minorBin,   coreState_,            0};
  const int32_t nodeName[1] = {static_cast<int32_t>(id)};
  const std::size_t n = samplesPerChannel_;
  const bool announce = !sharedGeometrySent;
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // Built before the signals and the frame, because a FlatBufferBuilder cannot start a nested
    // object while a table is open.
    const auto stateChanges = announce ? createStateChanges(fbb, sharedGeometry) : StateChangesOffset{};
    SignalList signals;
    AppendSignal(signals, fbb, QuiralIds::kDetectionSignal, QuiralIds::kDetections, {1, 9}, detections);
    // The four sample arrays share n columns. The firmware array's shape follows firmware_, so it
    // is {1, 0} when the input had no usable record.
    AppendSignal(signals, fbb, QuiralIds::kDebugSignal, QuiralIds::kDebugInputIq, {4, n}, inputIq_,
                 QuiralIds::kDebugCorrectedIq, {4, n}, correctedIq_, QuiralIds::kDebugDcFreeIq, {4, n}, dcFreeIq_,
                 QuiralIds::kDebugPower, {4, n}, power_, QuiralIds::kDebugFirmware, {1, firmware_.size()}, firmware_);
    AppendSignal(signals, fbb, QuiralIds::kRangeDopplerSignal, QuiralIds::kNodeName, {1}, nodeName,
                 QuiralIds::kRangeDopplerPower, {kBins, kDoppler}, rangeDopplerMap_);
    return BuildSignalFrameFromSignals(fbb, outputCounter_, timestamp_, stateChanges, signals);
  });
  // Set after the write, so if writing throws, the geometry stays due for the next frame.
  sharedGeometrySent = true;
  // Starts at 1 and numbers this node's own output frames; the input frame's counter travels in
  // the detection record instead.
  ++outputCounter_;
}

CORVANE_REGISTER_NODE_WITH_ID(QuiralDetector, QuiralDetector::kTypeId, "QuiralDetectionNode");

}  // namespace Halvex::Corvane
