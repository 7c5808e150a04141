/*
 * Merges presence frames into one report per source and writes the selected report as a single-row
 * frame. SetParameters reads the configuration until BuildUp has run; after that the same entry
 * point takes transient blockout messages. BuildUp creates the three report slots that Process
 * relies on. A Process call updates the slots from its input frames, lets the combiner choose one
 * and writes it out. Slots persist between calls, so a source missing from the inputs keeps its
 * last report.
 */
#include "Nodes/AppNodes/AppLogicCombinerNode.h"

#include <algorithm>
#include <cmath>

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterBuilder.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/AppNodes/PresenceRows.h"
#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/DSP/DetectionSemantics.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kCombinerSection = 0x75b1cc8f;  // "AppLogicCombiner"
constexpr uint32_t kCombineModeKey = 0x74ad69d1;
constexpr uint32_t kThresholdingCtrlSection = 0xc8ef8c39;
constexpr uint32_t kEnableKey = 0x8614a9ee;
constexpr uint32_t kAutoTriggerKey = 0x4697055e;
constexpr uint32_t kDisableTimeKey = 0xf4db2fba;
constexpr uint32_t kMinMaxDisableTimeKey = 0xafb2b7c8;
// Ties these hex values to their key names at compile time, so a mistyped one stops the build
// instead of silently finding no parameter.
static_assert(kCombinerSection == Fnv1a("AppLogicCombiner") && kCombineModeKey == Fnv1a("CombineMode") &&
              kThresholdingCtrlSection == Fnv1a("ThresholdingCtrl") && kAutoTriggerKey == Fnv1a("AutoTrigger") &&
              kDisableTimeKey == Fnv1a("DisableTime") && kMinMaxDisableTimeKey == Fnv1a("MinMaxDisableTime"));
static_assert(kTransientBlockOutFlagKey == Fnv1a("TriggerState") && kTriggerTimeKey == Fnv1a("TriggerTime") &&
              kTransientBlockOutSenderKey == Fnv1a("TransientBlockOutSender"));

constexpr uint32_t kSources[] = {0, 1, 2};
constexpr uint8_t kBlockoutSender = 1;

}  // namespace

void AppLogicCombinerNode::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                         gsl::span<const ParameterSection>) {
  if (built_) {
    handleTransientBlockOutMsg(parameters);
    return;
  }
  readConfiguration(parameters);
}

void AppLogicCombinerNode::readConfiguration(gsl::span<const uint8_t> parameters) {
  using ParameterHelper::ReadScalar;
  const auto combiner = ParameterHelper::FindSection(parameters, kCombinerSection);
  ReadScalar(combiner[kCombineModeKey], combiner_.combineMode);
  ReadScalar(combiner[ParameterHelper::kEnableDebugKey], combiner_.enableDebug);
  const auto control = ParameterHelper::FindSection(parameters, kThresholdingCtrlSection);
  ReadScalar(control[kEnableKey], thresholdingEnable_);
  ReadScalar(control[kAutoTriggerKey], autoTrigger_);
  ReadScalar(control[kDisableTimeKey], disableTime_);
  const auto times = ParameterHelper::GetArray<float>(control[kMinMaxDisableTimeKey]);
  // No values keep the default pair {0, 0}; one or three values throw.
  if (!times.empty()) {
    if (times.size() != minMaxDisableTime_.size()) {
      throw FlowConfigurationError("appLogicCombinerNode: MinMaxDisableTime needs two values");
    }
    std::copy(times.begin(), times.end(), minMaxDisableTime_.begin());
  }
}

void AppLogicCombinerNode::handleTransientBlockOutMsg(gsl::span<const uint8_t> parameters) {
  // This method is public, so a direct call before BuildUp is ignored here.
  if (!built_) {
    return;
  }
  using ParameterHelper::ReadScalar;
  if (const auto section = ParameterHelper::FindSection(parameters, kTransientBlockOutMsgSection)) {
    ReadScalar(section[kTransientBlockOutFlagKey], received_.triggerState);
    ReadScalar(section[kTriggerTimeKey], received_.triggerTime);
    ReadScalar(section[kTransientBlockOutSenderKey], received_.sender);
  }
  // Sender 0 turns autoTrigger_ off for good, since the configuration, the only place that can
  // turn it on, is not read again after BuildUp.
  if (received_.sender == 0) {
    autoTrigger_ = false;
  }
}

void AppLogicCombinerNode::notifyTransientBlockOutMsg(const transientBlockoutMsg& msg) {
  const uint16_t shape[] = {1};
  PublishNodeMessage(*this, messageBuilder_, kMessageSemantic, kTransientBlockOutMsgSection,
                     ParameterEntryInput<float>{kTriggerTimeKey, {&msg.triggerTime, 1}, shape},
                     ParameterEntryInput<int32_t>{kTransientBlockOutSenderKey, {&msg.sender, 1}, shape},
                     ParameterEntryInput<uint8_t>{kTransientBlockOutFlagKey, {&msg.triggerState, 1}, shape});
}

void AppLogicCombinerNode::BuildUp() {
  // Process looks the slots up with at(), which throws for a missing key, so all three must exist
  // before the first cycle.
  for (const uint32_t source : {1u, 2u, 0u}) {
    reports_[source] = truePresenceOutputImpl();
  }
  // Process clears and refills this vector, so the space reserved here is reused from cycle to
  // cycle.
  presenceRow_.reserve(rows_ * kPresenceRowLength);
  built_ = true;
}

// Each source takes the first row that carries its id; a row the presence
// array does not hold, or a frame without the arrays, changes nothing.
void AppLogicCombinerNode::updateReports(const Serialization::SignalFrame& frame) {
  const auto [idShape, idData] =
      GetSignalHelper<uint32_t>(&frame, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCE_SOURCE_ID);
  const auto [rowShape, rowData] =
      GetSignalHelper<float>(&frame, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCESINGLE);
  if (idShape == nullptr || idShape->size() == 0) {
    return;
  }
  const auto ids = VectorSpan(idData);
  const auto rows = VectorSpan(rowData);
  // The last dimension of the shape gives the number of ids, capped by the ids really there: shape
  // {1, 3} with two ids yields 2.
  const std::size_t idCount = std::min<std::size_t>(idShape->Get(idShape->size() - 1), ids.size());
  for (const uint32_t source : kSources) {
    const auto listed = ids.first(idCount);
    // With ids {2, 0}, source 0 reads row 1, source 2 reads row 0 and source 1 keeps its old
    // report.
    const auto found = std::find(listed.begin(), listed.end(), source);
    if (found == listed.end()) {
      continue;
    }
    const std::size_t row = static_cast<std::size_t>(found - listed.begin());
    if ((row + 1) * kPresenceRowLength > rows.size()) {
      continue;
    }
    ReadPresenceRow(rows.subspan(row * kPresenceRowLength).first<kPresenceRowLength>(), reports_.at(source));
  }
}

ProcessResult AppLogicCombinerNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                            SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  const Serialization::SignalFrame* first = nullptr;
  double frameTime = 0.0;
  bool haveConfidence = false;
  float c0 = 0.0f;
  float c1 = 0.0f;
  // Inputs are merged in order: when two frames carry the same source, the later one wins, while
  // counter and times come from the first readable frame and the confidence from the first frame
  // that has one.
  for (const SignalFrameIndex index : inputs) {
    const Serialization::SignalFrame* frame = ReadSignalFrame(frames[index]);
    if (frame == nullptr) {
      continue;
    }
    if (first == nullptr) {
      first = frame;
      const auto times =
          VectorSpan(GetSignalHelper<double>(frame, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE).second);
      frameTime = times.empty() ? 0.0 : times[0];
    }
    updateReports(*frame);
    if (!haveConfidence) {
      const auto confidence = VectorSpan(
          GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE).second);
      if (!confidence.empty()) {
        haveConfidence = true;
        // A single value stands for both.
        c0 = confidence[0];
        c1 = confidence.size() > 1 ? confidence[1] : c0;
      }
    }
  }
  // No input could be read: the output frame is left unwritten and the reports stay as they were.
  if (first == nullptr) {
    return ProcessResult::Break;
  }
  const uint32_t counter = first->counter();
  // The result is a reference to a slot or to the combiner's own report, so neither may be changed
  // before the row is written.
  const truePresenceOutputImpl& selected =
      combiner_.combineTruePresenceOutputs(counter, reports_.at(0), reports_.at(1), reports_.at(2));
  float confidence = 0.0f;
  if (haveConfidence) {
    // With presence the larger value counts and NaN is passed over on either side: 40 and 70 give
    // 70, NaN and 70 give 70, 40 and NaN give 40, as std::max returns its first argument when the
    // comparison fails. Without presence the value is 100, and without a confidence input it stays
    // 0.
    confidence = selected.getPresenceState() == kPresence ? (std::isnan(c0) ? c1 : std::max(c0, c1)) : 100.0f;
  }
  if (autoTrigger_ && selected.getPresenceState() == kPresenceNone && blockoutCondition_ == 1) {
    notifyTransientBlockOutMsg({0, disableTime_, kBlockoutSender});
  }
  presenceRow_.clear();
  AppendPresenceRow(presenceRow_, selected);
  const double times[] = {frameTime};
  const float confidences[] = {confidence};
  const uint64_t timestamp = first->timestamp();
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    SignalList signals;
    AppendSignal(signals, fbb, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE, {1}, times,
                 ARRAY_SEMANTIC_PRESENCESINGLE, {rows_, kPresenceRowLength}, presenceRow_,
                 ARRAY_SEMANTIC_PRESENCE_SOURCE_ID, {sourceIds_.size()}, sourceIds_,
                 ARRAY_SEMANTIC_PRESENCE_CONFIDENCE, {1, 1}, confidences);
    return BuildSignalFrameFromSignals(fbb, counter, timestamp, 0, signals);
  });
  return ProcessResult::Continue;
}

// Pins the literal in the header to the hash of the name registered below.
static_assert(AppLogicCombinerNode::kTypeId == Fnv1a("appLogicCombinerNode"));
CORVANE_REGISTER_NODE(AppLogicCombinerNode, "appLogicCombinerNode");

}  // namespace Halvex::Corvane
