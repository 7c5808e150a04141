#pragma once
// The frames of the two-dimensional thresholding node: one per range bin,
// holding the crossings of that bin as rows of [range bin, centred Doppler
// index, power, noise power], strongest first; cluster frames carry the same
// rows for a whole map.
#include <cstdint>

namespace Halvex::Corvane {

// The same number as the node's type id.
constexpr uint32_t SIGNAL_SEMANTIC_THRESHOLDING2D = 3531799654;
constexpr uint32_t ARRAY_SEMANTIC_THRESHOLDING_LIST = 3688246365;
// Floats per crossing row.
constexpr uint32_t kCrossingRowLength = 4;
// The crossings of a whole map that "cluster2D" writes beside its clusters.
constexpr uint32_t ARRAY_SEMANTIC_THRESHOLDING_PD0 = 1189652731;
constexpr uint32_t ARRAY_SEMANTIC_THRESHOLDING_PD1 = 1172875112;

}  // namespace Halvex::Corvane
