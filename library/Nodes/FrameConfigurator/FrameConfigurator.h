#pragma once
// Gives a stream whose source does not carry the frame geometry its first
// frame configuration: the first frame is rebuilt with the "DetectionZone"
// state changes and its baseband cut to the configured bins; later frames
// pass unchanged. Registered as "frameConfigurator" and as "identity".
#include <cstddef>
#include <cstdint>

#include "Core/FixedList.h"
#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/Schema.h"

namespace Halvex::Corvane {

class FrameConfigurator : public FlowNode {
 public:
  static constexpr std::size_t kMaxValues = 600;

  explicit FrameConfigurator(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  std::size_t RequiredInputs() const override { return 1; }

 private:
  void RebuildFirstFrame(const Serialization::SignalFrame* input, SignalFrame& output);

  bool apply_ = false;
  // RangeBins, RangeOffset and BinLength were received in one call.
  bool configured_ = false;
  frameConfig configuration_;
  bool done_ = false;
  FixedList<float, kMaxValues> data_;
};

}  // namespace Halvex::Corvane
