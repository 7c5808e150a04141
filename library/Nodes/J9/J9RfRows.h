#pragma once
// The RF samples of a J9 RF frame as rows, one per receive channel, found in
// a frame slot and checked against the data before a node touches them, and
// the channel masks that travel with them.
#include <cstddef>
#include <cstdint>

#include "Core/Schema.h"
#include "Core/SignalFrameSlot.h"

namespace Halvex::Corvane {

// What the frame utilities raise for a frame without a usable RF array or mask.
constexpr const char* kMissingRfText =
    "FSB expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RF_FLOAT32 see Semantics";
constexpr const char* kMissingTxMaskText =
    "FSB expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RADAR_TX_MASK see Semantics";
constexpr const char* kMissingRxMaskText =
    "FSB expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RADAR_RX_MASK see Semantics";

struct J9RfRows {
  const Serialization::SignalFrame* frame = nullptr;
  float* data = nullptr;  // rows × columns values, writable for in-place nodes
  std::size_t rows = 0;
  std::size_t columns = 0;
};

// ARRAY_SEMANTIC_RF_FLOAT32 of the slot's frame, rows = shape[0] and columns
// = shape[1]. Absent, or without data: FlowProcessError kMissingRfText;
// another element type: "Semantic has bad datatype."; a shape of fewer than
// two dimensions or promising more values than the data holds:
// FlowProcessError "bad float data".
J9RfRows FindRfRows(SignalFrame& slot);

// The bits of a channel mask (ReadChannelMask: UInt32, or Bool bytes) that
// must be there: absent or empty, FlowProcessError `missingText`.
uint32_t RequireChannelMask(const Serialization::SignalFrame* frame, uint32_t array, const char* missingText);

// Slot `index` of the flow's frames; an index past them is FlowProcessError.
SignalFrame& FrameSlot(SignalFrameSpan frames, SignalFrameIndex index);

}  // namespace Halvex::Corvane
