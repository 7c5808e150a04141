#pragma once
// The frames of the range-Doppler node: one power (or complex) row per range
// bin in transform order, and optionally the whole map with Doppler-centred
// rows (bins N/2..N-1 first, then 0..N/2-1).
#include <cstdint>

namespace Halvex::Corvane {

constexpr uint32_t SIGNAL_SEMANTIC_RANGEDOPPLER = 0xc48f65b2;
constexpr uint32_t ARRAY_SEMANTIC_RD_POWER = 684313464;
constexpr uint32_t ARRAY_SEMANTIC_RD_COMPLEX = 1787105695;
constexpr uint32_t ARRAY_SEMANTIC_RD_POWER_2D = 449971251;
constexpr uint32_t ARRAY_SEMANTIC_RD_COMPLEX_2D = 2021447908;
// UInt32 [1]: the id of the node that wrote a whole map.
constexpr uint32_t ARRAY_SEMANTIC_NODELET_ID = 118236533;

}  // namespace Halvex::Corvane
