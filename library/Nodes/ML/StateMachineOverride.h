#pragma once
// "statemachineOverride": joins the Quiral presence state with the class of
// the machine-learning classifier. When the class is one of two configured
// classes and the state is a presence state (3 or 4), the state becomes 2
// (no presence) and the override is announced as a node message. Writes
// {state in, class, state out} per frame pair; either input may carry either
// record.
#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Nodes/ML/MLIds.h"

namespace Halvex::Corvane {

class StateMachineOverride : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = MLIds::kOverrideType;
  // The output's semantics until parameters name others.
  static constexpr uint32_t kDefaultSignal = Fnv1a("SIGNAL_SEMANTIC_STATEMACHINE_OVERRIDE");
  static constexpr uint32_t kDefaultArray = Fnv1a("ARRAY_SEMANTIC_STATEMACHINE_OVERRIDE");

  explicit StateMachineOverride(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;
  void PublishOverrideState(int32_t state);

 private:
  int32_t overrideClasses_[2] = {-1, -1};
  int32_t classLimits_[2] = {-1, -1};  // read with the classes, no effect
  uint32_t stateSignal_ = 0;
  uint32_t stateArray_ = 0;
  uint32_t classSignal_ = 0;
  uint32_t classArray_ = 0;
  uint32_t outputSignal_ = kDefaultSignal;
  uint32_t outputArray_ = kDefaultArray;
  flatbuffers::FlatBufferBuilder messageBuilder_{256};
};

}  // namespace Halvex::Corvane
