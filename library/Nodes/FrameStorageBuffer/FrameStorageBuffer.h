#pragma once
// "frameStorageBuffer": keeps the last L range profiles of J5 baseband
// frames in a ring and, once a block is complete, emits one frame per range
// bin holding that bin's L complex samples in time order. The bins of one
// block leave through the runner's subgraph repetition: Continue for every
// bin on the same input frame, then EndOfSubgraphData; frames that only fill
// the ring give SubgraphBreak.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/FrameTemplate.h"
#include "Core/Schema.h"
#include "Nodes/DSP/RangeDopplerHelper.h"

namespace Halvex::Corvane {

class FrameStorageBufferNode : public FlowNode {
 public:
  explicit FrameStorageBufferNode(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  // Counts steps toward a target; reaching it flips between filling the ring
  // and emitting bins, and restarts the count.
  struct Phase {
    uint64_t target = 1;
    uint64_t count = 0;
    bool emitting = false;
  };

  void initialise(std::size_t bins);
  void advancePhase();
  void copyToFrameStorageBuffer(gsl::span<const float> profile);
  void copyDataFromStorageBuffer(std::size_t bin);
  void createFrameAndSend(const Serialization::SignalFrame& input, SignalFrame& output);

  bool stateChangesSent_ = false;
  bool initialised_ = false;
  uint64_t rangeBins_ = 0;
  frameConfig frameGeometry_;
  RangeDopplerHelper rdHelper_;
  uint64_t hop_ = 1;
  uint64_t binCount_ = 1;
  Phase phase_;
  int32_t currentBin_ = -1;
  std::size_t blockLength_ = 0;
  // L samples per range bin, bin after bin (a bin's block is contiguous);
  // sample row writeRow_ of every bin comes from one input frame.
  std::vector<float> ringI_;
  std::vector<float> ringQ_;
  std::vector<float> output_;
  // Every bin's frame has the same layout.
  FrameTemplate binFrames_;
  // The oldest row, overwritten by the next input frame.
  std::size_t writeRow_ = 0;
};

}  // namespace Halvex::Corvane
