/*
 * Sums baseband frames of raw byte counters over a window and emits one scaled float frame per
 * window. BuildUp must have accepted the settings first, since Process divides by them. Process
 * waits for a bin count from the incoming state changes, which also sizes the accumulator, then
 * sends each frame through Unpack, adds it, and on the window's last frame combines neighbouring
 * bins, scales, writes and calls reset. The first output frame carries the geometry and decimation
 * settings for the nodes downstream.
 */
#include "Nodes/Quiral/QuiralEmulationDecimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Core/Errors.h"
#include "Core/FrameConfig.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterBuilder.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/J5Common/ChipJ5.h"
#include "Nodes/Quiral/QuiralJ5Frames.h"

namespace Halvex::Corvane {
namespace {

// Unpack assembles a counter in a uint64_t, which has room for eight bytes.
constexpr int32_t kMaxBytesPerCounter = 8;

}  // namespace

void QuiralEmulationDecimator::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                             gsl::span<const ParameterSection> sections) {
  // The node's own settings are looked up under the name passed in here, so without exactly one
  // name nothing is read and the present values stay.
  if (sections.size() != 1) {
    CORVANE_LOG(LogLevel::Error) << "BBIQFloat32Decimator node needs parameter section name";
    return;
  }
  using namespace ParameterHelper;
  const SectionRef own = FindSection(parameters, sections[0].sectionKey);
  ReadScalar(own[QuiralIds::kDecimationFactorKey], decimationFactor_);
  ReadScalar(own[QuiralIds::kRangeDecimFactorKey], rangeDecimFactor_);
  ReadScalar(own[QuiralIds::kNumFramesToDecimateKey], numFramesToDecimate_);
  ReadScalar(own[QuiralIds::kAdditionalDownscalingKey], additionalDownscaling_);
  const SectionRef chip = FindSection(parameters, kChipJ5Section);
  ReadScalar(chip[kBytesPerCounterKey], bytesPerCounter_);
  ReadScalar(chip[kFpsKey], fps_);
}

void QuiralEmulationDecimator::BuildUp() {
  // The settings are logged before they are checked, so a refused configuration still appears in
  // the log.
  CORVANE_LOG(LogLevel::Info) << "buildup BBIQFloat32Decimator";
  CORVANE_LOG(LogLevel::Info) << "QuiralEmulationDecimator.DecimationFactor = " << decimationFactor_;
  CORVANE_LOG(LogLevel::Info) << "QuiralEmulationDecimator.RangeDecimFactor = " << rangeDecimFactor_;
  CORVANE_LOG(LogLevel::Info) << "QuiralEmulationDecimator.NumFramesToDecimate = " << numFramesToDecimate_;
  CORVANE_LOG(LogLevel::Info) << "QuiralEmulationDecimator.BytesPerCounter = " << bytesPerCounter_;
  CORVANE_LOG(LogLevel::Info) << "QuiralEmulationDecimator.FPS = " << fps_;
  CORVANE_LOG(LogLevel::Info) << "QuiralEmulationDecimator.AdditionalDownscalingFactor = " << additionalDownscaling_;
  // The bin check divides by the factor and the unpacking reads this many bytes per counter.
  if (rangeDecimFactor_ <= 0) {
    throw FlowConfigurationError("QuiralEmulationDecimator: RangeDecimFactor must be at least 1");
  }
  if (decimationFactor_ <= 0) {
    throw FlowConfigurationError("QuiralEmulationDecimator: DecimationFactor must be at least 1");
  }
  if (bytesPerCounter_ < 1 || bytesPerCounter_ > kMaxBytesPerCounter) {
    throw FlowConfigurationError("QuiralEmulationDecimator: BytesPerCounter must be 1 to 8");
  }
  // A zero or infinite divisor would turn every sample into inf or NaN.
  const float divisor = ScaleDivisor();
  if (divisor == 0.0f || !std::isfinite(divisor)) {
    throw FlowConfigurationError(
        "QuiralEmulationDecimator: FPS, NumFramesToDecimate and AdditionalDownscalingFactor must give a finite, "
        "non-zero scale");
  }
}

float QuiralEmulationDecimator::ScaleDivisor() const {
  // Multiplied in 64 bits because a signed 32-bit overflow would be undefined, then narrowed. A
  // product of 2^32 narrows to 0, which BuildUp refuses as a zero divisor.
  const auto summed = static_cast<int32_t>(static_cast<int64_t>(rangeDecimFactor_) * numFramesToDecimate_);
  // With FPS 2000, a decimation of 8, a range factor of 2, 4 summed frames and a downscaling of 1,
  // this is 2000 / 8 * 8 = 2000.
  return (fps_ / static_cast<float>(decimationFactor_)) * static_cast<float>(summed) * additionalDownscaling_;
}

// Returns true once a bin count is known and the accumulator is sized for it; on false, Process
// skips the frame and tries again with the next one.
bool QuiralEmulationDecimator::HandleStateChanges(const Serialization::ParameterSet* stateChanges) {
  if (stateChanges == nullptr) {
    CORVANE_LOG(LogLevel::Warning) << "No state changes found ever, returning";
    return false;
  }
  const auto* zone = Serialization::FindSection(stateChanges, kDetectionZoneSection);
  if (zone != nullptr) {
    const ParameterHelper::SectionRef section(zone);
    // Work on copies that start from the present geometry: a missing key keeps its old value, and
    // a throw from the check below leaves the members unchanged.
    uint32_t bins = numberOfBins_;
    float rangeOffset = rangeOffset_;
    float binLength = binLength_;
    ParameterHelper::ReadScalar(section[kNumberOfBinsKey], bins);
    ParameterHelper::ReadScalar(section[kRangeOffsetKey], rangeOffset);
    ParameterHelper::ReadScalar(section[kBinLengthKey], binLength);
    // The tables are sized from this geometry: a hostile frame is refused first.
    if (bins != 0) {
      CheckFrameConfig(frameConfig{true, static_cast<int32_t>(bins), rangeOffset, binLength, 1},
                       "QuiralEmulationDecimator");
    }
    numberOfBins_ = bins;
    rangeOffset_ = rangeOffset;
    binLength_ = binLength;
  }
  if (numberOfBins_ != 0) {
    reset();
    return true;
  }
  CORVANE_LOG(LogLevel::Warning) << "Number of bins is not specified";
  return false;
}

void QuiralEmulationDecimator::reset() {
  framesInWindow_ = 0;
  // Two values per bin, the first component of all bins followed by the second. The size depends
  // on numberOfBins_, so this has to run whenever that changes.
  accumulator_.assign(2 * static_cast<std::size_t>(numberOfBins_), 0.0f);
}

flatbuffers::Offset<flatbuffers::Vector<uint8_t>> QuiralEmulationDecimator::createStateChanges(
    flatbuffers::FlatBufferBuilder& fbb) {
  // The parameter set is a complete buffer of its own, built here and then nested as bytes in the
  // outer frame. Clearing a kept builder reuses its memory.
  flatbuffers::FlatBufferBuilder& own = stateChangeBuilder_;
  own.Clear();
  // The shape shared by the entries below: one value.
  const uint16_t one[] = {1};
  const uint32_t bins[] = {numberOfBins_};
  const float binLength[] = {binLength_};
  const float rangeOffset[] = {rangeOffset_};
  const int32_t decimation[] = {decimationFactor_};
  const int32_t frames[] = {numFramesToDecimate_};
  flatbuffers::Offset<Serialization::ParameterSection> sections[] = {
      CreateParameterSectionFromEntries(own, kDetectionZoneSection,
                                        ParameterEntryInput<uint32_t>{kNumberOfBinsKey, bins, one},
                                        ParameterEntryInput<float>{kBinLengthKey, binLength, one},
                                        ParameterEntryInput<float>{kRangeOffsetKey, rangeOffset, one}),
      CreateParameterSectionFromEntries(own, QuiralIds::kDecimatorSection,
                                        ParameterEntryInput<int32_t>{QuiralIds::kDecimationFactorKey, decimation, one},
                                        ParameterEntryInput<int32_t>{QuiralIds::kNumFramesToDecimateKey, frames, one})};
  // Sorted by key, because FlatBuffers looks up keyed tables by binary search.
  const auto sorted = own.CreateVectorOfSortedTables(sections, 2);
  Serialization::FinishSizePrefixed(own, Serialization::CreateParameterSet(own, sorted, 0));
  // The inner buffer's alignment is passed along so that its fields stay aligned inside the outer
  // one.
  return NestStateChanges(fbb, {own.GetBufferPointer(), own.GetSize()}, own.GetBufferMinAlignment());
}

// Expects the shape [bins, 2, bytes per counter] and checks it against the known geometry before
// touching the data.
void QuiralEmulationDecimator::Unpack(const Serialization::VariantArray& bytes) {
  const auto shape = VectorSpan(bytes.shape());
  if (shape.size() < 3 || shape[1] != 2) {
    throw FlowProcessError("Bad byte data");
  }
  if (shape[0] != numberOfBins_) {
    throw FlowProcessError("Not exactly enough byte data");
  }
  if (static_cast<int32_t>(shape[2]) != bytesPerCounter_) {
    throw FlowProcessError("Received wrong bytes per counter");
  }
  // Bins must divide evenly into blocks. Otherwise a block in Process would run from the end of
  // the first component into the start of the second.
  if (static_cast<uint32_t>(shape[0]) % static_cast<uint32_t>(rangeDecimFactor_) != 0) {
    throw FlowProcessError("Range decimation factor is not a factor of the number of bins");
  }
  const auto data = VectorSpan(bytes.uint8_data());
  const std::size_t counters = 2 * static_cast<std::size_t>(numberOfBins_);
  const auto width = static_cast<std::size_t>(bytesPerCounter_);
  if (data.size() < counters * width) {
    throw FlowProcessError("Not exactly enough byte data");
  }
  unpacked_.resize(counters);
  const unsigned signBit = 8 * static_cast<unsigned>(width) - 1;
  for (std::size_t k = 0; k < counters; ++k) {
    uint64_t raw = 0;
    for (std::size_t b = 0; b < width; ++b) {
      // Counters arrive with the lowest byte first: the bytes 0x34 0x12 give 0x1234.
      raw |= static_cast<uint64_t>(data[k * width + b]) << (8 * b);
    }
    // Sign-extend from the counter's top bit (a full 8-byte counter is already signed).
    const uint64_t sign = uint64_t{1} << signBit;
    // For two bytes, 0xFFFE becomes 0x7FFE after the xor, and subtracting 0x8000 gives -2; 0x0005
    // comes back as 5.
    const auto value = static_cast<int64_t>((raw ^ sign) - sign);
    // Separates the interleaved pairs into two blocks, as the accumulator holds them. With 18
    // bins, counter 4 goes to position 2 and counter 5 to 18 + 2 = 20.
    const std::size_t position = (k % 2 == 0) ? k / 2 : numberOfBins_ + k / 2;
    unpacked_[position] = static_cast<float>(value);
  }
}

ProcessResult QuiralEmulationDecimator::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                                SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  const Serialization::SignalFrame* frame = ReadSignalFrame(frames[inputs[0]]);
  // The geometry is taken once: when a bin count is known, the state changes of later frames are
  // not looked at.
  if (numberOfBins_ == 0 && !HandleStateChanges(GetStateChanges(frame))) {
    return ProcessResult::Break;
  }
  const Serialization::VariantArray* bytes = FindJ5Array<uint8_t>(frame, QuiralIds::kBasebandBytes);
  if (bytes == nullptr || VectorSpan(bytes->uint8_data()).empty()) {
    const Serialization::VariantArray* minimal = FindJ5Array<float>(frame, QuiralIds::kMinimalSamples);
    if (minimal != nullptr && !VectorSpan(minimal->float_data()).empty()) {
      // A frame that already carries minimal samples is skipped without output; a frame with
      // neither array is an error.
      return ProcessResult::Break;
    }
    throw FlowProcessError("QuiralEmulationDecimator expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_BYTES");
  }
  Unpack(*bytes);
  // The first NumFramesToDecimate frames of a window are summed and the rest just counted. With 4
  // of 8, frames 1 to 4 are added, 5 to 8 are not, and the output follows frame 8.
  if (framesInWindow_ < numFramesToDecimate_) {
    for (std::size_t i = 0; i < accumulator_.size(); ++i) {
      accumulator_[i] += unpacked_[i];
    }
  }
  ++framesInWindow_;
  if (framesInWindow_ < decimationFactor_) {
    return ProcessResult::Break;
  }
  if (rangeDecimFactor_ >= 2) {
    const auto block = static_cast<std::size_t>(rangeDecimFactor_);
    for (std::size_t first = 0; first + block <= accumulator_.size(); first += block) {
      float sum = 0.0f;
      for (std::size_t i = first; i < first + block; ++i) sum += accumulator_[i];
      // The block's sum is written to each of its bins, so the bin count stays the same: with
      // factor 2, the values 1, 3, 5, 7 become 4, 4, 12, 12.
      std::fill(accumulator_.begin() + first, accumulator_.begin() + first + block, sum);
    }
  }
  const float divisor = ScaleDivisor();
  for (float& value : accumulator_) value /= divisor;

  // The output takes the time of the window's last frame.
  const uint64_t timestamp = frame->timestamp();
  // Raised before writing, so the first output frame is number 1, the one that carries the state
  // changes.
  ++outputFrames_;
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = outputFrames_ == 1 ? createStateChanges(fbb) : StateChangesOffset{};
    return BuildSignalFrame<float>(fbb, {2, numberOfBins_}, static_cast<uint32_t>(outputFrames_), timestamp,
                                   QuiralIds::kRadarJ5, QuiralIds::kBasebandFloat, accumulator_, stateChanges);
  });
  // Comes after the write, which still reads accumulator_, and starts the next window from zero.
  reset();
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE_WITH_ID(QuiralEmulationDecimator, QuiralEmulationDecimator::kTypeId,
                              "QuiralEmulationDecimator");

}  // namespace Halvex::Corvane
