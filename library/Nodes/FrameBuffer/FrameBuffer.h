#pragma once
// Keeps a sliding window over the last FrameBufferLength frames of one float
// array and, once the window is full, emits in every cycle one frame that
// stacks the whole window, oldest first, along a new first dimension.
#include <cstdint>

#include <boost/circular_buffer.hpp>

#include "Core/FlowNode.h"
#include "Core/Schema.h"

namespace Halvex::Corvane {

class FrameBuffer : public FlowNode {
 public:
  explicit FrameBuffer(uint32_t nodeId) : FlowNode(nodeId) {}

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  std::size_t RequiredInputs() const override { return 1; }
  void TearDown() override;

 private:
  const Serialization::VariantArray& FindInputArray(SignalFrame& input) const;
  // Sizes the window from the first frame's array shape.
  void lateBuildUp(const flatbuffers::Vector<uint16_t>& shape);
  void SerializeBuffer(SignalFrame& output);

  bool built_ = false;
  uint32_t counter_ = 0;
  uint64_t timestamp_ = 0;
  uint32_t dimensionA_ = 0;
  uint32_t dimensionB_ = 0;
  uint32_t dimensionC_ = 0;
  int32_t frameBufferLength_ = 0;
  // The length the window was sized with; later parameter calls leave it.
  int32_t windowLength_ = 0;
  int32_t framesSeen_ = 0;
  uint64_t frameSize_ = 0;
  boost::circular_buffer<float> window_;
  uint32_t outputSignal_ = 0;
  uint32_t outputArray_ = 0;
  uint32_t inputSignal_ = 0;
  bool inputSignalGiven_ = false;
  uint32_t inputArray_ = 0;
  bool inputArrayGiven_ = false;
};

}  // namespace Halvex::Corvane
