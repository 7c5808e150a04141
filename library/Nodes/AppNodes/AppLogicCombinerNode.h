#pragma once
// "appLogicCombinerNode": keeps the latest presence report of sources 0, 1
// and 2 from its presence3 inputs and writes the one the combiner selects as
// a one-row presence3 frame (source 3). It also takes part in the transient
// blockout exchange with the thresholding node.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/Schema.h"
#include "Nodes/AppNodes/AppLogicCombiner.h"

namespace Halvex::Corvane {

struct transientBlockoutMsg {
  uint8_t triggerState = 0;
  float triggerTime = 0.0f;
  int32_t sender = 0;
};

class AppLogicCombinerNode : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = 0xe40c906f;  // "appLogicCombinerNode"

  explicit AppLogicCombinerNode(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

  void handleTransientBlockOutMsg(gsl::span<const uint8_t> parameters);
  void notifyTransientBlockOutMsg(const transientBlockoutMsg& msg);

  bool autoTrigger() const { return autoTrigger_; }

 private:
  void readConfiguration(gsl::span<const uint8_t> parameters);
  void updateReports(const Serialization::SignalFrame& frame);

  bool built_ = false;
  AppLogicCombiner combiner_;
  std::map<uint32_t, truePresenceOutputImpl> reports_;
  uint32_t rows_ = 1;
  std::array<uint32_t, 1> sourceIds_{3};
  std::vector<float> presenceRow_;
  uint32_t blockoutCondition_ = 0;
  bool thresholdingEnable_ = false;
  bool autoTrigger_ = false;
  float disableTime_ = 0.0f;
  std::array<float, 2> minMaxDisableTime_{};
  transientBlockoutMsg received_;
  flatbuffers::FlatBufferBuilder messageBuilder_{256};
};

}  // namespace Halvex::Corvane
