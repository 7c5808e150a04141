#pragma once
// Settings of one noise-map controller. The noise-map node reads only the
// freeze switch; the other values belong to the tracking nodes.
#include <cstdint>
#include <vector>

#include "Nodes/DSP/Parameter2DHelperBase.h"

namespace Halvex::Corvane {

class NoiseMapControllerHelper : public Parameter2DHelperBase {
 public:
  static constexpr uint32_t kSemanticKey = 1501760625;

  using Parameter2DHelperBase::Parameter2DHelperBase;

  bool update(gsl::span<const uint8_t> bytes) override;
  bool hasValidConfig() const override { return HasKnownSemantic(); }

  bool controllerFlag = false;
  bool enableFreeze = true;
  int32_t maxRangeIntervals = 0;
  int32_t controllerInt = 0;
  // Filled by its users, never by update.
  std::vector<float> controllerVector;
  float controllerFloat = 0.0f;
};

}  // namespace Halvex::Corvane
