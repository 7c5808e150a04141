/*
 * Passes frames through until a sync time arrives, then blocks until a frame carries exactly that
 * time. SetParameters has two roles, switched by built_: before BuildUp it stores the hash of the
 * buffer's name, afterwards it treats its input as a node message and may arm the gate. Process
 * reads armed_ and syncTime_ and disarms on the match. TearDown drops the buffer id, so the gate
 * has to be configured again before the next BuildUp.
 */
#include "Nodes/Sync/SyncGate.h"

#include <string>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/Sync/SyncPoint.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kSyncBufferNodeKey = 0xaaaa12e0;

}  // namespace

void SyncGate::BuildUp() {
  flags |= NodeFlagSubscribe;
  // An id of 0 stands for "not configured".
  if (bufferId_ == 0) {
    throw FlowConfigurationError("Gate must be configured with Buffer");
  }
  // A sync time left from an earlier run must not block the new one.
  armed_ = false;
  built_ = true;
}

void SyncGate::TearDown() {
  bufferId_ = 0;
  built_ = false;
}

void SyncGate::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                             gsl::span<const ParameterSection> sections) {
  if (built_) {
    TakeSyncPoint(parameters);
    return;
  }
  const std::string name =
      ParameterHelper::GetString(ParameterHelper::OwnSection(parameters, sections)[kSyncBufferNodeKey], "");
  if (name.empty()) {
    return;
  }
  // The same hash has to be the buffer's node id, because TakeSyncPoint compares it with the
  // message semantic.
  bufferId_ = Fnv1a(name);
  CORVANE_LOG(LogLevel::Debug) << "Sync gate for buffer: " << name;
}

void SyncGate::TakeSyncPoint(gsl::span<const uint8_t> message) {
  const auto* set = ParameterHelper::GetParameterSet(message);
  const auto section = ParameterHelper::FindSection(message, SyncPoint::kSection);
  if (set == nullptr || !section || set->semantic() != bufferId_) {
    return;
  }
  // Messages of other buffers and incomplete ones leave the gate as it is.
  const auto* time = section[SyncPoint::kTimeKey].Value();
  if (time == nullptr || time->type() != Serialization::DataType::UInt32 || time->uint32_data() == nullptr ||
      time->uint32_data()->size() < 2) {
    return;
  }
  // Words {7, 1} give 2^32 + 7. A newer announcement replaces one that was not reached yet.
  syncTime_ = (uint64_t{time->uint32_data()->Get(1)} << 32) | time->uint32_data()->Get(0);
  armed_ = true;
}

ProcessResult SyncGate::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.size() != 1) {
    throw FlowConfigurationError("SyncGate node must have exactly one input");
  }
  const auto bytes = frames[inputs[0]].GetBuffer();
  if (armed_) {
    const auto* frame = ReadSignalFrame(bytes);
    // The match is exact, so a later frame is held too: armed for 3100, the gate stops 3050 and
    // would also stop 3150. An unreadable frame counts as time 0.
    if ((frame != nullptr ? frame->timestamp() : 0) != syncTime_) {
      return ProcessResult::Break;
    }
    armed_ = false;
  }
  frames[output].CopyFrom(bytes);
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(SyncGate, "syncGate");

}  // namespace Halvex::Corvane
