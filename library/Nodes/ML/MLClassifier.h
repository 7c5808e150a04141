#pragma once
// "MLClassifier": picks the most probable class of the ONNX node's class
// probabilities, writes its index, and publishes the current class as a
// node message when a class reaching its threshold takes over.
#include <cstdint>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Core/FlowNode.h"
#include "Nodes/ML/MLIds.h"

namespace Halvex::Corvane {

class MLClassifier : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = MLIds::kClassifierType;

  explicit MLClassifier(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void PublishClassification(int32_t classIndex);

 private:
  uint32_t inputSignal_ = 0;
  uint32_t inputArray_ = 0;
  int32_t currentClass_ = -1;
  uint32_t warmupSeen_ = 0;
  std::vector<float> thresholds_;
  bool publish_ = false;
  uint32_t warmupCount_ = 0;
  flatbuffers::FlatBufferBuilder messageBuilder_{1024};
};

}  // namespace Halvex::Corvane
