#pragma once
// The normalised weights with which the frame rate decimator averages the
// frames of a group.
#include <cstddef>
#include <cstdint>

#include "Core/FixedList.h"

namespace Halvex::Corvane {

constexpr std::size_t kMaxFrameRateWindowSize = 265;

using FrameRateWindow = FixedList<float, kMaxFrameRateWindowSize>;

enum FrameRateWindowType : uint8_t {
  Rectangular = 0,
  TaperedCosine = 2,
  Gaussian = 3,
};

// Fills `window` with `length` (1 to kMaxFrameRateWindowSize) weights that
// sum to 1. The tapered cosine is flat over `taperPercent` (0 to 100) of
// each half; `gaussAlpha` sets the width of the Gaussian. An unknown type or
// a taper outside 0 to 100 throws FlowConfigurationError.
void FillFrameRateWindow(FrameRateWindow& window, std::size_t length, uint8_t type, float taperPercent,
                         float gaussAlpha);

}  // namespace Halvex::Corvane
