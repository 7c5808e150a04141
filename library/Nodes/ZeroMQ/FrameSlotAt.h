#pragma once
#include <cstdint>

#include "Core/Errors.h"
#include "Core/SignalFrameSlot.h"

namespace Halvex::Corvane {

// The slot at `index`; a flow that names a slot outside its frame array is
// broken and stops with FlowProcessError instead of reading past the array.
inline SignalFrame& FrameSlotAt(SignalFrameSpan frames, uint32_t index) {
  if (index >= frames.size()) {
    throw FlowProcessError("Frame slot index out of range");
  }
  return frames[index];
}

}  // namespace Halvex::Corvane
