#pragma once
// Holds every frame back by one cycle and stamps it with a sync time computed
// from its own timestamp and the pacing options. Each sync time goes to the
// flow clock, which stamps a later input frame with it, and to the paired
// sync gates in a SyncPoint message.
#include <cstdint>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Core/FlowNode.h"
#include "Core/ParameterHelper.h"

namespace Halvex::Corvane {

class SyncBuffer : public FlowNode {
 public:
  explicit SyncBuffer(uint32_t nodeId) : FlowNode(nodeId) {}

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  std::size_t RequiredInputs() const override { return 1; }

 private:
  uint64_t SyncTimeOf(uint64_t timestamp) const;
  void PublishSyncPoint();

  ParameterHelper::CommonNodeOptions pacing_;
  // Sync time of the held frame.
  uint64_t syncTime_ = 0;
  std::vector<uint8_t> heldFrame_;
  std::vector<uint8_t> incomingFrame_;
  flatbuffers::FlatBufferBuilder messageBuilder_{1024};
};

}  // namespace Halvex::Corvane
