#pragma once
// "QuiralStateMachineNode": turns the detector node's per-frame detection
// record into presence state, distance and confidence through the Quiral
// state machine, optionally holding the reported distance, and publishes
// every change of the state as a node message for the detector.
#include <cstdint>
#include <memory>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Core/FlowNode.h"
#include "Core/Schema.h"
#include "Nodes/Quiral/QuiralIds.h"
#include "Nodes/QuiralCore/QuiralStateMachine.h"

namespace Halvex::Corvane {

class QuiralStateMachineNode : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = QuiralIds::kStateMachineType;

  explicit QuiralStateMachineNode(uint32_t nodeId);

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  struct InputRecord {
    uint32_t detectorCounter = 0;
    bool majorDetected = false;
    bool minorDetected = false;
    uint8_t majorBin = 0;  // 1-based
    uint8_t minorBin = 0;
  };

  struct Report {
    uint8_t presence = 0;
    float distance = 0.0f;  // metres, whole millimetres
    uint8_t confidence = 0;  // whole percent
  };

  InputRecord UnpackInput(const Serialization::SignalFrame* frame);
  void ReadFirmware(const Serialization::SignalFrame* frame);
  void HoldDistance(Quiral::State state, float& distance, float& confidence);
  void PublishState(Quiral::State state, uint32_t factor);

  Quiral::StateMachineParameters parameters_;
  int32_t factorPerState_[QUIRAL_STATE_COUNT] = {1, 1, 1, 1, 1};
  bool distanceHold_ = false;
  float distanceHoldThreshold_ = 0.0f;
  bool mnFound_ = false;
  bool rangeFound_ = false;
  std::unique_ptr<Quiral::EmbeddedStateMachineWrapper> wrapper_;
  bool published_ = false;
  Quiral::State lastPublished_ = Quiral::State::Initialising;
  Report previous_;
  Report held_;
  std::vector<uint32_t> firmware_;
  flatbuffers::FlatBufferBuilder messageBuilder_{256};
};

}  // namespace Halvex::Corvane
