#pragma once
// Warns when the frame counters of a stream stop advancing by a constant
// step, and can end the run on such a frame drop. Frames pass unchanged.
#include <cstdint>

#include "Core/FlowNode.h"

namespace Halvex::Corvane {

class CheckSequenceNumber : public FlowNode {
 public:
  explicit CheckSequenceNumber(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  std::size_t RequiredInputs() const override { return 1; }

 private:
  enum class State : int32_t { NoFrame = 0, OneFrame = 1, StepKnown = 2 };

  // True when the counter breaks the sequence.
  bool Check(uint32_t sequence);

  State state_ = State::NoFrame;
  uint32_t previous_ = 0;
  uint32_t step_ = 0;
  bool failOnDrop_ = false;
};

}  // namespace Halvex::Corvane
