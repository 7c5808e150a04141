#pragma once
// "MframeMemoryRemovalNode": undoes the memory between the m-frames (blocks
// of 16 samples) of each row of a J9 RF frame, in place. Observed m-frame i
// is taken as the sum over true m-frames k <= i weighted by c^(i-k), c being
// MFrameMemoryFactor; the node inverts that lower-triangular model once, on
// the first frame, and multiplies every row, seen as m-frames by 16, by it.
#include <cstddef>
#include <cstdint>

#include <Eigen/Dense>

#include "Core/FlowNode.h"
#include "Core/Hash.h"

namespace Halvex::Corvane {

constexpr uint32_t kMFrameRemovalTypeId = Fnv1a("MframeMemoryRemovalNode");
static_assert(kMFrameRemovalTypeId == 0xe821d3e2u);

class MFrameRemoval : public FlowNode {
 public:
  static constexpr std::size_t kMFrameLength = 16;

  explicit MFrameRemoval(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

  // Builds and inverts the model for rows of `columns` samples.
  void initialise(std::size_t columns);
  // Corrects one row in place; its m-frame count must be the model's.
  void removeMFrameEffect(float* row, std::size_t columns);

 private:
  using MFrames = Eigen::Matrix<float, Eigen::Dynamic, kMFrameLength, Eigen::RowMajor>;

  Eigen::MatrixXf inverse_;
  // One row's m-frames, sized at initialisation so rows need no allocation.
  MFrames scratch_;
  bool initialised_ = false;
  float mFrameMemoryFactor_ = 0.0f;
  std::size_t mFrameCount_ = 0;
};

}  // namespace Halvex::Corvane
