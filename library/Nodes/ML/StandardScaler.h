#pragma once
// "StandardScaler": standardises one float array element by element,
// (x - mean) / deviation, with configured means and deviations; the output
// keeps the input's signal and array semantics, shaped [n, 1].
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"
#include "Nodes/ML/MLIds.h"

namespace Halvex::Corvane {

class StandardScaler : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = MLIds::kScalerType;

  explicit StandardScaler(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  std::vector<float> output_;
  bool configured_ = false;
  std::vector<float> means_;
  std::vector<float> reciprocals_;  // 1 / deviation
  uint32_t inputSignal_ = 0;
  uint32_t inputArray_ = 0;
};

}  // namespace Halvex::Corvane
