/*
 * Turns the cluster array of each input frame into a debounced presence answer. Process checks the
 * array's shape against its data, asks whether there is at least one row, lets Switch record the
 * answer in the history and perhaps flip state_, and then lets TakeRecord fill the output values
 * from the first row. state_ selects which pair of M and N applies, so entering and leaving
 * presence can need different evidence. BuildUp has to run after SetParameters and before the
 * first frame, since it checks the pairs and fills the history.
 */
#include "Nodes/AppNodes/AppLogicSimpleNode.h"

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SaturatingCast.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/DSP/ClusterListHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kMKey = 0xc80bfd18;            // "M"
constexpr uint32_t kNKey = 0xcb0c01d1;            // "N"
static_assert(kMKey == Fnv1a("M") && kNKey == Fnv1a("N"));

// The distance and strength columns of a cluster row.
constexpr std::size_t kDistanceColumn = 1;
constexpr std::size_t kStrengthColumn = 7;
constexpr std::size_t kStateChangeAlignment = 8;

constexpr const char* kMissingClustersText =
    "AppLogicSimpleNode expected signal SIGNAL_SEMANTIC_CLUSTER / ARRAY_SEMANTIC_CLUSTER_PD1.";
constexpr const char* kMissingPowerText =
    "AppLogicSimpleNode expected signal SIGNAL_SEMANTIC_CLUSTER / ARRAY_SEMANTIC_POWER_PER_BIN.";

// Whether a shape's element count is exactly `values` (no overflow: the
// product stops growing once it is past the values).
bool ShapeHolds(const flatbuffers::Vector<uint16_t>& shape, std::size_t values) {
  // {2, 10} holds for exactly 20 values; {0, 10} holds only for empty data, the form of a frame
  // without rows.
  uint64_t product = 1;
  for (const uint16_t dimension : shape) {
    product *= dimension;
    if (product > values) {
      return false;
    }
  }
  return product == values;
}

}  // namespace

void AppLogicSimpleNode::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                       gsl::span<const ParameterSection> sections) {
  for (const ParameterSection& entry : sections) {
    const ParameterHelper::SectionRef section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    if (!section) {
      continue;
    }
    ParameterHelper::ReadScalar(section[ParameterHelper::kEnableDebugKey], enableDebug_);
    const auto m = ParameterHelper::GetArray<int32_t>(section[kMKey]);
    const auto n = ParameterHelper::GetArray<int32_t>(section[kNKey]);
    // Both arrays must have exactly two entries, index 0 for leaving absence and index 1 for
    // leaving presence. Otherwise the pairs set before stay, so M and N never come from different
    // sections.
    if (m.size() == 2 && n.size() == 2) {
      M_ = {m[0], m[1]};
      N_ = {n[0], n[1]};
    }
  }
}

void AppLogicSimpleNode::BuildUp() {
  if (M_[0] > N_[0] || M_[1] > N_[1]) {
    throw FlowProcessError("Invalid configuration of AppLogicSimpleNode: M > N");
  }
  history_.create(kHistoryLength);
}

// Needs M of the newest N answers to differ from the current state. With M 3 and N 5 for absence,
// the answers 1, 0, 1, 1 after a run of zeros flip to presence on the fourth. The push comes first
// so that this frame counts, and agreeing answers are recorded too, as they fill later windows. An
// N above 16 yields a count of 0, which a positive M never meets.
void AppLogicSimpleNode::Switch(uint8_t candidate) {
  history_.push(candidate);
  if (candidate == state_) {
    return;
  }
  const uint32_t count = history_.countNewest(N_[state_], candidate);
  if (count >= static_cast<uint32_t>(M_[state_])) {
    state_ = candidate;
  }
}

// While present, a frame without rows leaves the distance and strength of the last row taken in
// output_, but debugLength_ 0 makes the debug record empty.
void AppLogicSimpleNode::TakeRecord(gsl::span<const float> rows, bool hasRows) {
  debugLength_ = 0;
  output_[0] = state_;
  if (state_ == 0) {
    output_[1] = 0;
    output_[3] = 0;
  } else if (hasRows) {
    const float distance = rows[kDistanceColumn];
    const float strength = rows[kStrengthColumn];
    // A distance of 2.5 is sent as 250.
    output_[1] = SaturatingCast<int32_t>(distance * 100.0f);
    output_[3] = SaturatingCast<int32_t>(strength);
    debug_ = {};
    debug_[kDistanceColumn] = distance;
    debug_[kStrengthColumn] = strength;
    debugLength_ = kDebugRecordLength;
  }
  output_[2] = 0;
  output_[4] = 0;
}

ProcessResult AppLogicSimpleNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                          SignalFrameIndex output) {
  if (inputs.empty()) {
    throw FlowProcessError("Empty input to AppLogicSimpleNode.");
  }
  const Serialization::SignalFrame* input = ReadSignalFrame(frames[inputs[0]]);
  const auto [shape, data] = GetSignalHelper<float>(input, SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1);
  if (shape == nullptr || shape->size() == 0) {
    throw FlowProcessError(kMissingClustersText);
  }
  const gsl::span<const float> rows = VectorSpan(data);
  const bool hasRows = shape->Get(0) != 0;
  // Rows are read up to their strength column; a shape that promises other
  // data than the frame holds is not a cluster array.
  if (!ShapeHolds(*shape, rows.size()) || (hasRows && rows.size() <= kStrengthColumn)) {
    throw FlowProcessError(kMissingClustersText);
  }
  gsl::span<const float> power;
  // Power per bin is required only for the debug output; without debug, a frame that lacks it is
  // accepted.
  if (enableDebug_) {
    const auto [powerShape, powerData] =
        GetSignalHelper<float>(input, SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_POWER_PER_BIN);
    if (powerShape == nullptr || powerShape->size() == 0) {
      throw FlowProcessError(kMissingPowerText);
    }
    power = VectorSpan(powerData);
    if (power.size() > UINT16_MAX) {
      throw FlowProcessError(kMissingPowerText);  // more bins than a shape can state
    }
  }

  // The input checks are done by now, so a rejected frame leaves no answer in the history. Switch
  // goes first because TakeRecord reads the new state.
  Switch(hasRows ? 1 : 0);
  TakeRecord(rows, hasRows);

  const uint32_t nodeName[] = {id};
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    StateChangesOffset stateChanges = 0;
    if (const auto* bytes = input->state_changes()) {
      stateChanges = NestStateChanges(fbb, {bytes->data(), bytes->size()}, kStateChangeAlignment);
    }
    SignalList signals;
    AppendSignal(signals, fbb, SIGNAL_SEMANTIC_HUMAN_PRESENCE, ARRAY_SEMANTIC_NODE_NAME, {1}, nodeName,
                 ARRAY_SEMANTIC_HUMAN_PRESENCE, {output_.size()}, output_);
    if (enableDebug_) {
      AppendSignal(signals, fbb, SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1, {debugLength_},
                   gsl::span<const float>(debug_.data(), debugLength_), ARRAY_SEMANTIC_POWER_PER_BIN,
                   {1, power.size()}, power);
    }
    return BuildSignalFrameFromSignals(fbb, input->counter(), input->timestamp(), stateChanges, signals);
  });
  return ProcessResult::Continue;
}

static_assert(AppLogicSimpleNode::kTypeId == Fnv1a("AppLogicSimpleNode"));
CORVANE_REGISTER_NODE(AppLogicSimpleNode, "AppLogicSimpleNode");

}  // namespace Halvex::Corvane
