#pragma once
// "multicastSink": sends every frame that reaches it as one datagram to its
// multicast group, and a zero-length datagram as end of data at TearDown.
#include <cstdint>
#include <memory>

#include "Core/FlowNode.h"
#include "Nodes/Multicast/MulticastPortal.h"

namespace Halvex::Corvane {

class MulticastSink : public FlowNode {
 public:
  explicit MulticastSink(uint32_t nodeId) : FlowNode(nodeId) {}

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  bool ProcessCancel() override;
  void TearDown() override;

 protected:
  // Built at BuildUp; tests put a portal of their own in its place.
  std::unique_ptr<MulticastPortal> portal_;

 private:
  bool SendFlatbuffer(SignalFrame& slot);

  bool enableEndOfData_ = true;
  MulticastPortalSettings settings_;
};

}  // namespace Halvex::Corvane
