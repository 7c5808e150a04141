#pragma once
// Finding a node's input by semantic in a frame written by another node:
// by binary search and then, since a writer may store its signals or arrays
// in its own order, by a linear scan.
#include <cstdint>

#include "Core/Schema.h"

namespace Halvex::Corvane::SignalLookup {

// The signal with `semantic` among the frame's signals, or null.
const Serialization::Signal* FindSignal(const Serialization::SignalFrame* frame, uint32_t semantic);

// The value of the array with `semantic` in `signal`, or null.
const Serialization::VariantArray* FindArray(const Serialization::Signal* signal, uint32_t semantic);

}  // namespace Halvex::Corvane::SignalLookup
