/*
 * Restores the m-frames of each RF row by multiplying them with the inverse of a decay model.
 * SetParameters supplies the factor; the first frame with at least one whole m-frame then fixes
 * the size of the model, and later frames must have the same m-frame count. The factor has to be
 * set before that frame, since a later change does not rebuild the inverse.
 */
#include "Nodes/J9/MFrameRemoval.h"

#include <vector>

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Nodes/J9/J9RfRows.h"
#include "Nodes/J9/J9Semantics.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kMFrameMemoryFactorKey = Fnv1a("MFrameMemoryFactor");

}  // namespace

void MFrameRemoval::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                  gsl::span<const ParameterSection> sections) {
  for (const ParameterSection& entry : sections) {
    ParameterHelper::ReadScalar(ParameterHelper::FindSection(parameters, entry.sectionKey)[kMFrameMemoryFactorKey],
                                mFrameMemoryFactor_);
  }
}

ProcessResult MFrameRemoval::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  const J9RfRows rf = FindRfRows(FrameSlot(frames, inputs[0]));
  // The masks only have to be present; their bits don't affect the correction.
  RequireChannelMask(rf.frame, ARRAY_SEMANTIC_RADAR_TX_MASK, kMissingTxMaskText);
  RequireChannelMask(rf.frame, ARRAY_SEMANTIC_RADAR_RX_MASK, kMissingRxMaskText);
  // Rows without a whole m-frame have no memory to undo.
  if (rf.columns < kMFrameLength) {
    return ProcessResult::Continue;
  }
  if (!initialised_) {
    initialise(rf.columns);
  }
  for (std::size_t r = 0; r < rf.rows; ++r) {
    removeMFrameEffect(rf.data + r * rf.columns, rf.columns);
  }
  return ProcessResult::Continue;
}

void MFrameRemoval::initialise(std::size_t columns) {
  // Integer division: 50 columns give 3 m-frames, and the last 2 samples of each row stay as they
  // are.
  const auto n = static_cast<Eigen::Index>(columns / kMFrameLength);
  scratch_.resize(n, kMFrameLength);
  // Running float product, as the model is defined in single precision.
  std::vector<float> powers(static_cast<std::size_t>(n), 1.0f);
  for (Eigen::Index k = 1; k < n; ++k) {
    powers[k] = powers[k - 1] * mFrameMemoryFactor_;
  }
  Eigen::MatrixXf model = Eigen::MatrixXf::Zero(n, n);
  // With a factor of 0.5 and 3 m-frames the rows are [1 0 0], [0.5 1 0] and [0.25 0.5 1]. The
  // diagonal of ones keeps the matrix invertible for any finite factor.
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j <= i; ++j) {
      model(i, j) = powers[i - j];
    }
  }
  inverse_ = model.partialPivLu().inverse();
  mFrameCount_ = static_cast<std::size_t>(n);
  initialised_ = true;
}

void MFrameRemoval::removeMFrameEffect(float* row, std::size_t columns) {
  if (columns / kMFrameLength != mFrameCount_) {
    throw FlowProcessError("bad rangebin data in MFrameRemovalNode");
  }
  const auto n = static_cast<Eigen::Index>(mFrameCount_);
  Eigen::Map<MFrames> mFrames(row, n, kMFrameLength);
  // The product reads this copy while it overwrites the row; reading the row itself would mix
  // corrected samples into the sums.
  scratch_ = mFrames;
  // A coefficient-wise product: no temporaries, no allocation per row.
  mFrames.noalias() = inverse_.lazyProduct(scratch_);
}

CORVANE_REGISTER_NODE(MFrameRemoval, "MframeMemoryRemovalNode");

}  // namespace Halvex::Corvane
