#pragma once
// Ids of the J5 baseband frames that recordings and network sources produce
// and the radar processing nodes read; fixed numbers, not name hashes.
#include <cstdint>

namespace Halvex::Corvane {

constexpr uint32_t SIGNAL_SEMANTIC_RADAR_J5 = 1526011000;
// Float32 [2, bins]: the I row, then the Q row.
constexpr uint32_t ARRAY_SEMANTIC_BBIQ_FLOAT32 = 0x781ac48b;
// Float32 [2 channels, 36 bins, (I, Q)].
constexpr uint32_t ARRAY_SEMANTIC_BBIQ_XTMIN = 0x38c49c98;

}  // namespace Halvex::Corvane
