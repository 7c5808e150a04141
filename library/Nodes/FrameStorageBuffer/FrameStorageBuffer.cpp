/*
 * Turns a stream of range profiles into one time series per range bin. A Process call checks the
 * frame, sizes the ring on the first good one, then moves the phase by one step; that step decides
 * whether the call stores the profile, emits one bin or closes the block. An input frame is stored
 * once, on its first pass, however many passes follow for its bins. The sizes stay as the first
 * good frame and the parameters known then set them.
 */
#include "Nodes/FrameStorageBuffer/FrameStorageBuffer.h"

#include <algorithm>
#include <limits>

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/File/RadarSemantics.h"
#include "Nodes/FrameStorageBuffer/FrameStorageSemantics.h"

namespace Halvex::Corvane {
namespace {

constexpr const char* kExpectedSignal =
    "frameStorageBuffer expected signal SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 with shape [2, bins]";
constexpr std::size_t kMaxRangeBins = 300;

}  // namespace

void FrameStorageBufferNode::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                           gsl::span<const ParameterSection> sections) {
  rdHelper_.updateForNode(sections, parameters);
}

ProcessResult FrameStorageBufferNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                              SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  const auto* frame = ReadSignalFrame(frames[inputs[0]]);
  // Read until a frame brings a valid geometry, then kept; later state changes are not looked at.
  if (!frameGeometry_.valid) {
    frameGeometry_ = ReadFrameConfig(GetStateChanges(frame));
  }
  const auto [shape, data] = GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32);
  const auto values = VectorSpan(data);
  if (shape == nullptr || shape->size() < 2 || values.empty()) {
    throw FlowProcessError(kExpectedSignal);
  }
  const std::size_t bins = shape->Get(1);
  // Checked before the ring is sized from the first frame.
  if (shape->Get(0) != 2) {
    throw FlowProcessError("bad float data");
  }
  if (bins > kMaxRangeBins) {
    throw FlowProcessError("way too much float data");
  }
  // Frames from recordings or the network may carry a shape their data do
  // not fill (or an empty [2, 0] one): the ring is sized and read by the shape.
  if (bins == 0 || values.size() != 2 * bins) {
    throw FlowProcessError("frameStorageBuffer: frame data length disagrees with its shape");
  }
  if (!initialised_) {
    initialise(bins);
  }
  // The copy into the ring goes by rangeBins_: with 3 bins fixed, a 2-bin profile of 4 values
  // would be read up to index 5.
  if (bins != rangeBins_) {
    throw FlowProcessError("number of rangebins has changed from first frame");
  }

  // The checks come before the phase moves, so a refused frame does not count toward a block.
  const bool wasEmitting = phase_.emitting;
  advancePhase();
  if (phase_.emitting) {
    currentBin_ = static_cast<int32_t>(phase_.count);
    // Only the pass that completes the block stores the frame; storing it again for later bins
    // would overwrite the block's oldest samples.
    if (currentBin_ == 0 && !wasEmitting) {
      copyToFrameStorageBuffer(values);
    }
    createFrameAndSend(*frame, frames[output]);
    return ProcessResult::Continue;
  }
  // The pass after the last bin: this frame is already in the ring, so the block ends without
  // storing or emitting.
  if (wasEmitting) {
    return ProcessResult::EndOfSubgraphData;
  }
  copyToFrameStorageBuffer(values);
  return ProcessResult::SubgraphBreak;
}

void FrameStorageBufferNode::initialise(std::size_t bins) {
  if (!rdHelper_.hasValidConfig()) {
    throw FlowConfigurationError("not all rangedoppler parameters set");
  }
  const RangeDopplerConfig config = rdHelper_.rdConfig();
  // Output shapes hold 16-bit dimensions; a hop below 1 would never emit.
  if (config.numFrames < 1 || config.numFrames > std::numeric_limits<uint16_t>::max()) {
    throw FlowConfigurationError("frameStorageBuffer: NumFrames must lie between 1 and 65535");
  }
  if (config.frameStep < 1) {
    throw FlowConfigurationError("frameStorageBuffer: FrameStep must be at least 1");
  }
  blockLength_ = static_cast<std::size_t>(config.numFrames);
  hop_ = static_cast<uint64_t>(config.frameStep);
  binCount_ = bins;
  // The extra frames lengthen only the first wait; later ones last hop_ frames. With numFrames 2
  // and extraFrames 3 the first block completes at frame 5.
  phase_ = {blockLength_ + static_cast<uint64_t>(config.extraFrames), 0, false};
  output_.assign(2 * blockLength_, 0.0f);
  ringI_.assign(blockLength_ * bins, 0.0f);
  ringQ_.assign(blockLength_ * bins, 0.0f);
  rangeBins_ = bins;
  initialised_ = true;
}

void FrameStorageBufferNode::advancePhase() {
  // With a block of 4, a hop of 2 and 3 bins, frame 4 reaches the target and gives bin 0, two more
  // passes give bins 1 and 2, the next flips back to filling, and frame 6 completes the following
  // block.
  if (++phase_.count < phase_.target) {
    return;
  }
  phase_.emitting = !phase_.emitting;
  phase_.target = phase_.emitting ? binCount_ : hop_;
  phase_.count = 0;
}

void FrameStorageBufferNode::copyToFrameStorageBuffer(gsl::span<const float> profile) {
  const std::size_t bins = rangeBins_;
  for (std::size_t j = 0; j < bins; ++j) {
    ringI_[j * blockLength_ + writeRow_] = profile[j];
    ringQ_[j * blockLength_ + writeRow_] = profile[bins + j];
  }
  writeRow_ = (writeRow_ + 1) % blockLength_;
}

void FrameStorageBufferNode::copyDataFromStorageBuffer(std::size_t bin) {
  // Oldest first: the bin's samples from the next row to write to the end, then from the start.
  const auto copyOldestFirst = [this, bin](const std::vector<float>& ring, float* out) {
    // After five frames in a ring of 4, writeRow_ is 1: rows 1 to 3 hold frames 2 to 4 and row 0
    // holds frame 5, so the output reads 2, 3, 4, 5.
    const float* samples = ring.data() + bin * blockLength_;
    out = std::copy(samples + writeRow_, samples + blockLength_, out);
    std::copy(samples, samples + writeRow_, out);
  };
  copyOldestFirst(ringI_, output_.data());
  copyOldestFirst(ringQ_, output_.data() + blockLength_);
}

void FrameStorageBufferNode::createFrameAndSend(const Serialization::SignalFrame& input, SignalFrame& output) {
  copyDataFromStorageBuffer(static_cast<std::size_t>(currentBin_));
  // Geometry goes out once. It is marked as sent only after Write returns, so a Write that throws
  // leaves it for a later frame.
  const bool announce = !stateChangesSent_ && frameGeometry_.valid;
  const int32_t rangeBin[2] = {currentBin_, static_cast<int32_t>(rangeBins_)};
  binFrames_.Write(output, input.counter(), input.timestamp(), announce ? &frameGeometry_ : nullptr,
                   SIGNAL_SEMANTIC_FSB, ArrayEntry<int32_t>{ARRAY_SEMANTIC_RANGEBIN_INT32, {1, 2}, rangeBin},
                   ArrayEntry<float>{ARRAY_SEMANTIC_BBIQ_FLOAT32, {2, blockLength_}, output_});
  stateChangesSent_ = stateChangesSent_ || announce;
}

CORVANE_REGISTER_NODE(FrameStorageBufferNode, "frameStorageBuffer");

}  // namespace Halvex::Corvane
