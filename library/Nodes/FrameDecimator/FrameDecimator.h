#pragma once
// Passes the frame at DecimationIndex of every period of DecimationFactor
// frames and suppresses the others; the period restarts with every
// parameter call.
#include <cstdint>

#include "Core/FlowNode.h"

namespace Halvex::Corvane {

class FrameDecimator : public FlowNode {
 public:
  explicit FrameDecimator(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  std::size_t RequiredInputs() const override { return 1; }

 private:
  uint64_t counter_ = 0;
  // Compared unsigned: a negative index never matches, a factor of 0 or
  // below never wraps the counter.
  int64_t decimationIndex_ = 0;
  int64_t decimationFactor_ = 1;
};

}  // namespace Halvex::Corvane
