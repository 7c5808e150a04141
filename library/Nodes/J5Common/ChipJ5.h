#pragma once
// The section "ChipJ5" of J5 chip settings and identity, in parameter
// buffers, node messages and frame state changes, and the chip-info message.
#include <cstdint>

#include "Core/Hash.h"

namespace Halvex::Corvane {

// A fixed key (also found under the hash of "ChipJ5").
constexpr uint32_t kChipJ5Section = 480405427;
constexpr uint32_t kChipInfoSemantic = 553006881;
constexpr uint32_t kSampleIdKey = Fnv1a("SampleID");

}  // namespace Halvex::Corvane
