#pragma once
// The J9 RF frame: signal SIGNAL_SEMANTIC_RADAR_J9 with the RF samples
// (Float32 [receive channels, range-bin samples]) and the UInt32 masks of
// the active transmit and receive channels.
#include <cstddef>
#include <cstdint>

#include "Core/Hash.h"
#include "Nodes/DSP/BasebandArray.h"

namespace Halvex::Corvane {

constexpr uint32_t ARRAY_SEMANTIC_RF_FLOAT32 = Fnv1a("rf_float32");

// The chip has at most two transmit and two receive channels.
constexpr std::size_t MAX_J9_TX_CHANNELS = 2;
constexpr std::size_t MAX_J9_RX_CHANNELS = 2;

}  // namespace Halvex::Corvane
