/*
 * Reads the threshold table and the debug switch from the accepted sections, and reports whether
 * the table holds usable numbers.
 */
#include "Nodes/DSP/ThresholdParamHelper.h"

#include <algorithm>

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kDBVecKey = 1409029589;
constexpr uint32_t kRangeVecKey = Fnv1a("RangeVec");

// An empty vector yields false; {0, 5} yields true.
bool HasNonZero(const std::vector<float>& values) {
  return std::any_of(values.begin(), values.end(), [](float value) { return value != 0.0f; });
}

}  // namespace

bool ThresholdParamHelper::update(gsl::span<const uint8_t> bytes) {
  const bool accepted = ForEachAcceptedSection(bytes, kSemanticKey, [this](uint32_t, ParameterHelper::SectionRef section) {
    ParameterHelper::ReadScalar(section[ParameterHelper::kEnableDebugKey], enableDebug);
    ParameterHelper::ReadVector(section[kDBVecKey], dBVec);
    ParameterHelper::ReadVector(section[kRangeVecKey], rangeVec);
  });
  parameterBuffer = {};
  return accepted;
}

// Both vectors must pass, so even a single flat dB value needs a non-zero range beside it.
bool ThresholdParamHelper::hasValidConfig() const { return HasNonZero(dBVec) && HasNonZero(rangeVec); }

}  // namespace Halvex::Corvane
