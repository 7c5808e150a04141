#pragma once
// Repairs J5 baseband frames in place before the processing nodes see them:
// a torn frame (a row ending in an almost-zero value, as from an incomplete
// read-out) is replaced by the last good frame, and an overflowing first
// cell by the value that follows it. Every frame is forwarded.
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"

namespace Halvex::Corvane {

class FrameImputation : public FlowNode {
 public:
  explicit FrameImputation(uint32_t nodeId) : FlowNode(nodeId) {}

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  void Repair(SignalFrame& input);
  bool isTorn(const float* values) const;
  void imputeOverflowInFirstCell(float* values);
  // Replaces a torn frame by the last good one; true when the frame was good.
  bool imputeDiff(float* values, bool torn);

  std::vector<float> lastGoodFrame_;
  // Frames processed while enabled.
  int32_t framesSeen_ = 0;
  // Of the current frame, for the messages and the repairs.
  int32_t counter_ = 0;
  uint64_t timestamp_ = 0;
  uint64_t valueCount_ = 0;
  uint64_t columns_ = 0;
  uint64_t rows_ = 0;
  bool enabled_ = false;
  bool logRepairs_ = false;
  // -1 and -1.0 mean "not set".
  int32_t startAt_ = -1;
  float garbageThreshold_ = -1.0f;
  float zeroThreshold_ = -1.0f;
};

}  // namespace Halvex::Corvane
