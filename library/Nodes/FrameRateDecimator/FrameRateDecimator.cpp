/*
 * Sums weighted baseband frames into an accumulator and emits one averaged frame at the end of
 * each group. Process stays silent until a frame brings a valid geometry; that frame triggers
 * initialise, which sizes the accumulator and fills the window, and it is also position 0 of the
 * first group. From then on every accepted frame advances the group position, and the last one of
 * a group sends the sums and clears them. Settings may change while frames flow, so Process checks
 * the factor and the averaging length against each frame.
 */
#include "Nodes/FrameRateDecimator/FrameRateDecimator.h"

#include <algorithm>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/File/RadarSemantics.h"

namespace Halvex::Corvane {
namespace {

constexpr const char* kExpectedSignal =
    "FrameRateDecimator expected signal SIGNAL_SEMANTIC_RADAR_FRAME / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h";

}  // namespace

void FrameRateDecimator::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                       gsl::span<const ParameterSection> sections) {
  helper_.updateForNode(sections, parameters);
}

ProcessResult FrameRateDecimator::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                          SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  const auto* frame = ReadSignalFrame(frames[inputs[0]]);
  const auto [shape, data] = GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32);
  const auto values = VectorSpan(data);
  // The frame must hold two rows of the stated width, because both are read below as one run of 2
  // * bins values.
  if (values.empty() || shape == nullptr || shape->size() < 2 || values.size() < 2 * std::size_t{shape->Get(1)}) {
    throw FlowProcessError(kExpectedSignal);
  }
  const std::size_t bins = shape->Get(1);

  if (!frameConfig_.valid) {
    frameConfig_ = ReadFrameConfig(GetStateChanges(frame));
    if (frameConfig_.valid) {
      CORVANE_LOG(LogLevel::Debug3) << "initialising FrameRateDecimator node " << id;
      // The geometry is already marked valid here. If initialise throws, later frames do not try
      // again; they find the window not ready and are dropped without an error.
      initialise();
      // The own counter continues from this frame and is raised before each output: after a start
      // at 20 the first output carries 21.
      outputCounter_ = frame->counter();
    }
  }
  if (!windowReady_) {
    return ProcessResult::Break;
  }

  // The factor may have been changed after initialisation; 0 would divide by zero.
  if (helper_.fpsDecimFactor == 0) {
    throw FlowConfigurationError("FPSDecimFactor == 0, makes no sense");
  }
  const auto factor = static_cast<uint64_t>(static_cast<int64_t>(helper_.fpsDecimFactor));
  const uint64_t position = groupPosition_ % factor;
  // Positions beyond the window only count, also when NumFramesToDecimate grew later.
  if (bins != 0 && position < window_.size() && static_cast<int64_t>(position) < helper_.framesToDecimate) {
    // The accumulator has the size given by the geometry, not by the current frame, so a wider
    // frame would write past its end.
    if (2 * bins > accumulator_.size()) {
      throw FlowProcessError("FrameRateDecimator: frame has more range bins than its frame configuration");
    }
    frameRateDecimate(values.first(2 * bins), window_[position]);
  }
  ++groupPosition_;
  // With factor 4 the frames at positions 0 to 2 end here; the one at position 3 raises the count
  // to 4 and completes the group.
  if (groupPosition_ % factor != 0) {
    return ProcessResult::Break;
  }
  ++outputCounter_;
  createSignalFrameAndSend(*frame, frames[output]);
  // Cleared only after sending, as the output is built from these sums. Without it each group
  // would add to the one before.
  std::fill(accumulator_.begin(), accumulator_.end(), 0.0f);
  return ProcessResult::Continue;
}

void FrameRateDecimator::initialise() {
  CheckFrameConfig(frameConfig_, "FrameRateDecimator");
  accumulator_.assign(2 * static_cast<std::size_t>(frameConfig_.numberOfBins), 0.0f);
  const auto length = static_cast<uint32_t>(helper_.framesToDecimate);
  // Compared unsigned, so a negative length becomes very large: -1 turns into 4294967295 and is
  // refused by a factor of 4. Zero passes this test and is caught by the next.
  if (length > static_cast<uint32_t>(helper_.fpsDecimFactor)) {
    throw FlowConfigurationError("cant have numframestodecimate > fpsdecim in FrameRateDecimator");
  }
  if (length == 0) {
    throw FlowConfigurationError("FramesToDecimate == 0, makes no sense");
  }
  // The window list has a fixed capacity, so the length must be checked before it is filled.
  if (length > kMaxFrameRateWindowSize) {
    throw FlowConfigurationError("FramesToDecimate > MaxFrameRateWindowSize ");
  }
  FillFrameRateWindow(window_, length, static_cast<uint8_t>(helper_.windowType), helper_.taperPercent,
                      helper_.gaussAlpha);
  windowReady_ = true;
}

void FrameRateDecimator::frameRateDecimate(gsl::span<const float> input, float weight) {
  for (std::size_t j = 0; j < input.size(); ++j) {
    accumulator_[j] += input[j] * weight;
  }
}

void FrameRateDecimator::createSignalFrameAndSend(const Serialization::SignalFrame& input, SignalFrame& output) {
  const uint32_t counter = helper_.useOutputCounter ? static_cast<uint32_t>(outputCounter_) : input.counter();
  // Announced with the first output only; later frames carry no state changes.
  const bool announce = !stateChangesSent_;
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = announce ? createStateChanges(fbb, frameConfig_) : StateChangesOffset{};
    // The timestamp is that of the group's last frame, the one being processed when the output is
    // sent.
    return BuildSignalFrame(fbb, {2, frameConfig_.numberOfBins}, counter, input.timestamp(), SIGNAL_SEMANTIC_RADAR_J5,
                            ARRAY_SEMANTIC_BBIQ_FLOAT32, accumulator_, stateChanges);
  });
  // Set after the write, so an announcement that failed with an exception is repeated with the
  // next output.
  stateChangesSent_ = true;
}

CORVANE_REGISTER_NODE(FrameRateDecimator, "FrameRateDecimator");

}  // namespace Halvex::Corvane
