#pragma once
// Flow node driving one J5 sensor module through the sensor-module library.
// BuildUp hands the algorithm-configuration blob to the library, applies
// range and sensitivity, publishes the module's identity and starts the
// module; Process writes one frame per call:
//  - normal mode: waits one frame period, then samples the interrupt line,
//    which is the module's presence flag;
//  - recording mode: waits for the module's interrupt and reads its report
//    with the I/Q samples of every radar bin; the first frames also carry
//    the module's identity and settings as state changes.
// The library, its bus interface and `interfaceType_` exist once per
// process: one sensor node runs at a time.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "ChipInterface/ChipInterface.h"
#include "ChipInterface/J5Sensor/j5sensor.h"
#include "Core/FlowNode.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {

class J5SensorMinimalNode : public FlowNode {
 public:
  static constexpr uint8_t kRunModeNormal = 1;
  static constexpr uint8_t kRunModeRecording = 2;

  explicit J5SensorMinimalNode(const uint32_t& nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;

  virtual std::string VariantHashToString(uint32_t variantHash);

  // Kind of bridge the sensor-module glue builds its interface on; one
  // value per process, set by the node's interface words and never reset.
  static std::optional<ChipInterface::InterfaceType> interfaceType_;

 protected:
  // First string of a String value; nothing when absent, of another type or empty.
  static std::optional<std::string> FirstString(ParameterHelper::ParameterRef parameter);
  // Applies one word of the bus and interface table; any other word throws
  // "J5Sensor.<key> <word> is invalid".
  void ApplyInterfaceWord(const std::string& word, const char* key);

  std::vector<uint8_t> configuration_;
  std::optional<ChipInterface::BusKind> connection_;
  int32_t rangeCm_ = 0;
  uint8_t runMode_ = kRunModeRecording;
  int32_t sensitivityLevel_ = 0;
  float frameRate_ = 32.0f;
  const j5sensor_info_t* info_ = nullptr;
  uint32_t frameCount_ = 0;
  uint32_t chipRevisionId_ = 0;
  uint32_t sampleId_ = 0;
  std::string algorithmVersion_;
  std::string firmwareVersion_;
  std::string algorithmCommitHash_;
  std::string algorithmVariantHash_;
  std::array<int32_t, 5> presence_{};
  uint16_t delayTicks_ = 0;

 private:
  // BuildUp after the library's initialisation: range, sensitivity,
  // identity and the start.
  void ConfigureAndStart();
  // Stops the module and closes the bus (TearDown, and a failed BuildUp).
  void ReleaseModule();
  void StartModule();
  void CopyIdentity();
  void PublishIdentity();
  uint32_t NormalPeriodMicroseconds() const;
  void ProcessNormal(SignalFrame& output);
  void ProcessRecording(SignalFrame& output);
  size_t ReadReport();
  StateChangesOffset BuildStateChanges(flatbuffers::FlatBufferBuilder& fbb);

  // The blob the library works on, kept unchanged from BuildUp to TearDown
  // while `configuration_` may take the next one.
  std::vector<uint8_t> runningConfiguration_;
  std::vector<uint8_t> report_;
};

}  // namespace Halvex::Corvane
