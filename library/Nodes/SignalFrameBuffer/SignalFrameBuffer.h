#pragma once
// Pre-trigger recorder at the head of a looping partition. While not enabled
// it keeps the most recent frames (by count or by time span) and ends every
// pass, so the nodes behind it see nothing. An enabling node message makes it
// replay the kept frames one per pass, oldest first, then pass the live
// frames one cycle late for the enabled period, end the subgraph and go back
// to buffering. After a replay of more than one frame it publishes the
// replay's duration as a node message.
#include <chrono>
#include <cstdint>
#include <memory>

#include "Core/FlowNode.h"
#include "Nodes/SignalFrameBuffer/Buffer.h"

namespace Halvex::Corvane {

class SignalFrameBuffer : public FlowNode {
 public:
  explicit SignalFrameBuffer(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  std::size_t RequiredInputs() const override { return 1; }

 private:
  void Enable(gsl::span<const uint8_t> message);
  void publishFlushTime();

  std::unique_ptr<SignalFrameBuffering::Buffer> strategy_;
  // Start of the enabled period, for the time policy.
  uint64_t reference_ = 0;
  bool referenceSet_ = false;
  // A duration, so measured on the monotonic clock: a wall-clock step must not
  // make it negative.
  std::chrono::steady_clock::time_point flushStart_;
  bool flushStarted_ = false;
};

}  // namespace Halvex::Corvane
