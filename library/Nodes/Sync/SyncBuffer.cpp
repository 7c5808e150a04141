/*
 * Delays a stream by one frame: Process saves the incoming bytes, writes out the frame held from
 * the call before, then makes the saved one the held frame. The sync time of the new frame is
 * computed at the same moment, handed to the clock and published, so it is announced one call
 * before the frame itself leaves. heldFrame_ and syncTime_ therefore belong together and change
 * together, after the old pair has been used.
 */
#include "Nodes/Sync/SyncBuffer.h"

#include <cmath>
#include <limits>

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterBuilder.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/Sync/SyncPoint.h"

namespace Halvex::Corvane {

// An empty heldFrame_ marks that nothing is held, so the first Process of a run returns Break and
// the old syncTime_ is not used.
void SyncBuffer::BuildUp() { heldFrame_.clear(); }

void SyncBuffer::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                               gsl::span<const ParameterSection> sections) {
  // Refuses a denominator of 0 or below.
  ParameterHelper::ReadCommonNodeOptions(pacing_, ParameterHelper::OwnSection(parameters, sections));
}

ProcessResult SyncBuffer::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.size() != 1) {
    throw FlowConfigurationError("SyncBuffer node must have exactly one input");
  }
  const auto bytes = frames[inputs[0]].GetBuffer();
  const auto* frame = ReadSignalFrame(bytes);
  // A frame that cannot be read as a signal frame counts as time 0 but is still held and
  // announced.
  const uint64_t timestamp = frame != nullptr ? frame->timestamp() : 0;

  // Taken before the output is written: in place, the output is this frame's slot.
  incomingFrame_.assign(bytes.begin(), bytes.end());
  ProcessResult result = ProcessResult::Break;
  if (!heldFrame_.empty()) {
    // Stamped only where the frame stores a timestamp.
    if (ReadSignalFrame(heldFrame_) != nullptr) {
      Serialization::GetMutableSizePrefixedSignalFrame(heldFrame_.data())->mutate_timestamp(syncTime_);
    }
    frames[output].CopyFrom(heldFrame_);
    result = ProcessResult::Continue;
  }
  // Swapping keeps both vectors' storage for reuse. It must follow the copy to the output, and
  // syncTime_ may change only now because the stamp above needed the old value.
  heldFrame_.swap(incomingFrame_);
  syncTime_ = SyncTimeOf(timestamp);
  services->Clock().AddSyncPoint(syncTime_);
  PublishSyncPoint();
  return result;
}

uint64_t SyncBuffer::SyncTimeOf(uint64_t timestamp) const {
  // Unsigned addition wraps, so a negative offset subtracts: 10 with offset -20 becomes -10 once
  // read as signed.
  const auto offsetTime = static_cast<int64_t>(timestamp + static_cast<uint64_t>(pacing_.SyncOffset));
  const double scaled = static_cast<double>(offsetTime) / static_cast<double>(pacing_.SyncDenominator) *
                        static_cast<double>(pacing_.SyncNumerator);
  // Beyond 64 bits the conversion would be undefined; such times stop at the ends.
  constexpr double kTwoToThe63 = 9223372036854775808.0;
  // 2^63 itself does not fit in int64_t, hence >=; the lower end -2^63 does fit, hence the strict
  // < below.
  if (scaled >= kTwoToThe63) {
    return static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  if (scaled < -kTwoToThe63) {
    return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
  }
  return static_cast<uint64_t>(static_cast<int64_t>(std::trunc(scaled)));
}

void SyncBuffer::PublishSyncPoint() {
  const uint32_t words[] = {static_cast<uint32_t>(syncTime_), static_cast<uint32_t>(syncTime_ >> 32)};
  const uint16_t shape[] = {2};
  PublishNodeMessage(*this, messageBuilder_, id, SyncPoint::kSection,
                     ParameterEntryInput<uint32_t>{SyncPoint::kTimeKey, words, shape});
}

CORVANE_REGISTER_NODE(SyncBuffer, "syncBuffer");

}  // namespace Halvex::Corvane
