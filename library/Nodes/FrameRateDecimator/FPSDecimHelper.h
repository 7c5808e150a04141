#pragma once
// Parameters of the frame rate decimator, read only from sections of one
// range-Doppler category: the first known category met locks the helper.
#include <cstdint>

#include "Nodes/DSP/Parameter2DHelperBase.h"

namespace Halvex::Corvane {

class FPSDecimHelper : public Parameter2DHelperBase {
 public:
  static constexpr uint32_t kCategorySemanticKey = 0x1b00dd87;

  bool update(gsl::span<const uint8_t> bytes) override;
  bool hasValidConfig() const override;

  bool useOutputCounter = false;
  // Input frames per output frame.
  int32_t fpsDecimFactor = 0;
  int32_t windowType = 0;
  // Frames averaged at the start of each group: the window length.
  int32_t framesToDecimate = 0;
  float taperPercent = 0.0f;
  float gaussAlpha = 0.0f;
};

}  // namespace Halvex::Corvane
