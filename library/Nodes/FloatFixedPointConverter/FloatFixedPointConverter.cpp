/*
 * Rescales J5 baseband arrays between float and 32-bit or 16-bit integers, one frame per call.
 * SetParameters merges the given sections into the members, Process picks a conversion by the
 * stored type, and that conversion hands Convert a factory for its per-value rule. Convert checks
 * the input, fills a member buffer with the rule and writes the output frame. The scale and the
 * saturation limits are worked out once and then kept, so the parameters behind them must arrive
 * before the first converted frame; type, shift and the clamp flag are read again for each frame.
 */
#include "Nodes/FloatFixedPointConverter/FloatFixedPointConverter.h"

#include <algorithm>
#include <cmath>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SaturatingCast.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/File/RadarSemantics.h"

namespace Halvex::Corvane {
namespace {

// Each id names the output of one conversion and the input of its reverse, so a frame written by
// one node can be fed to another that converts it back.
constexpr uint32_t kBasebandInt32 = 0x1aa79bac;
constexpr uint32_t kBasebandInt16 = 0x96a24eb2;

constexpr uint32_t kConversionTypeKey = 0xfd81420d;
constexpr uint32_t kIterationsKey = 0xc165368d;
constexpr uint32_t kPulsesPerStepKey = 0x632bbf44;
constexpr uint32_t kScaleDivisorKey = 0x0f62a533;
constexpr uint32_t kShiftBitsKey = 0xace66853;
constexpr uint32_t kSaturationBitsKey = 0xc1b69036;
constexpr uint32_t kSaturateKey = 0x25294264;

// Shared by SetParameters and initialise, so a factor given as 0 and one never given are refused
// with the same text.
constexpr const char* kScaleFactorsZero =
    "FloatFixedPointConverter: Iterations, PulsesPerStep and ScaleDivisor must not be 0";

// Rounds half away from zero; values beyond 64 bits stop at its ends, NaN is 0.
int64_t RoundToInteger(float value) { return SaturatingCast<int64_t>(std::round(value)); }

// The low `bits` bits of `value`, sign-extended from the top one of them.
int16_t Wrap(int16_t value, int32_t bits) {
  // `bits` must be at least 1, since the sign bit is found by shifting by bits - 1. SaturationOf
  // ensures this by turning 0 into the full width and refusing negative widths.
  if (bits >= 16) {
    return value;
  }
  const uint32_t mask = (1u << bits) - 1;
  uint32_t low = static_cast<uint16_t>(value) & mask;
  // With 12 bits the mask is 0xFFF: 2048 is 0x800, its top bit is set, and filling the bits above
  // gives -2048. 2047 has that bit clear and stays as it is.
  if ((low & (1u << (bits - 1))) != 0) {
    low |= ~mask;
  }
  return static_cast<int16_t>(static_cast<int32_t>(low));
}

// Keeps the count within 0 to 31, where shifting a 32-bit value is defined: 33 acts as 1 and -1 as
// 31.
int32_t ShiftCount(int32_t shift) { return shift & 31; }

}  // namespace

void FloatFixedPointConverter::BuildUp() { CORVANE_LOG(LogLevel::Info) << "buildup FloatFixedPointConverter"; }

// Calls accumulate: a key found in none of the listed sections keeps its earlier value. Conversion
// type and bit width are not checked here; a bad one is refused when a frame is processed.
void FloatFixedPointConverter::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                             gsl::span<const ParameterSection> sections) {
  // Read into copies, so that a refused configuration leaves the node as it was.
  int32_t conversionType = conversionType_;
  int32_t iterations = iterations_;
  int32_t pulsesPerStep = pulsesPerStep_;
  float scaleDivisor = scaleDivisor_;
  int32_t shift = shift_;
  int32_t saturationBits = saturationBits_;
  int32_t saturate = saturate_;
  bool iterationsGiven = false;
  bool pulsesPerStepGiven = false;
  bool scaleDivisorGiven = false;
  // Later sections override earlier ones (the chip's section usually comes along).
  for (const ParameterSection& entry : sections) {
    const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    ParameterHelper::ReadScalar(section[kConversionTypeKey], conversionType);
    // `|=` runs the read for each section even when the flag is already set. A short-circuiting
    // `||` would skip it and lose the later section's override.
    iterationsGiven |= ParameterHelper::ReadScalar(section[kIterationsKey], iterations);
    pulsesPerStepGiven |= ParameterHelper::ReadScalar(section[kPulsesPerStepKey], pulsesPerStep);
    scaleDivisorGiven |= ParameterHelper::ReadScalar(section[kScaleDivisorKey], scaleDivisor);
    ParameterHelper::ReadScalar(section[kShiftBitsKey], shift);
    ParameterHelper::ReadScalar(section[kSaturationBitsKey], saturationBits);
    ParameterHelper::ReadScalar(section[kSaturateKey], saturate);
  }
  // The three may arrive in separate calls, so only a value given as 0 is
  // refused here; initialise refuses those never given.
  if ((iterationsGiven && iterations == 0) || (pulsesPerStepGiven && pulsesPerStep == 0) ||
      (scaleDivisorGiven && scaleDivisor == 0.0f)) {
    // The values tested are those left after the last section, so a 0 in one section passes if a
    // later section replaces it.
    throw FlowConfigurationError(kScaleFactorsZero);
  }
  conversionType_ = conversionType;
  iterations_ = iterations;
  pulsesPerStep_ = pulsesPerStep;
  scaleDivisor_ = scaleDivisor;
  shift_ = shift;
  saturationBits_ = saturationBits;
  saturate_ = saturate;
}

ProcessResult FloatFixedPointConverter::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                                SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  // Only the first input is converted. An empty slot gets past this point and is refused by the
  // input check in Convert.
  const auto* input = ReadSignalFrame(frames[inputs[0]]);
  switch (conversionType_) {
    case None:
      throw FlowProcessError("no conversion type selected");
    case FloatToInt32:
      convertFloatToInt32(input, frames[output]);
      break;
    case FloatToInt16:
      convertFloatToInt16(input, frames[output]);
      break;
    case Int32ToFloat:
      convertInt32ToFloat(input, frames[output]);
      break;
    case Int16ToFloat:
      convertInt16ToFloat(input, frames[output]);
      break;
    // The type is stored as a plain integer straight from the parameters, so numbers outside the
    // enum, such as 7 or -1, end up here.
    default:
      throw FlowConfigurationError("No valid conversion selected for floatfixedpointconverter node");
  }
  return ProcessResult::Continue;
}

void FloatFixedPointConverter::initialise() {
  if (iterations_ == 0 || pulsesPerStep_ == 0 || scaleDivisor_ == 0.0f) {
    throw FlowConfigurationError(kScaleFactorsZero);
  }
  // Multiplied as floats, so large settings cannot overflow an integer. PulsesPerStep 5,
  // Iterations 16 and ScaleDivisor 1 give 1 / 81920.
  scale_ = (1.0f / (static_cast<float>(pulsesPerStep_) * (static_cast<float>(iterations_) * 1024.0f))) *
           (1.0f / scaleDivisor_);
  // Set last: if the check above throws, the next frame tries again, by which time the factors may
  // have been given.
  initialised_ = true;
}

const FloatFixedPointConverter::Saturation& FloatFixedPointConverter::SaturationOf(Saturation& saturation,
                                                                                   int32_t fullWidth,
                                                                                   const char* outOfRange) {
  if (!saturation.ready) {
    const int32_t bits = saturationBits_ == 0 ? fullWidth : saturationBits_;
    // Throws before `ready` is set, so a bad width is refused again on each frame until it is
    // corrected.
    if (bits < 0 || bits > fullWidth) {
      throw FlowProcessError(outOfRange);
    }
    // Computed in 64 bits because 32 bits give a half of 2147483648, one more than int32_t holds;
    // both resulting limits fit again. For 12 bits the half is 2048 and the limits are -2048 and
    // 2047.
    const int64_t half = int64_t{1} << (bits - 1);
    saturation = {true, bits, static_cast<int32_t>(-half), static_cast<int32_t>(half - 1)};
  }
  return saturation;
}

// The checks, the scale and the rule all come before WriteSignalFrame, so a refused frame or
// setting leaves the output unwritten.
template <typename In, typename Out, typename MakeRule>
void FloatFixedPointConverter::Convert(const Serialization::SignalFrame* input, SignalFrame& output,
                                       uint32_t inputArray, const char* missingInput, uint32_t outputArray,
                                       std::vector<Out>& converted, MakeRule makeRule) {
  const auto [shape, data] = GetSignalHelper<In>(input, SIGNAL_SEMANTIC_RADAR_J5, inputArray);
  const auto values = VectorSpan(data);
  // The order of the tests matters: the shape is read only once it is known to exist and to have
  // two dimensions. Shape {2, 3} needs six values, so an array of four is refused instead of being
  // read past its end.
  if (values.empty() || shape == nullptr || shape->size() < 2 || values.size() < 2 * std::size_t{shape->Get(1)}) {
    throw FlowProcessError(missingInput);
  }
  const std::size_t bins = shape->Get(1);
  // Comes after the input check, so a frame without usable input does not fix the scale, and
  // before makeRule, whose rules copy scale_.
  if (!initialised_) {
    initialise();
  }
  const auto rule = makeRule();
  // Sized by the first frame; a wider frame later grows it instead of overrunning it.
  if (converted.size() < 2 * bins) {
    converted.resize(2 * bins);
  }
  for (std::size_t i = 0; i < 2 * bins; ++i) {
    converted[i] = rule(values[i]);
  }
  // Counter and timestamp are taken over from the input, so the result can still be matched to the
  // frame it came from.
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrameMultiArray(fbb, input->counter(), input->timestamp(), 0, SIGNAL_SEMANTIC_RADAR_J5,
                                      ArrayEntry<Out>{outputArray, {2, bins}, converted});
  });
}

// Neither the shift nor the clamp flag has a say here: 32-bit output is never shifted and always
// clamped.
void FloatFixedPointConverter::convertFloatToInt32(const Serialization::SignalFrame* input, SignalFrame& output) {
  constexpr const char* kMissing =
      "FloatFixedPointConverter expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32.";
  Convert<float>(input, output, ARRAY_SEMANTIC_BBIQ_FLOAT32, kMissing, kBasebandInt32, int32Output_, [this] {
    const Saturation limits =
        SaturationOf(int32Saturation_, 32, "FloatFixedPointConverter expected output_saturation_bits [0,32]");
    const float scale = scale_;
    return [limits, scale](float x) {
      // Clamped in 64 bits: a value beyond the 32-bit range saturates instead of wrapping.
      return static_cast<int32_t>(std::clamp<int64_t>(RoundToInteger(x / scale), limits.low, limits.high));
    };
  });
}

void FloatFixedPointConverter::convertFloatToInt16(const Serialization::SignalFrame* input, SignalFrame& output) {
  constexpr const char* kMissing =
      "FloatFixedPointConverter expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32.";
  Convert<float>(input, output, ARRAY_SEMANTIC_BBIQ_FLOAT32, kMissing, kBasebandInt16, int16Output_, [this] {
    const Saturation limits =
        SaturationOf(int16Saturation_, 16, "FloatFixedPointConverter expected output_saturation_bits [0,16]");
    const float scale = scale_;
    const int32_t shift = ShiftCount(shift_);
    // Any nonzero setting clamps, and the member starts at 1, so wrapping has to be asked for with
    // an explicit 0.
    const bool clamp = saturate_ != 0;
    return [limits, scale, shift, clamp](float x) {
      const int64_t rounded = RoundToInteger(x / scale);
      if (clamp) {
        // Clamped before narrowing: 40000 becomes 32767, not a wrapped value.
        return static_cast<int16_t>(std::clamp<int64_t>(rounded >> shift, limits.low, limits.high));
      }
      // The wrapping path keeps the low 32 bits, shifts, and then narrows to 16 bits and to the
      // set width. 8192 with shift 2 becomes 2048, which wraps to -2048 at 12 bits.
      const int32_t shifted = static_cast<int32_t>(static_cast<uint32_t>(rounded)) >> shift;
      return Wrap(static_cast<int16_t>(shifted), limits.bits);
    };
  });
}

void FloatFixedPointConverter::convertInt32ToFloat(const Serialization::SignalFrame* input, SignalFrame& output) {
  constexpr const char* kMissing =
      "FloatFixedPointConverter expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_INT32.";
  Convert<int32_t>(input, output, kBasebandInt32, kMissing, ARRAY_SEMANTIC_BBIQ_FLOAT32, floatOutput_, [this] {
    const float scale = scale_;
    // A float holds 24 significant bits, so integers beyond 16777216 in magnitude may be rounded
    // here.
    return [scale](int32_t x) { return static_cast<float>(x) * scale; };
  });
}

void FloatFixedPointConverter::convertInt16ToFloat(const Serialization::SignalFrame* input, SignalFrame& output) {
  constexpr const char* kMissing =
      "FloatFixedPointConverter expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_INT16.";
  Convert<int16_t>(input, output, kBasebandInt16, kMissing, ARRAY_SEMANTIC_BBIQ_FLOAT32, floatOutput_, [this] {
    const float scale = scale_;
    // Undoes the right shift of the 16-bit form by multiplying with a power of two: with shift 4,
    // 2560 stands for 40960 steps. The bits dropped by the shift do not come back.
    const auto stepsPerValue = static_cast<float>(1u << ShiftCount(shift_));
    return [scale, stepsPerValue](int16_t x) { return static_cast<float>(x) * scale * stepsPerValue; };
  });
}

CORVANE_REGISTER_NODE(FloatFixedPointConverter, "FloatFixedPointConverter");

}  // namespace Halvex::Corvane
