#pragma once
// The frames of the two-dimensional thresholding node: one per range bin,
// holding the crossings of that bin as rows of [range bin, centred Doppler
// index, power, noise power] (kCrossingRowLength floats), strongest first.
#include <cstdint>

#include "Nodes/DSP/DetectionSemantics.h"

namespace Halvex::Corvane {

// The same number as the node's type id.
constexpr uint32_t SIGNAL_SEMANTIC_THRESHOLDING2D = 3531799654;
constexpr uint32_t ARRAY_SEMANTIC_THRESHOLDING_LIST = 3688246365;

}  // namespace Halvex::Corvane
