#pragma once
// The range-dependent threshold table (breakpoint ranges and their dB
// values) and the debug switch of the thresholding.
#include <vector>

#include "Nodes/DSP/Parameter2DHelperBase.h"

namespace Halvex::Corvane {

class ThresholdParamHelper : public Parameter2DHelperBase {
 public:
  static constexpr uint32_t kSemanticKey = 4094870977;

  using Parameter2DHelperBase::Parameter2DHelperBase;

  bool update(gsl::span<const uint8_t> bytes) override;
  // A table needs a non-zero dB value and a non-zero range (NaN counts as non-zero).
  bool hasValidConfig() const override;

  std::vector<float> dBVec;
  std::vector<float> rangeVec;
  bool enableDebug = false;
};

}  // namespace Halvex::Corvane
