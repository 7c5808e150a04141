#pragma once
#include <cstdint>

#include <gsl/span>

#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane {

// More frame slots than any flow needs; a larger count is a damaged file.
constexpr uint32_t kMaxFrameSlots = 65536;

// The root of `bytes` once they have proven to be a linear flow the runner
// can run safely: a well-formed buffer with 1 to kMaxFrameSlots frame slots, unique
// node ids, frame slots and partitions inside the flow. Throws
// FlowLoadError otherwise.
const Serialization::LinearFlow* VerifiedLinearFlow(gsl::span<const uint8_t> bytes);

}  // namespace Halvex::Corvane
