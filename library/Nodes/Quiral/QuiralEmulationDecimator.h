#pragma once
// "QuiralEmulationDecimator": raw J5 counter bytes [bins, 2, bytes per
// counter] in, float I/Q [2, bins] out, one frame per DecimationFactor input
// frames: the first NumFramesToDecimate frames of each window are summed,
// neighbouring bins summed in blocks of RangeDecimFactor (every bin kept) and
// the sum scaled down. The first output frame carries the geometry and the
// decimation settings as state changes.
#include <cstdint>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Core/FlowNode.h"
#include "Core/Schema.h"
#include "Nodes/Quiral/QuiralIds.h"

namespace Halvex::Corvane {

class QuiralEmulationDecimator : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = QuiralIds::kDecimatorType;

  explicit QuiralEmulationDecimator(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  // Learns the bin count and geometry; false while the count is unknown.
  bool HandleStateChanges(const Serialization::ParameterSet* stateChanges);
  // The geometry and decimation settings, nested into `fbb`.
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> createStateChanges(flatbuffers::FlatBufferBuilder& fbb);
  void reset();
  // The raw counters of one frame, all I values then all Q values; throws
  // on a frame that does not match the configuration.
  void Unpack(const Serialization::VariantArray& bytes);
  // What the window's sum is divided by: (FPS / DecimationFactor) x
  // (RangeDecimFactor x NumFramesToDecimate) x AdditionalDownscalingFactor.
  float ScaleDivisor() const;

  int32_t decimationFactor_ = 1;
  int32_t rangeDecimFactor_ = 2;
  int32_t numFramesToDecimate_ = 1;
  float additionalDownscaling_ = 1.0f;
  std::vector<float> accumulator_;
  std::vector<float> unpacked_;
  int32_t framesInWindow_ = 0;
  int32_t outputFrames_ = 0;
  float rangeOffset_ = -0.45f;
  float binLength_ = 0.1129f;
  uint32_t numberOfBins_ = 0;
  int32_t bytesPerCounter_ = 0;
  float fps_ = 0.0f;
  flatbuffers::FlatBufferBuilder stateChangeBuilder_{1024};
};

}  // namespace Halvex::Corvane
