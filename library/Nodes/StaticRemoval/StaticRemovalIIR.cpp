/*
 * Subtracts a slowly adapting background from baseband floats and writes the result over the input
 * array. Process finds the array, lets InitialiseFrom size the background once, advances the ramp
 * with updateSmoothCoeff and then calls update, which reads the coefficient that the ramp step has
 * just set. The J9 class reuses ramp and filter and adds the choice of a background block by
 * active transmitter; one ramp serves all transmitters. Settings are copied at set-up, so
 * parameters that arrive later do not change a running filter.
 */
#include "Nodes/StaticRemoval/StaticRemovalIIR.h"

#include <algorithm>
#include <cmath>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Core/ParameterHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kIIRCoeffKey = 0xcaa1c3c6;
constexpr uint32_t kIIRRampLengthKey = 0xfa745883;
constexpr uint32_t kNumTxChannelsKey = 0xdfdf7598;

constexpr const char* kMissingJ5Text =
    "StaticRemoval_IIR expected SIGNAL_SEMANTIC_RADAR_FRAME / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h";
constexpr const char* kMissingJ9Text =
    "StaticRemoval_IIR_J9 expected SIGNAL_SEMANTIC_RADAR_FRAME_J9 / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h";
constexpr const char* kMissingTxMaskText =
    "StaticRemoval_IIR_J9 expected SIGNAL_SEMANTIC_RADAR_FRAME_J9 / ARRAY_SEMANTIC_RADAR_TX_MASK see Semantics.h";

// Active transmitter by Tx mask: Tx1 (bit 1) wins over Tx0 (bit 0); numbered from 1.
uint32_t ActiveTransmitter(SignalFrame& input) {
  // A frame without a mask is refused and not given a default, because a wrong guess would blend
  // it into another transmitter's background.
  const auto mask = ReadChannelMask(ReadSignalFrame(input), ARRAY_SEMANTIC_RADAR_TX_MASK);
  if (!mask) {
    throw FlowProcessError(kMissingTxMaskText);
  }
  const uint32_t bits = *mask;
  // Bits above the lowest two are ignored: mask 3 gives 2, while mask 4 counts as no active
  // transmitter and throws.
  if ((bits & 2u) != 0) {
    return 2;
  }
  if ((bits & 1u) != 0) {
    return 1;
  }
  throw FlowProcessError("No active Tx channel in tx_mask in StaticRemovalInplace_IIR_J9 node");
}

}  // namespace

// Process writes into its input and ignores the output index, so a flow that does not flag the
// node in place is refused here. The J9 node inherits this check, and with it the message that
// names the base class.
void StaticRemovalInplace_IIR::BuildUp() {
  if ((flags & NodeFlagInPlace) == 0) {
    throw FlowConfigurationError("StaticRemovalInplace_IIR processInplace=true not set in flow ");
  }
}

void StaticRemovalInplace_IIR::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                             gsl::span<const ParameterSection> sections) {
  for (const ParameterSection& entry : sections) {
    // ReadSection is virtual, so the J9 node reads its extra key within this same loop.
    ReadSection(ParameterHelper::FindSection(parameters, entry.sectionKey));
  }
}

void StaticRemovalInplace_IIR::ReadSection(ParameterHelper::SectionRef section) {
  ParameterHelper::ReadScalar(section[kIIRCoeffKey], settings_.IIRCoeff);
  ParameterHelper::ReadScalar(section[kIIRRampLengthKey], settings_.IIRRampLength);
}

void StaticRemovalInplace_IIR_J9::ReadSection(ParameterHelper::SectionRef section) {
  StaticRemovalInplace_IIR::ReadSection(section);
  ParameterHelper::ReadScalar(section[kNumTxChannelsKey], numTxChannels_);
}

bool StaticRemovalInplace_IIR::InitialiseFrom(SignalFrame& input, const char* logText, std::size_t valuesPerBin) {
  if (initialised_) {
    return true;
  }
  geometry_ = ReadFrameConfig(GetStateChanges(ReadSignalFrame(input)));
  if (!geometry_.valid) {
    return false;
  }
  // The count is checked before it sizes the background. If the check throws, initialised_ stays
  // false and a later frame can still set the node up.
  const std::size_t bins = CheckedBinCount(geometry_);
  CORVANE_LOG(LogLevel::Debug3) << logText << id;
  background_.assign(valuesPerBin * bins, 0.0f);
  finalCoefficient_ = settings_.IIRCoeff;
  rampLength_ = settings_.IIRRampLength;
  initialised_ = true;
  return true;
}

std::size_t StaticRemovalInplace_IIR::CheckedBinCount(const frameConfig& geometry) const {
  return CheckJ5BinCount(geometry);
}

std::size_t StaticRemovalInplace_IIR_J9::CheckedBinCount(const frameConfig& geometry) const {
  CheckFrameConfig(geometry, "staticRemovalInplace_IIR_J9");
  return static_cast<std::size_t>(geometry.numberOfBins);
}

void StaticRemovalInplace_IIR::updateSmoothCoeff() {
  // A negative length is treated as 0; cast directly to unsigned it would become huge and the ramp
  // would not end. With length 0 the coefficient stays 0 whatever IIRCoeff says, and the output is
  // half the difference to the previous frame.
  if (frameCount_ < static_cast<uint64_t>(std::max<int32_t>(rampLength_, 0))) {
    // For a coefficient of 0.9 and a length of 3 the frames get 0.9^3 = 0.729, 0.9^1.5 = 0.854 and
    // 0.9. After that the counter stands still and alpha_ keeps its last value.
    alpha_ = std::pow(finalCoefficient_, static_cast<float>(rampLength_) / static_cast<float>(frameCount_ + 1));
    ++frameCount_;
  }
}

void StaticRemovalInplace_IIR::update(float* values, float* background, std::size_t count) const {
  // Cancels the boost that the subtraction gives to an alternating input: at alpha 0.9 that input
  // settles at 2/1.9 = 1.053 times its size, and the gain of 0.95 brings it back to 1.
  const float gain = (alpha_ + 1.0f) / 2.0f;
  for (std::size_t i = 0; i < count; ++i) {
    // The input is saved first because its place is overwritten before the background takes it in.
    // The output uses the background as it was before this frame.
    const float x = values[i];
    values[i] = (x - background[i]) * gain;
    background[i] = (1.0f - alpha_) * x + alpha_ * background[i];
  }
}

ProcessResult StaticRemovalInplace_IIR::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  SignalFrame& input = frames[inputs[0]];
  const FloatArrayView array =
      FindFloatArray(input, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32, kMissingJ5Text);
  const std::size_t bins = IQRowLength(array);
  // Until a frame brings a valid geometry, the array is left unchanged and the ramp does not
  // advance.
  if (!InitialiseFrom(input, "initialising StaticRemovalInplace_IIR node ", 2)) {
    return ProcessResult::Break;
  }
  updateSmoothCoeff();
  // Keeps update within background_. A frame with fewer bins is accepted and touches only the
  // leading entries.
  if (2 * bins > background_.size()) {
    throw FlowProcessError("StaticRemovalInplace_IIR frame has more range bins than configured");
  }
  update(array.values.data(), background_.data(), 2 * bins);
  return ProcessResult::Continue;
}

ProcessResult StaticRemovalInplace_IIR_J9::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                                   SignalFrameIndex) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  SignalFrame& input = frames[inputs[0]];
  const FloatArrayView array =
      FindFloatArray(input, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_BBIQ_FLOAT32, kMissingJ9Text);
  const uint32_t transmitter = ActiveTransmitter(input);
  // The layout must be receive channels, then the I/Q pair, then range bins; the sizes below are
  // taken from it.
  if (array.shape.size() != 3 || array.shape[1] != 2) {
    throw FlowProcessError("bad float data");
  }
  const std::size_t channels = array.shape[0];
  const std::size_t bins = array.shape[2];
  if (!Initialised()) {
    // Must come before set-up: a count of 0 would leave an empty background and make the division
    // below divide by zero.
    if (numTxChannels_ < 1) {
      throw FlowConfigurationError("NumTxChannels must be at least 1 in StaticRemovalInplace_IIR_J9 node");
    }
    const auto transmitters = static_cast<uint32_t>(numTxChannels_);
    // With 2 transmitters, 2 channels and 3 bins this asks for 8 values per bin, 24 in all, which
    // makes 12 for each transmitter.
    if (!InitialiseFrom(input, "initialising StaticRemovalInplace_IIR_J9 node ", transmitters * channels * 2)) {
      return ProcessResult::Break;
    }
    transmitters_ = transmitters;
    valuesPerTransmitter_ = background_.size() / transmitters;
  }
  updateSmoothCoeff();
  const std::size_t values = 2 * channels * bins;
  // An array without values has nothing to filter and passes before its transmitter is compared
  // with the configured number.
  if (values == 0) {
    return ProcessResult::Continue;
  }
  if (transmitter > transmitters_) {
    throw FlowProcessError("Active Tx channel beyond NumTxChannels in StaticRemovalInplace_IIR_J9 node");
  }
  if (values > valuesPerTransmitter_) {
    throw FlowProcessError("StaticRemovalInplace_IIR_J9 frame has more values than configured");
  }
  // Transmitters are numbered from 1, hence the subtraction. In the example of 12 values per
  // frame, transmitter 2 works on entries 12 to 23.
  update(array.values.data(), background_.data() + (transmitter - 1) * values, values);
  return ProcessResult::Continue;
}

// The node is returned as a plain owning pointer, which the caller has to delete. BuildUp is not
// run here.
template <>
FlowNode* CreateNodeByTypeId<kStaticRemovalIIRTypeId>(
    uint32_t nodeId, const FlowNodeConfiguration<kStaticRemovalIIRTypeId>& configuration) {
  return new StaticRemovalInplace_IIR(nodeId, configuration);
}

template <>
FlowNode* CreateNodeByTypeId<kStaticRemovalIIRJ9TypeId>(
    uint32_t nodeId, const FlowNodeConfiguration<kStaticRemovalIIRJ9TypeId>& configuration) {
  return new StaticRemovalInplace_IIR_J9(nodeId, configuration);
}

CORVANE_REGISTER_NODE(StaticRemovalInplace_IIR, "StaticRemovalInplace_IIR");
CORVANE_REGISTER_NODE_WITH_ID(StaticRemovalInplace_IIR_J9, kStaticRemovalIIRJ9TypeId, "staticRemovalInplace_IIR_J9");

}  // namespace Halvex::Corvane
