#pragma once
// Sleeps a fixed time in every cycle, optionally forwarding one input frame,
// then lets the flow go on ("Continue") or stops the pass ("Break"). The
// sleep holds the flow's thread and cannot be cancelled.
#include <cstdint>

#include "Core/FlowNode.h"

namespace Halvex::Corvane {

class Wait : public FlowNode {
 public:
  explicit Wait(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  // The result of every Process, from the mode "Continue" or "Break".
  ProcessResult result_ = ProcessResult::Break;
  uint32_t waitMilliseconds_ = 1000;
};

}  // namespace Halvex::Corvane
