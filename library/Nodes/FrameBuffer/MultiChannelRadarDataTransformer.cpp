/*
 * Takes the counter, timestamp and I/Q values of a J5 frame and writes them as a J9 frame with two
 * one-element masks. It keeps no state between calls, so each output depends on its input alone.
 */
#include "Nodes/FrameBuffer/MultiChannelRadarDataTransformer.h"

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Nodes/File/RadarSemantics.h"

namespace Halvex::Corvane {
namespace {

// An array, so that the mask entries can view it; both masks have one element and share it.
const bool kActive[] = {true};

}  // namespace

ProcessResult MultiChannelRadarDataTransformer::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                                        SignalFrameIndex output) {
  // A missing input is no error: the cycle just ends here.
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  const auto* frame = ReadSignalFrame(frames[inputs[0]]);
  const auto [shape, data] = GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32);
  const auto values = VectorSpan(data);
  if (shape == nullptr || shape->size() < 2 || values.size() < 2 * std::size_t{shape->Get(1)}) {
    throw FlowProcessError(
        "MultichannelRadarDataTransformer expected SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 see "
        "Semantics.h");
  }
  const uint16_t bins = shape->Get(1);
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    // The values keep their order; [2, 138] merely becomes [1, 2, 138].
    return BuildSignalFrameMultiArray(fbb, frame->counter(), frame->timestamp(), 0, SIGNAL_SEMANTIC_RADAR_J9,
                                      ArrayEntry<float>{ARRAY_SEMANTIC_BBIQ_FLOAT32, {1, 2, bins}, values},
                                      ArrayEntry<bool>{ARRAY_SEMANTIC_RADAR_TX_MASK, {1, 1}, kActive},
                                      ArrayEntry<bool>{ARRAY_SEMANTIC_RADAR_RX_MASK, {1, 1}, kActive});
  });
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(MultiChannelRadarDataTransformer, "MultiChannelRadarDataTransformer");

}  // namespace Halvex::Corvane
