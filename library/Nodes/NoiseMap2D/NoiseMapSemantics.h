#pragma once
// The frames of the noise-map node: one map row per range-Doppler row, and
// optionally the whole map with the noise floor at the last range bin.
#include <cstdint>

namespace Halvex::Corvane {

constexpr uint32_t SIGNAL_SEMANTIC_NOISEMAP = 0x29d5606d;
constexpr uint32_t ARRAY_SEMANTIC_NOISEMAP_DATA = 0x217e9ded;
constexpr uint32_t ARRAY_SEMANTIC_NOISEMAP_INITIALISED = 0x6595d967;
constexpr uint32_t ARRAY_SEMANTIC_NOISEMAP_DOPPLERIDX = 0x91008961;
constexpr uint32_t ARRAY_SEMANTIC_NOISEMAP_NOISEFLOOR = 0x35a82466;
constexpr uint32_t ARRAY_SEMANTIC_NOISEMAP_2D = 0xbf80423e;

}  // namespace Halvex::Corvane
