#pragma once
// Paired by name with one sync buffer: whenever that buffer announces a sync
// time, the gate holds back every frame until the one stamped with that time,
// lets it through and opens again.
#include <cstdint>

#include "Core/FlowNode.h"

namespace Halvex::Corvane {

class SyncGate : public FlowNode {
 public:
  explicit SyncGate(uint32_t nodeId) : FlowNode(nodeId) {}

  // Subscribes the gate to node messages; refuses a gate without its buffer.
  void BuildUp() override;
  // Before BuildUp: the configuration. After: SyncPoint messages.
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  std::size_t RequiredInputs() const override { return 1; }
  // The configuration is consumed by the run.
  void TearDown() override;

 private:
  void TakeSyncPoint(gsl::span<const uint8_t> message);

  bool built_ = false;
  // Node id of the paired buffer: the hash of its name in the flow.
  uint32_t bufferId_ = 0;
  uint64_t syncTime_ = 0;
  bool armed_ = false;
};

}  // namespace Halvex::Corvane
