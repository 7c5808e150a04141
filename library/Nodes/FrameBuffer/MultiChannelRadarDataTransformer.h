#pragma once
// Wraps a single-channel J5 baseband frame into the multi-channel layout of
// the J9 chain: one channel of I/Q data with one active transmit and one
// active receive channel.
#include <cstdint>

#include "Core/FlowNode.h"

namespace Halvex::Corvane {

class MultiChannelRadarDataTransformer : public FlowNode {
 public:
  explicit MultiChannelRadarDataTransformer(uint32_t nodeId) : FlowNode(nodeId) {}

  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
};

}  // namespace Halvex::Corvane
