#pragma once
// Remote methods of the J9 target and simulator.
#include <cstdint>

namespace HXRPCMethod {

constexpr uint32_t LoadFlow = 0x48e24e84;            // replies Serialization::Bool
constexpr uint32_t SetParameter = 0x13d484de;        // replies Serialization::Void
constexpr uint32_t StreamSignalFrames = 0x2f6775df;  // replies one Serialization::SignalFrame each

}  // namespace HXRPCMethod
