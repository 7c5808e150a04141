/*
 * Turns each detection frame into a presence state with distance and confidence, and announces
 * state changes in a node message. SetParameters fills the tables and BuildUp creates the state
 * machine from them, so both must run before Process. Process unpacks the record, runs the
 * machine, asks it for the distance, may replace that by a held one, publishes the state if it
 * changed and writes the output frame. Firmware values are carried across frames, so the debug
 * output repeats the last accepted set when a frame brings no valid one.
 */
#include "Nodes/Quiral/QuiralStateMachineNode.h"

#include <cmath>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterBuilder.h"
#include "Core/ParameterHelper.h"
#include "Core/SaturatingCast.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {
namespace {

using namespace ParameterHelper;

constexpr std::size_t kTableSize = QUIRAL_STATE_COUNT * QUIRAL_STATE_COUNT;
constexpr std::size_t kRecordValues = 9;
constexpr std::size_t kMinFirmware = 9;
constexpr std::size_t kMaxFirmware = 10;

}  // namespace

// ReadFirmware accepts at most kMaxFirmware values, so this one reservation spares it later
// allocations.
QuiralStateMachineNode::QuiralStateMachineNode(uint32_t nodeId) : FlowNode(nodeId) {
  firmware_.reserve(kMaxFirmware);
}

void QuiralStateMachineNode::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                           gsl::span<const ParameterSection>) {
  CORVANE_LOG(LogLevel::Debug) << "QuiralStateMachine::SetParameters()";
  const SectionRef machine = FindSection(parameters, QuiralIds::kStateMachineSection);
  int32_t m[kTableSize];
  int32_t n[kTableSize];
  const bool haveM = ReadArrayParameter<int32_t>(machine[QuiralIds::kMKey], kTableSize, m);
  const bool haveN = ReadArrayParameter<int32_t>(machine[QuiralIds::kNKey], kTableSize, n);
  // M and N count only as a pair; one without the other does not set mnFound_, without which
  // BuildUp throws.
  if (haveM && haveN) {
    // The flat arrays are stored row by row: index QUIRAL_STATE_COUNT + 1 lands in row 1, column
    // 1. Entries have to fit int16_t.
    for (std::size_t i = 0; i < kTableSize; ++i) {
      parameters_.mnTable[i / QUIRAL_STATE_COUNT][i % QUIRAL_STATE_COUNT] = {static_cast<int16_t>(m[i]),
                                                                             static_cast<int16_t>(n[i])};
    }
    mnFound_ = true;
  }
  float low[kTableSize];
  float high[kTableSize];
  const bool haveLow = ReadArrayParameter<float>(machine[QuiralIds::kRangeLowKey], kTableSize, low);
  const bool haveHigh = ReadArrayParameter<float>(machine[QuiralIds::kRangeHighKey], kTableSize, high);
  if (haveLow && haveHigh) {
    for (std::size_t i = 0; i < kTableSize; ++i) {
      parameters_.rangeTable[i / QUIRAL_STATE_COUNT][i % QUIRAL_STATE_COUNT] = {low[i], high[i]};
    }
    rangeFound_ = true;
  }
  int32_t farFirst[QUIRAL_STATE_COUNT];
  if (ReadArrayParameter<int32_t>(machine[QuiralIds::kMajorFirstKey], QUIRAL_STATE_COUNT, farFirst)) {
    for (std::size_t s = 0; s < QUIRAL_STATE_COUNT; ++s) parameters_.farFirst[s] = static_cast<uint32_t>(farFirst[s]);
  }
  ReadArrayParameter<float>(machine[QuiralIds::kTrackFilterKey], QUIRAL_STATE_COUNT,
                            parameters_.trackFilterCoefficients);
  bool useDefault = false;
  if (ReadScalar(machine[QuiralIds::kUseDefaultDistanceKey], useDefault)) {
    parameters_.defaultDistance = useDefault ? 1 : 0;
  }
  ReadScalar(machine[QuiralIds::kDistanceHoldKey], distanceHold_);
  ReadScalar(machine[QuiralIds::kDistanceHoldThresholdKey], distanceHoldThreshold_);

  ReadArrayParameter<int32_t>(FindSection(parameters, QuiralIds::kDecimationSection)[QuiralIds::kFactorPerStateKey],
                              QUIRAL_STATE_COUNT, factorPerState_);

  const SectionRef range = FindSection(parameters, QuiralIds::kRangeSection);
  int32_t offsetCm = 0;
  if (ReadScalar(range[QuiralIds::kRangeOffsetKey], offsetCm)) {
    parameters_.offset = static_cast<float>(offsetCm) / 100.0f;
  }
  float binLengthCm = 0.0f;
  if (ReadScalar(range[QuiralIds::kRangeBinLengthKey], binLengthCm)) {
    // A bin's distance is taken a quarter bin beyond its start.
    parameters_.step = binLengthCm / 100.0f;
    // Has to follow the offset assignment above, which would otherwise overwrite it. An offset of
    // -30 cm with 10 cm bins gives -0.3 + 0.025 = -0.275 m.
    parameters_.offset += 0.25f * parameters_.step;
  }
  ReadScalar(FindSection(parameters, QuiralIds::kDcMapSection)[QuiralIds::kInitFramesKey],
             parameters_.initialCountdown);
  const SectionRef thresholding = FindSection(parameters, QuiralIds::kThresholdingSection);
  ReadScalar(thresholding[QuiralIds::kZoneStartKey], parameters_.detectionZoneStart);
  ReadScalar(thresholding[QuiralIds::kZoneBinsKey], parameters_.detectionZoneBins);
}

void QuiralStateMachineNode::BuildUp() {
  CORVANE_LOG(LogLevel::Debug) << "QuiralStateMachine::BuildUp()";
  if (!mnFound_) {
    throw FlowConfigurationError("MN matrix not found during pararmeter parsing");
  }
  if (!rangeFound_) {
    throw FlowConfigurationError("Range matrix not found during parameter parsing");
  }
  wrapper_ = std::make_unique<Quiral::EmbeddedStateMachineWrapper>(parameters_);
}

// An ill-formed record is logged, not thrown, so the machine still runs on the values a new
// InputRecord starts with; the firmware values are read either way.
QuiralStateMachineNode::InputRecord QuiralStateMachineNode::UnpackInput(const Serialization::SignalFrame* frame) {
  InputRecord record;
  const auto [shape, data] = GetSignalHelper<uint32_t>(frame, QuiralIds::kDetectionSignal, QuiralIds::kDetections);
  const auto dims = VectorSpan(shape);
  const auto values = VectorSpan(data);
  // Only the first record is used even if the array holds several; the length test keeps the reads
  // up to index 6 within bounds.
  if (dims.size() >= 2 && dims[1] == kRecordValues && values.size() >= kRecordValues) {
    record.detectorCounter = values[0];
    record.majorDetected = values[1] != 0;
    record.minorDetected = values[2] != 0;
    record.majorBin = static_cast<uint8_t>(values[5]);
    record.minorBin = static_cast<uint8_t>(values[6]);
  } else {
    CORVANE_LOG(LogLevel::Error) << "State machine input ill formed";
  }
  ReadFirmware(frame);
  return record;
}

// Nine or ten values replace the stored set. Any other length leaves it as it was and, unless an
// empty array was sent, logs an error.
void QuiralStateMachineNode::ReadFirmware(const Serialization::SignalFrame* frame) {
  const auto [shape, data] = GetSignalHelper<uint32_t>(frame, QuiralIds::kDebugSignal, QuiralIds::kDebugFirmware);
  const auto values = VectorSpan(data);
  if (shape != nullptr && values.empty()) {
    return;  // an empty record keeps the last one
  }
  if (values.size() >= kMinFirmware && values.size() <= kMaxFirmware) {
    firmware_.assign(values.begin(), values.end());
    return;
  }
  CORVANE_LOG(LogLevel::Error) << "Firmware detection input ill-formed: " << values.size() << " " << kMinFirmware
                               << " " << kMaxFirmware;
}

// Steadies the reported distance: a new value is adopted when presence starts or ends, or when a
// present target is at least the threshold away from the held distance. With a threshold of 0.1 m
// and 1.2 m held at a non-zero confidence, 1.25 m is still reported as 1.2 m, while 1.4 m is
// adopted. Both reference arguments are rewritten in place.
void QuiralStateMachineNode::HoldDistance(Quiral::State state, float& distance, float& confidence) {
  const bool present = state == Quiral::State::PresenceInWindow || state == Quiral::State::PresenceFar;
  Report current;
  current.presence = present ? 1 : 0;
  current.distance = std::round(distance * 1000.0f) / 1000.0f;
  current.confidence = SaturatingCast<uint8_t>(std::round(confidence));
  // Distances are compared in whole millimetres, dropping fractions. The reference is the held
  // distance, not the last one, so slow drift adds up: three steps of 0.04 m pass a 0.1 m
  // threshold.
  const auto millimetres = [](float metres) { return SaturatingCast<int64_t>(metres * 1000.0f); };
  const bool moved = present && millimetres(std::fabs(current.distance - held_.distance)) >=
                                    millimetres(distanceHoldThreshold_);
  if (current.presence != previous_.presence || moved) {
    held_ = current;
    distance = current.distance;
    confidence = current.confidence;
  } else if (held_.distance != 0.0f && held_.confidence != 0) {
    // Reached only when the held distance and confidence are both non-zero; otherwise the caller's
    // values stay as they came, unrounded.
    distance = held_.distance;
    confidence = held_.confidence;
  }
  previous_ = current;
}

void QuiralStateMachineNode::PublishState(Quiral::State state, uint32_t factor) {
  const uint16_t one[] = {1};
  const uint32_t stateValue[] = {static_cast<uint32_t>(state)};
  const uint32_t source[] = {id};
  const uint32_t factorValue[] = {factor};
  PublishNodeMessage(*this, messageBuilder_, QuiralIds::kPresenceStateUpdate, QuiralIds::kPresenceStateSection,
                     ParameterEntryInput<uint32_t>{QuiralIds::kCurrentStateKey, stateValue, one},
                     ParameterEntryInput<uint32_t>{QuiralIds::kSourceNodeKey, source, one},
                     ParameterEntryInput<uint32_t>{QuiralIds::kMessageDecimationFactorKey, factorValue, one});
}

ProcessResult QuiralStateMachineNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                              SignalFrameIndex output) {
  if (inputs.empty() || !wrapper_) {
    throw FlowConfigurationError("QuiralStateMachineNode needs an input frame and BuildUp");
  }
  const Serialization::SignalFrame* frame = ReadSignalFrame(frames[inputs[0]]);
  const uint32_t counter = frame != nullptr ? frame->counter() : 0;
  const uint64_t timestamp = frame != nullptr ? frame->timestamp() : 0;
  const InputRecord record = UnpackInput(frame);
  float confidence = 0.0f;
  // The bins are passed minor first here but major first to GetDistance below, so keep the two
  // calls apart when editing.
  const Quiral::State state = wrapper_->RunAndGetState(record.majorDetected, record.minorDetected, record.minorBin,
                                                       record.majorBin, confidence);
  float distance = wrapper_->GetDistance(record.majorBin, record.minorBin);
  // While initialising or deciding, the machine's own values pass through and held_ and previous_
  // stay untouched, so the hold later resumes from the last report made outside those states.
  if (distanceHold_ && state != Quiral::State::Initialising && state != Quiral::State::Deciding) {
    HoldDistance(state, distance, confidence);
  }
  // published_ makes the first state go out even if it equals the initial lastPublished_. A run of
  // states A, A, B sends two messages.
  if (!published_ || state != lastPublished_) {
    const auto index = static_cast<std::size_t>(state);
    // A state outside the table gets factor 1 instead of reading past its end.
    PublishState(state, static_cast<uint32_t>(index < QUIRAL_STATE_COUNT ? factorPerState_[index] : 1));
    published_ = true;
    lastPublished_ = state;
  }
  const Quiral::MNSumDebugInfo sums = wrapper_->getMNSums();
  const uint32_t stateValues[2] = {record.detectorCounter, static_cast<uint32_t>(state)};
  const float floats[2] = {distance, confidence};
  const uint32_t debug[4] = {0, sums.reserved, sums.windowSum, sums.noDetectionSum};
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    SignalList signals;
    AppendSignal(signals, fbb, QuiralIds::kStateSignal, QuiralIds::kStateArray, {2}, stateValues,
                 QuiralIds::kStatesFloat, {2}, floats);
    // Until a valid set arrives, firmware_ is empty and its shape is {1, 0}.
    AppendSignal(signals, fbb, QuiralIds::kStateDebugSignal, QuiralIds::kStatesDebug, {1, 4}, debug,
                 QuiralIds::kDebugFirmware, {1, firmware_.size()}, firmware_);
    return BuildSignalFrameFromSignals(fbb, counter, timestamp, 0, signals);
  });
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE_WITH_ID(QuiralStateMachineNode, QuiralStateMachineNode::kTypeId, "QuiralStateMachineNode");

}  // namespace Halvex::Corvane
