#pragma once
// "J5Sensor": the sensor-module node that flows use. Beside the module
// control of J5SensorMinimalNode it reads the interface word and the
// configuration file, checks that interface and connection were chosen,
// raises the process priority for a recording run, polls the interrupt line
// without the interrupt callback in normal mode, names the algorithm
// variants and logs the module identity and every frame at Debug.
#include <cstdint>
#include <string>
#include <vector>

#include "Nodes/J5Sensor/J5SensorMinimalNode.h"

namespace Halvex::Corvane {

class J5SensorNode : public J5SensorMinimalNode {
 public:
  // Registered under this fixed id and under the hash of "J5Sensor".
  static constexpr uint32_t kTypeId = 1287930151;

  explicit J5SensorNode(const uint32_t& nodeId) : J5SensorMinimalNode(nodeId) {}
  ~J5SensorNode() override = default;

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;
  std::string VariantHashToString(uint32_t variantHash) override;

 private:
  void LoadConfigurationFile(const FlowContext& context, const std::string& pathText);

  std::vector<uint8_t> configurationFile_;
};

}  // namespace Halvex::Corvane
