/*
 * Runs the buffering node as a small state machine around the configured policy. While disabled,
 * each pass stores its input and breaks the subgraph. Once enabled, a pass with stored frames
 * sends out the oldest; a pass that finds none asks the policy whether to store the live frame or
 * end the period. SetParameters must have set a policy before Process runs, and later messages
 * without sections enable it.
 */
#include "Nodes/SignalFrameBuffer/SignalFrameBuffer.h"

#include <boost/numeric/conversion/cast.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterBuilder.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kFlushReportSection = 0x6c380d87;
constexpr uint32_t kFlushTimeKey = 0x68ab12fc;

}  // namespace

void SignalFrameBuffer::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                      gsl::span<const ParameterSection> sections) {
  if (sections.empty()) {
    Enable(parameters);
    return;
  }
  // A refused configuration keeps the previous policy and its frames.
  strategy_ = SignalFrameBuffering::Buffer::Create(ParameterHelper::OwnSection(parameters, sections));
}

void SignalFrameBuffer::Enable(gsl::span<const uint8_t> message) {
  if (strategy_ == nullptr) {
    CORVANE_LOG(LogLevel::Warning) << "SignalFrameBuffer not configured, enabling ignored";
    return;
  }
  const auto* set = ParameterHelper::GetParameterSet(message);
  if (set == nullptr || set->sections() == nullptr) {
    return;
  }
  // Any section holding the enabling key of the policy's kind enables it.
  for (const Serialization::ParameterSection* section : *set->sections()) {
    // Read before the call, because Enable sets the flag itself.
    const bool wasEnabled = strategy_->enabled;
    if (!strategy_->Enable(ParameterHelper::SectionRef(section))) {
      continue;
    }
    if (wasEnabled) {
      CORVANE_LOG(LogLevel::Warning) << "Enabling requested while already enabled (extending it)!";
    }
    CORVANE_LOG(LogLevel::Info) << "CorvaneBuffer enabling for " << strategy_->remaining;
  }
}

ProcessResult SignalFrameBuffer::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                         SignalFrameIndex output) {
  if (inputs.size() != 1) {
    throw FlowProcessError("SignalFrameBuffer requires exactly one input.");
  }
  if (strategy_ == nullptr) {
    throw FlowConfigurationError("Must configure SignalFrameBuffer for Frames or Time");
  }
  SignalFrame& input = frames[inputs[0]];
  const auto bytes = input.GetBuffer();
  const auto* frame = ReadSignalFrame(bytes);
  const uint32_t counter = frame != nullptr ? frame->counter() : 0;
  const uint64_t timestamp = frame != nullptr ? frame->timestamp() : 0;

  if (!strategy_->enabled) {
    CORVANE_LOG(LogLevel::Debug3) << "Buffering frame " << counter;
    // The bytes are copied, so the stored frame does not depend on the input slot's later
    // contents.
    strategy_->Push({bytes.begin(), bytes.end()}, timestamp);
    return ProcessResult::SubgraphBreak;
  }
  auto& stored = strategy_->frames;
  if (!stored.empty()) {
    // One stored frame is the ordinary one-cycle delay of live frames, so only a backlog of two or
    // more starts the clock, and it starts once per replay.
    if (stored.size() > 1 && !flushStarted_) {
      flushStart_ = std::chrono::steady_clock::now();
      flushStarted_ = true;
    }
    const std::vector<uint8_t>& oldest = stored.back();
    // Must come before pop_back, since oldest refers to the element that pop_back destroys. The
    // live input is not stored in this pass.
    frames[output].CopyFrom(oldest);
    const auto* replayed = ReadSignalFrame(oldest);
    CORVANE_LOG(LogLevel::Debug3) << "Flushing frame " << (replayed != nullptr ? replayed->counter() : 0)
                                  << " with size " << oldest.size();
    stored.pop_back();
    return ProcessResult::Continue;
  }
  CORVANE_LOG(LogLevel::Debug3) << "Enabled for frame " << counter << " with timestamp " << timestamp;
  // Reached with nothing left to replay, so a running clock now covers the whole backlog.
  if (flushStarted_) {
    publishFlushTime();
  }
  if (strategy_->KeepEnabled(reference_, referenceSet_, timestamp)) {
    strategy_->Push({bytes.begin(), bytes.end()}, timestamp);
    return ProcessResult::SubgraphBreak;
  }
  CORVANE_LOG(LogLevel::Info) << "Flush and enabling done";
  // The frame that ends the period is not stored. Clearing referenceSet_ makes the next enabled
  // period take a new time reference instead of continuing from this one.
  strategy_->enabled = false;
  referenceSet_ = false;
  return ProcessResult::EndOfSubgraphData;
}

void SignalFrameBuffer::publishFlushTime() {
  CORVANE_LOG(LogLevel::Debug2) << "Publish flush time";
  const auto elapsed = std::chrono::steady_clock::now() - flushStart_;
  const auto milliseconds = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000;
  // numeric_cast throws if the count does not fit 32 bits, instead of wrapping to a wrong
  // duration. The division above drops fractions, so 2999 microseconds become 2 ms.
  const uint32_t flushTime[] = {boost::numeric_cast<uint32_t>(milliseconds)};
  const uint16_t shape[] = {1};
  flatbuffers::FlatBufferBuilder fbb(1024);
  PublishNodeMessage(*this, fbb, 0, kFlushReportSection, ParameterEntryInput<uint32_t>{kFlushTimeKey, flushTime, shape});
  // Cleared last, so each timed replay is reported once and the next backlog can start the clock
  // again.
  flushStarted_ = false;
}

CORVANE_REGISTER_NODE(SignalFrameBuffer, "SignalFrameBuffer");

}  // namespace Halvex::Corvane
