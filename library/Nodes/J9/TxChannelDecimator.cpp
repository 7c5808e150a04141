/*
 * Derives a channel index from the transmit mask of the input frame and copies the whole buffer to
 * the output slot if that channel is wanted. Any other frame gives Break and leaves the output
 * slot untouched. Until a parameter says otherwise, channel 0 is wanted.
 */
#include "Nodes/J9/TxChannelDecimator.h"

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/J9/J9RfRows.h"
#include "Nodes/J9/J9Semantics.h"

namespace Halvex::Corvane {
namespace {

// Fixed; a parameter stored under the name's hash is found too.
constexpr uint32_t kTxChannelKey = 0x388b6837;
constexpr int32_t kEveryTxChannel = -1;

}  // namespace

void TxChannelDecimator::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                       gsl::span<const ParameterSection> sections) {
  for (const ParameterSection& entry : sections) {
    ParameterHelper::ReadScalar(ParameterHelper::FindSection(parameters, entry.sectionKey)[kTxChannelKey], txChannel_);
  }
}

ProcessResult TxChannelDecimator::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                          SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  SignalFrame& input = FrameSlot(frames, inputs[0]);
  const uint32_t mask = RequireChannelMask(ReadSignalFrame(input), ARRAY_SEMANTIC_RADAR_TX_MASK, kMissingTxMaskText);
  int32_t txIndex = 0;
  // The higher bit is tested first: mask 1 gives index 0, masks 2 and 3 give index 1. Mask 4 has
  // neither bit and throws, even when every channel is let through.
  if ((mask & 2u) != 0) {
    txIndex = 1;
  } else if ((mask & 1u) == 0) {
    throw FlowProcessError("No active Tx channel in tx_mask in downconverter node");
  }
  if (txChannel_ != kEveryTxChannel && txChannel_ != txIndex) {
    return ProcessResult::Break;
  }
  FrameSlot(frames, output).CopyFrom(input.GetBuffer());
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(TxChannelDecimator, "TxChannelDecimator");

}  // namespace Halvex::Corvane
