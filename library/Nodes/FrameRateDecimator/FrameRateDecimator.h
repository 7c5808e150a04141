#pragma once
// Lowers the frame rate of a baseband stream by averaging: of every group of
// FPSDecimFactor frames the first NumFramesToDecimate are weighted with a
// normalised window and summed into one output frame, emitted with the last
// frame of the group. The geometry comes from the first input frame that
// carries state changes and is announced once, in the first output frame.
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/Schema.h"
#include "Nodes/FrameRateDecimator/FPSDecimHelper.h"
#include "Nodes/FrameRateDecimator/FrameRateWindow.h"

namespace Halvex::Corvane {

class FrameRateDecimator : public FlowNode {
 public:
  explicit FrameRateDecimator(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  // Sizes the accumulator and computes the window, once per node lifetime.
  void initialise();
  void frameRateDecimate(gsl::span<const float> input, float weight);
  void createSignalFrameAndSend(const Serialization::SignalFrame& input, SignalFrame& output);

  FPSDecimHelper helper_;
  bool windowReady_ = false;
  frameConfig frameConfig_;
  bool stateChangesSent_ = false;
  // Frames counted since the frame that made the window ready (position 0).
  uint64_t groupPosition_ = 0;
  uint64_t outputCounter_ = 0;
  // I values of all bins, then Q values.
  std::vector<float> accumulator_;
  FrameRateWindow window_;
};

}  // namespace Halvex::Corvane
