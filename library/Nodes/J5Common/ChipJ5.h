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

// The chip settings: keys of the node's parameters and of the settings rows.
constexpr uint32_t kCenterFreqKey = Fnv1a("CenterFreq");
constexpr uint32_t kTxPowerKey = Fnv1a("TXPower");
constexpr uint32_t kPrfDivisorKey = Fnv1a("PRFDivisor");
constexpr uint32_t kDacRangeKey = Fnv1a("DACRange");
constexpr uint32_t kFrameAreaKey = Fnv1a("FrameArea");
constexpr uint32_t kFpsKey = Fnv1a("FPS");
constexpr uint32_t kIterationsKey = Fnv1a("Iterations");
constexpr uint32_t kPulsesPerStepKey = Fnv1a("PulsesPerStep");
constexpr uint32_t kDownConversionKey = Fnv1a("DownConversion");
constexpr uint32_t kBytesPerCounterKey = Fnv1a("BytesPerCounter");

}  // namespace Halvex::Corvane
