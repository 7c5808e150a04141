#pragma once
#include <cstdint>

#include <gsl/span>

#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane {

// The root of `bytes` once they have proven to be a linear flow the runner
// can run safely: a well-formed buffer with at least one frame slot, unique
// node ids, frame slots and partitions inside the flow. Throws
// FlowLoadError otherwise.
const Serialization::LinearFlow* VerifiedLinearFlow(gsl::span<const uint8_t> bytes);

}  // namespace Halvex::Corvane
