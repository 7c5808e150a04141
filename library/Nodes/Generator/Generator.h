#pragma once
// "generator": writes one small frame per cycle whose values follow from the
// frame counter, optionally with a state change, and reports the end of the
// data once the counter reaches MaxFrameCount.
#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include "Core/FlowNode.h"
#include "Core/Schema.h"

namespace Halvex::Corvane {

class Generator : public FlowNode {
 public:
  explicit Generator(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  uint32_t counter = 0;
  Serialization::DataType dataType = Serialization::DataType::Float32;
  bool stateChanges = false;
  int32_t stateChangeValue = 42;
  int32_t maxFrameCount = 100;
  flatbuffers::FlatBufferBuilder stateChange;
};

}  // namespace Halvex::Corvane
