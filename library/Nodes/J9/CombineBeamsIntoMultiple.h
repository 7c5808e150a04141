#pragma once
// "CombineBeamsIntoMultiple": stacks the J5 baseband frames of its input
// slots (one beamformer per beam) into one frame, Float32 [beams, 2, bins]
// under SIGNAL_SEMANTIC_RADAR_J5, beam b from input slot b, with the counter
// and timestamp of the last input. The beam buffer is sized once, from the
// first frame of the first input slot whose state changes hold the
// geometry; until then the node gives Break.
#include <cstddef>
#include <cstdint>

#include <boost/container/static_vector.hpp>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"

namespace Halvex::Corvane {

class CombineBeamsIntoMultiple : public FlowNode {
 public:
  // For example 192 range bins of 4 beams.
  static constexpr std::size_t kMaxBufferValues = 1800;

  using FlowNode::FlowNode;

  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

  // Sizes the buffer to geometry bins x 2 x `inputs` zeros; more than
  // kMaxBufferValues raise FixedListOverflow ("boost::container::bad_alloc thrown").
  void initialise(std::size_t inputs);
  void createSignalFrameAndSend(uint32_t counter, uint64_t timestamp, SignalFrame& output, std::size_t inputs);

 private:
  boost::container::static_vector<float, kMaxBufferValues> buffer_;
  bool initialised_ = false;
  bool stateChangesWritten_ = false;
  frameConfig geometry_;
  std::size_t inputs_ = 0;
};

}  // namespace Halvex::Corvane
