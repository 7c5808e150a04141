#include "Nodes/RangeDecimation/RangeDecimation.h"

#include <algorithm>
#include <cmath>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Core/ParameterHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kDecimFactorKey = Fnv1a("DecimFactor");
constexpr uint32_t kCoeffsVecKey = Fnv1a("CoeffsVec");
constexpr uint32_t kBinsToCombineKey = 0xd0b9cf2c;

constexpr const char* kMissingArrayText =
    "PNCORR expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h";
constexpr const char* kTooManyCoefficientsText =
    "Number of range decimation filter coefficients too big in rangedecimation node";

}  // namespace

// Sections are read in order, so a value given again in a later section replaces the earlier one.
// Nothing here repeats the set-up: buffer size and outgoing geometry stay as the first usable
// frame fixed them.
void RangeDecimationBase::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                        gsl::span<const ParameterSection> sections) {
  for (const ParameterSection& entry : sections) {
    const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    ParameterHelper::ReadScalar(section[kDecimFactorKey], decimationFactor_);
    ReadSection(section);
  }
}

void RangeDecimationBase::initialise(uint32_t rangeBinCount) {
  CORVANE_LOG(LogLevel::Debug3) << "initialising rangeDecimation node " << id;
  if (decimationFactor_ <= 1) {
    CORVANE_LOG(LogLevel::Warning) << "RangeDecimationFactor < 2 in rangeDecim node, this node not needed or not "
                                      "configured";
  }
  // Must come before the division, because it throws for a factor below 1, the default 0 included.
  // With 17 bins and factor 4 the division gives 4 output bins, and a bin length of 0.05 becomes
  // 0.2.
  PrepareDecimation(rangeBinCount);
  // Both preparations refuse factors below 1.
  const auto factor = static_cast<uint32_t>(decimationFactor_);
  outputBins_ = rangeBinCount / factor;
  outputGeometry_.valid = true;
  outputGeometry_.numberOfBins = static_cast<int32_t>(outputBins_);
  outputGeometry_.rangeOffset = inputGeometry_.rangeOffset;
  outputGeometry_.binLength = static_cast<float>(factor) * inputGeometry_.binLength;
  outputGeometry_.decimationFactor = decimationFactor_;
  outputValues_.assign(2 * static_cast<std::size_t>(outputBins_), 0.0f);
  // Set last, so a set-up that throws leaves the node unprepared and the next frame tries again.
  initialised_ = true;
}

ProcessResult RangeDecimationBase::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                           SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  SignalFrame& input = frames[inputs[0]];
  if (!initialised_) {
    inputGeometry_ = ReadFrameConfig(GetStateChanges(ReadSignalFrame(input)));
    if (!inputGeometry_.valid) {
      return ProcessResult::Break;
    }
    initialise(CheckJ5BinCount(inputGeometry_));
  }
  const FloatArrayView array =
      FindFloatArray(input, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32, kMissingArrayText);
  // Done before the factor 1 shortcut, so a frame that does not fit the geometry is refused rather
  // than copied through.
  const uint32_t bins = CheckJ5Rows(array, inputGeometry_);
  if (decimationFactor_ == 1) {
    frames[output].CopyFrom(input.GetBuffer());
    return ProcessResult::Continue;
  }
  DecimateRow(array.values.data(), outputValues_.data());
  DecimateRow(array.values.data() + bins, outputValues_.data() + outputBins_);
  WriteJ5Baseband(frames[output], *array.frame, outputValues_, outputBins_, outputGeometry_, stateChangesWritten_);
  return ProcessResult::Continue;
}

RangeDecimation::RangeDecimation(uint32_t nodeId, const FlowNodeConfiguration<kRangeDecimationTypeId>& configuration)
    : RangeDecimationBase(nodeId, configuration.DecimFactor), configuration_(configuration) {
  if (configuration_.coefficientCount > configuration_.coefficients.size()) {
    throw FlowConfigurationError(kTooManyCoefficientsText);
  }
}

void RangeDecimation::ReadSection(ParameterHelper::SectionRef section) {
  const auto coefficients = ParameterHelper::GetArray<float>(section[kCoeffsVecKey]);
  if (coefficients.empty()) {
    return;
  }
  if (coefficients.size() > configuration_.coefficients.size()) {
    throw FlowConfigurationError(kTooManyCoefficientsText);
  }
  // A shorter list leaves old values behind it in the array; they are ignored because only the
  // first coefficientCount values count.
  std::copy(coefficients.begin(), coefficients.end(), configuration_.coefficients.begin());
  configuration_.coefficientCount = coefficients.size();
}

void RangeDecimation::PrepareDecimation(uint32_t bins) {
  if (decimationFactor_ < 1) {
    throw FlowConfigurationError("DecimFactor must be at least 1 in rangedecimation node");
  }
  if (configuration_.coefficientCount == 0) {
    throw FlowConfigurationError("No range decimation filter coefficients in rangedecimation node");
  }
  if (configuration_.coefficientCount > Algorithms::convolutionDecimationFilter::kMaxCoefficients) {
    throw FlowConfigurationError(kTooManyCoefficientsText);
  }
  filter_ =
      Algorithms::convolutionDecimationFilter(static_cast<uint32_t>(decimationFactor_), bins,
                                              configuration_.coefficients.data(), configuration_.coefficientCount);
}

void RangeDecimation::DecimateRow(const float* in, float* out) { filter_.filterAndDecimate(in, out); }

void RangeDecimationBasic::ReadSection(ParameterHelper::SectionRef section) {
  ParameterHelper::ReadScalar(section[kBinsToCombineKey], binsToCombine_);
}

void RangeDecimationBasic::PrepareDecimation(uint32_t bins) {
  if (binsToCombine_ == 0) {
    throw FlowProcessError("number of bins to combine cant be zero");
  }
  if (binsToCombine_ < 0) {
    throw FlowProcessError("number of bins to combine cant be negative");
  }
  // The three checks together give 1 <= K <= D, so both casts below keep their values and no block
  // reads into the next one. The untouched defaults, factor 0 and one bin, fail here because 0 <
  // 1.
  if (decimationFactor_ < binsToCombine_) {
    throw FlowProcessError("number of bins to combine must be <= DecimFactor");
  }
  factor_ = static_cast<uint32_t>(decimationFactor_);
  combined_ = static_cast<uint32_t>(binsToCombine_);
  inputBins_ = bins;
}

void RangeDecimationBasic::decimate(const float* in, float* out, uint32_t n) const {
  // Summing K uncorrelated values of equal variance multiplies the variance by K, so dividing by
  // the root keeps the noise level. For D = 4, K = 2 and 14 bins holding 1, 2, 3, …, three outputs
  // result, the first (1 + 2) / 1.414 = 2.121; bins 12 and 13 go unused.
  const float norm = std::sqrt(static_cast<float>(combined_));
  for (uint32_t j = 0; j < n / factor_; ++j) {
    float sum = 0.0f;
    for (uint32_t k = 0; k < combined_; ++k) {
      sum += in[j * factor_ + k];
    }
    out[j] = sum / norm;
  }
}

void RangeDecimationBasic::DecimateRow(const float* in, float* out) { decimate(in, out, inputBins_); }

// The caller owns the returned node and must delete it.
template <>
FlowNode* CreateNodeByTypeId<kRangeDecimationTypeId>(
    uint32_t nodeId, const FlowNodeConfiguration<kRangeDecimationTypeId>& configuration) {
  return new RangeDecimation(nodeId, configuration);
}

CORVANE_REGISTER_NODE(RangeDecimation, "rangeDecimation");
CORVANE_REGISTER_NODE(RangeDecimationBasic, "rangeDecimationBasic");

}  // namespace Halvex::Corvane
