#pragma once
// "QuiralEmulationPowerChannelShuffler": merges the float I/Q frames of two
// decimators, one per sampling-power channel, into one minimal-sample frame
// [2 channels, bins, 2 (i, q)]. The input with fewer summed frames feeds
// channel 0; the assignment and the scales are read once from the inputs'
// state changes.
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"
#include "Nodes/Quiral/QuiralIds.h"

namespace Halvex::Corvane {

class QuiralEmulationPowerChannelShuffler : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = QuiralIds::kShufflerType;

  explicit QuiralEmulationPowerChannelShuffler(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  // Reads both inputs' state changes; true once scales and channels are set.
  bool getConfiguration(SignalFrameSpan frames, SignalFrameIndexSpan inputs);

  int32_t dacMin_ = 0;
  int32_t dacMax_ = 2047;
  int32_t iterations_ = 0;
  int32_t pulsesPerStep_ = 0;
  int32_t rangeDecimFactor_ = 0;
  int32_t framesToDecimate_[2] = {0, 0};
  float scale_[2] = {0.0f, 0.0f};
  int32_t channelInput_[2] = {0, 1};  // the inputs feeding channels 0 and 1
  bool reverseNormalization_ = false;
  bool configured_ = false;
  std::vector<float> merged_;
};

}  // namespace Halvex::Corvane
