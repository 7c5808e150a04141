/*
 * Checks what the J9 nodes rely on before they touch a frame: the slot index, the presence of a
 * channel mask, and an RF shape that the data can back. A check that fails here throws
 * FlowProcessError.
 */
#include "Nodes/J9/J9RfRows.h"

#include "Core/Errors.h"
#include "Nodes/J9/J9Semantics.h"

namespace Halvex::Corvane {

J9RfRows FindRfRows(SignalFrame& slot) {
  const FloatArrayView array =
      FindFloatArray(slot, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RF_FLOAT32, kMissingRfText);
  if (array.shape.size() < 2) {
    throw FlowProcessError("bad float data");
  }
  J9RfRows rf;
  rf.frame = array.frame;
  rf.data = array.values.data();
  // A shape of [2, 3, 4] with 24 values gives 2 rows of 3 columns: 2 × 3 = 6 passes the check
  // below, and the rows reach only the first 6 values.
  rf.rows = array.shape[0];
  rf.columns = array.shape[1];
  // A further dimension of 0 leaves no values for the rows.
  if (rf.rows * rf.columns > array.values.size()) {
    throw FlowProcessError("bad float data");
  }
  return rf;
}

uint32_t RequireChannelMask(const Serialization::SignalFrame* frame, uint32_t array, const char* missingText) {
  const auto mask = ReadChannelMask(frame, array);
  if (!mask) {
    throw FlowProcessError(missingText);
  }
  return *mask;
}

SignalFrame& FrameSlot(SignalFrameSpan frames, SignalFrameIndex index) {
  if (index >= frames.size()) {
    throw FlowProcessError("frame slot out of range");
  }
  return frames[index];
}

}  // namespace Halvex::Corvane
