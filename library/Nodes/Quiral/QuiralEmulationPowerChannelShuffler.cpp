/*
 * Joins one I/Q frame from each of two inputs into a single interleaved frame, optionally
 * rescaling and rounding the values. SetParameters supplies the pulse settings that
 * getConfiguration multiplies, so it has to run before the first Process call. Process breaks
 * until both inputs have yielded a non-zero scale; from then on it reuses the stored scales and
 * channel order and no longer looks at state changes. Malformed arrays throw, while missing inputs
 * or settings only end that call with a break.
 */
#include "Nodes/Quiral/QuiralEmulationPowerChannelShuffler.h"

#include <cmath>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/J5Common/ChipJ5.h"
#include "Nodes/Quiral/QuiralJ5Frames.h"

namespace Halvex::Corvane {
namespace {

constexpr const char* kMissingArrays =
    "QuiralEmulationPowerChannelShuffler expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 for 2 "
    "channels.";

gsl::span<const float> FloatValues(const Serialization::VariantArray* array) {
  return array == nullptr ? gsl::span<const float>{} : VectorSpan(array->float_data());
}

}  // namespace

// The node's own settings come from the one section named by the caller, the pulse settings from
// the fixed chip section. Without exactly one section the member defaults stay, whose zero pulse
// counts give zero scales, so Process would keep breaking.
void QuiralEmulationPowerChannelShuffler::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                                        gsl::span<const ParameterSection> sections) {
  if (sections.size() != 1) {
    CORVANE_LOG(LogLevel::Error) << "QuiralEmulationPowerChannelShuffler node needs parameter section name";
    return;
  }
  using namespace ParameterHelper;
  const SectionRef own = FindSection(parameters, sections[0].sectionKey);
  ReadScalar(own[QuiralIds::kRangeDecimFactorKey], rangeDecimFactor_);
  ReadScalar(own[QuiralIds::kReverseNormalizationKey], reverseNormalization_);
  const SectionRef chip = FindSection(parameters, kChipJ5Section);
  const View<int32_t> dacRange = GetArray<int32_t>(chip[kDacRangeKey]);
  if (dacRange.size() >= 2) {
    dacMin_ = dacRange[0];
    dacMax_ = dacRange[1];
  }
  ReadScalar(chip[kIterationsKey], iterations_);
  ReadScalar(chip[kPulsesPerStepKey], pulsesPerStep_);
}

void QuiralEmulationPowerChannelShuffler::BuildUp() {
  CORVANE_LOG(LogLevel::Info) << "buildup QuiralEmulationPowerChannelShuffler";
  CORVANE_LOG(LogLevel::Info) << "QuiralEmulationPowerChannelShuffler.DACRange = " << dacMin_ << " - " << dacMax_;
  CORVANE_LOG(LogLevel::Info) << "QuiralEmulationPowerChannelShuffler.Iterations = " << iterations_;
  CORVANE_LOG(LogLevel::Info) << "QuiralEmulationPowerChannelShuffler.PPS = " << pulsesPerStep_;
  CORVANE_LOG(LogLevel::Info) << "QuiralEmulationPowerChannelShuffler.RangeDecimFactor = " << rangeDecimFactor_;
  CORVANE_LOG(LogLevel::Info) << "QuiralEmulationPowerChannelShuffler.ReverseNormalization = "
                              << (reverseNormalization_ ? 1 : 0);
  if (rangeDecimFactor_ < 0) {
    throw FlowConfigurationError("QuiralEmulationPowerChannelShuffler: RangeDecimFactor must not be negative");
  }
}

// Results are kept per input: one without state changes in this call retains what an earlier call
// stored, so the two may deliver theirs in different frames.
bool QuiralEmulationPowerChannelShuffler::getConfiguration(SignalFrameSpan frames, SignalFrameIndexSpan inputs) {
  for (std::size_t i = 0; i < 2; ++i) {
    const Serialization::ParameterSet* changes = GetStateChanges(ReadSignalFrame(frames[inputs[i]]));
    if (changes == nullptr) {
      CORVANE_LOG(LogLevel::Warning) << "No state changes found...";
      continue;
    }
    const auto* decimator = Serialization::FindSection(changes, QuiralIds::kDecimatorSection);
    if (decimator != nullptr) {
      ParameterHelper::ReadScalar(ParameterHelper::SectionRef(decimator)[QuiralIds::kNumFramesToDecimateKey],
                                  framesToDecimate_[i]);
    }
    // With 8 pulses per step, 4 iterations and 16 summed frames the product is 512 and the scale
    // 524288. If a factor is still 0 the scale is 0, which marks the input as not configured.
    const auto product = static_cast<int32_t>(static_cast<int64_t>(pulsesPerStep_) * iterations_ *
                                              static_cast<int64_t>(framesToDecimate_[i]));
    scale_[i] = static_cast<float>(product) * 1024.0f;
  }
  // Frame counts of {4, 16} give inputs {0, 1}, and {16, 4} give {1, 0}. The test is strict, so
  // equal counts put input 1 on channel 0.
  const bool firstIsLow = framesToDecimate_[0] < framesToDecimate_[1];
  channelInput_[0] = firstIsLow ? 0 : 1;
  channelInput_[1] = firstIsLow ? 1 : 0;
  configured_ = scale_[0] != 0.0f && scale_[1] != 0.0f;
  return configured_;
}

ProcessResult QuiralEmulationPowerChannelShuffler::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                                           SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  if (inputs.size() != 2) {
    CORVANE_LOG(LogLevel::Info)
        << "QuiralEmulationPowerChannelShuffler needs both low/high power channels to do the lord's work. ";
    return ProcessResult::Break;
  }
  if (!configured_ && !getConfiguration(frames, inputs)) {
    CORVANE_LOG(LogLevel::Info) << "State changes not received correctly.";
    return ProcessResult::Break;
  }
  const Serialization::SignalFrame* a = ReadSignalFrame(frames[inputs[static_cast<std::size_t>(channelInput_[0])]]);
  const Serialization::SignalFrame* b = ReadSignalFrame(frames[inputs[static_cast<std::size_t>(channelInput_[1])]]);
  const Serialization::VariantArray* arrayA = FindJ5Array<float>(a, QuiralIds::kBasebandFloat);
  const Serialization::VariantArray* arrayB = FindJ5Array<float>(b, QuiralIds::kBasebandFloat);
  const gsl::span<const float> valuesA = FloatValues(arrayA);
  const gsl::span<const float> valuesB = FloatValues(arrayB);
  // A null frame also ends here, since it yields no array and thus no values; the later reads of
  // a's counter and timestamp depend on this throw.
  if (valuesA.empty() || valuesB.empty()) {
    throw FlowProcessError(kMissingArrays);
  }
  const auto shape = VectorSpan(arrayA->shape());
  if (shape.size() < 2) {
    throw FlowProcessError(kMissingArrays);
  }
  // The bin count comes from channel 0's shape alone; channel 1 is held to it by the length check
  // below. With a factor of 4, 128 bins pass and 130 throw.
  const std::size_t bins = shape[1];
  // A factor of 0 (none configured) skips the check.
  if (rangeDecimFactor_ > 0 && bins % static_cast<std::size_t>(rangeDecimFactor_) != 0) {
    throw FlowProcessError("Range decimation factor is not a factor of the number of bins");
  }
  if (valuesA.size() < 2 * bins || valuesB.size() < 2 * bins) {
    throw FlowProcessError(kMissingArrays);
  }
  const float scaleA = scale_[channelInput_[0]];
  const float scaleB = scale_[channelInput_[1]];
  merged_.resize(4 * bins);
  for (std::size_t j = 0; j < bins; ++j) {
    for (std::size_t k = 0; k < 2; ++k) {
      const float va = valuesA[k * bins + j];
      const float vb = valuesB[k * bins + j];
      merged_[j * 2 + k] = reverseNormalization_ ? std::round(va * scaleA * 1.16f) : va;
      merged_[2 * bins + j * 2 + k] = reverseNormalization_ ? std::round(vb * scaleB / 234.42f) : vb;
    }
  }
  const uint32_t counter = a->counter();
  const uint64_t timestamp = a->timestamp();
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrame<float>(fbb, {2, bins, 2}, counter, timestamp, QuiralIds::kRadarJ5,
                                   QuiralIds::kMinimalSamples, merged_);
  });
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE_WITH_ID(QuiralEmulationPowerChannelShuffler, QuiralEmulationPowerChannelShuffler::kTypeId,
                              "QuiralEmulationPowerChannelShuffler");

}  // namespace Halvex::Corvane
