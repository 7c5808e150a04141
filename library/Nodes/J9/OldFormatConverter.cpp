/*
 * Rewrites each frame of the older layout as one of the current layout: the leading RF rows are
 * copied and the byte masks become bit masks. The first frame sets the bin count and both channel
 * counts through initialise, and the checks in Process hold every later frame to them. Only when
 * all checks have passed is the output written, because the writer takes its sample count from the
 * stored layout and not from the frame at hand.
 */
#include "Nodes/J9/OldFormatConverter.h"

#include <algorithm>

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/J9/J9RfRows.h"
#include "Nodes/J9/J9Semantics.h"

namespace Halvex::Corvane {
namespace {

// The older layout's geometry: bins of 0.45 m from 0.
constexpr float kOldFormatBinLength = 0.45f;

// An older-layout mask: its channel count (shape[1]) and its bytes.
struct BoolMask {
  std::size_t count = 0;
  gsl::span<const uint8_t> bytes;
};

// Requires a mask of at least two dimensions with a byte for each channel. The bytes are a view
// and not a copy, so the result must not outlive the frame's buffer.
BoolMask ReadBoolMask(const Serialization::SignalFrame* frame, uint32_t array, const char* missingText) {
  const auto [shape, data] = GetSignalHelper<bool>(frame, SIGNAL_SEMANTIC_RADAR_J9, array);
  if (data == nullptr) {
    throw FlowProcessError(missingText);
  }
  const auto dimensions = VectorSpan(shape);
  if (dimensions.size() < 2) {
    throw FlowProcessError("bad mask data in oldformatconverter node");
  }
  // A shape of [1, 2] gives a count of 2; the first dimension is not looked at, and bytes beyond
  // the count are tolerated.
  BoolMask mask{dimensions[1], VectorSpan(data)};
  if (mask.bytes.size() < mask.count) {
    throw FlowProcessError("bad mask data in oldformatconverter node");
  }
  return mask;
}

// The mask's bits (byte i non-zero sets bit i) over the first `count` channels.
uint32_t MaskBits(const Serialization::SignalFrame* frame, uint32_t array, std::size_t count) {
  const uint32_t bits = ReadChannelMask(frame, array).value_or(0);
  // For 2 channels the limit is (1 << 2) - 1 = 3, so bits 110 become 10. Shifting a 32-bit value
  // by 32 or more is undefined, so such counts skip the limit.
  return count >= 32 ? bits : bits & ((1u << count) - 1u);
}

}  // namespace

ProcessResult OldFormatConverter::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                          SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  const J9RfRows rf = FindRfRows(FrameSlot(frames, inputs[0]));
  const BoolMask tx = ReadBoolMask(rf.frame, ARRAY_SEMANTIC_RADAR_TX_MASK, kMissingTxMaskText);
  const BoolMask rx = ReadBoolMask(rf.frame, ARRAY_SEMANTIC_RADAR_RX_MASK, kMissingRxMaskText);
  if (!initialised_) {
    // Comes before the checks because they compare against the stored layout, which the first
    // frame therefore meets by definition for bins and channel counts.
    initialise(rf.columns, tx.count, rx.count);
  }
  // The output is laid out by the first frame: a later frame must fill it.
  if (rf.columns != static_cast<std::size_t>(geometry_.numberOfBins)) {
    throw FlowProcessError("range bins differ from the first frame in oldformatconverter node");
  }
  // More channels than in the first frame are accepted: the surplus rows and mask bits are left
  // out of the output.
  if (tx.count < txCount_ || rx.count < rxCount_) {
    throw FlowProcessError("frame smaller than the first in oldformatconverter node");
  }
  // The output takes rxCount_ × bins samples from the RF data, for example 2 × 192 = 384, so fewer
  // rows would mean reading past those the frame has.
  if (rf.rows < rxCount_) {
    throw FlowProcessError("fewer RF rows than Rx channels in oldformatconverter node");
  }
  // Only a byte of exactly 1 counts as an active transmitter here.
  const auto txBytes = tx.bytes.first(tx.count);
  if (std::find(txBytes.begin(), txBytes.end(), uint8_t{1}) == txBytes.end()) {
    throw FlowProcessError("No active Tx channel in tx_mask in oldformatconverter node");
  }
  createSignalFrameAndSend(*rf.frame, FrameSlot(frames, output), rf.data,
                           MaskBits(rf.frame, ARRAY_SEMANTIC_RADAR_TX_MASK, txCount_),
                           MaskBits(rf.frame, ARRAY_SEMANTIC_RADAR_RX_MASK, rxCount_));
  return ProcessResult::Continue;
}

void OldFormatConverter::initialise(std::size_t rangeBins, std::size_t txCount, std::size_t rxCount) {
  geometry_ = frameConfig{true, static_cast<int32_t>(rangeBins), 0.0f, kOldFormatBinLength, 1};
  txCount_ = txCount;
  rxCount_ = rxCount;
  initialised_ = true;
}

void OldFormatConverter::createSignalFrameAndSend(const Serialization::SignalFrame& input, SignalFrame& output,
                                                  const float* rf, uint32_t txBits, uint32_t rxBits) {
  const auto bins = static_cast<std::size_t>(geometry_.numberOfBins);
  // Rows lie one after another without gaps, so the first rxCount_ of them form a single span.
  const gsl::span<const float> samples(rf, rxCount_ * bins);
  const uint32_t txMask[] = {txBits};
  const uint32_t rxMask[] = {rxBits};
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // Made before the frame itself, as FlatBuffers can't build one table while another is open.
    const auto stateChanges = FirstFrameStateChanges(fbb, geometry_, stateChangesWritten_);
    return BuildSignalFrameMultiArray(fbb, input.counter(), input.timestamp(), stateChanges, SIGNAL_SEMANTIC_RADAR_J9,
                                      ARRAY_SEMANTIC_RF_FLOAT32, {rxCount_, bins}, samples,
                                      ARRAY_SEMANTIC_RADAR_TX_MASK, {1}, txMask, ARRAY_SEMANTIC_RADAR_RX_MASK, {1},
                                      rxMask);
  });
}

CORVANE_REGISTER_NODE(OldFormatConverter, "OldFormatConverter");

}  // namespace Halvex::Corvane
