#pragma once
// The frames of the frame-storage buffer, read by the range-Doppler nodes:
// signal "fsb" with the range bin [bin, bins] (Int32 [1, 2]) and the bin's
// slow-time series (Float32 [2, L], the L I values oldest first, then Q).
#include <cstdint>

namespace Halvex::Corvane {

constexpr uint32_t SIGNAL_SEMANTIC_FSB = 0xd4d5ad74;
constexpr uint32_t ARRAY_SEMANTIC_RANGEBIN_INT32 = 0x760084cc;

}  // namespace Halvex::Corvane
