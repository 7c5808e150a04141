#include "Nodes/ZeroMQ/ZMQSource.h"


#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Nodes/Multicast/FrameDatagram.h"
#include "Nodes/ZeroMQ/FrameSlotAt.h"
#include "Core/WallClock.h"

namespace Halvex::Corvane {

namespace {

// Fixed ids, not the hashes of their names.
constexpr uint32_t kReceiveHWMKey = 0xe81fe294;
constexpr uint32_t kOverwriteTimestampKey = 0x19c02cce;
constexpr int64_t kStreamTimeoutMs = 250;

}  // namespace

ZMQSource::ZMQSource(uint32_t nodeId) : FlowNode(nodeId), parameterPush_(context_.Get()) {}

void ZMQSource::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                              gsl::span<const ParameterSection> sections) {
  const auto section = ReadLinkParameters(parameters, sections, link_, parameterPush_);
  if (!section) {
    return;
  }
  if (const auto highWaterMark = ParameterHelper::GetScalar<int32_t>(section[kReceiveHWMKey])) {
    receiveHighWaterMark_ = highWaterMark;
  }
  ParameterHelper::ReadScalar(section[kOverwriteTimestampKey], overwriteTimestamp_);
}

void ZMQSource::BuildUp() {
  if (link_.streamEndpoint.empty()) {
    throw FlowConfigurationError("StreamEP must be configured");
  }
  if (link_.pullEndpoint && link_.pullEndpoint->empty()) {
    throw FlowConfigurationError("PubParamPullEP must be configured");
  }
  // The previous poller releases its endpoints before the new one binds them.
  poller_.reset();
  auto poller = std::make_unique<ZMQPoller>(kStreamTimeoutMs);
  poller->AddSocket(context_.Get(), {link_.streamEndpoint, ZMQ_PULL, receiveHighWaterMark_, true});
  if (link_.pullEndpoint) {
    poller->AddSocket(context_.Get(), {*link_.pullEndpoint, ZMQ_PULL, std::nullopt, true});
  }
  poller_ = std::move(poller);
}

ProcessResult ZMQSource::Process(SignalFrameSpan frames, SignalFrameIndexSpan, SignalFrameIndex output) {
  if (!poller_) {
    throw FlowConfigurationError("Poller must be configured");
  }
  for (;;) {
    const auto received = poller_->Receive();
    for (const auto& entry : received) {
      if (link_.pullEndpoint && entry.endpoint == *link_.pullEndpoint &&
          PublishReceivedParameters(*this, entry.message)) {
        CORVANE_LOG(LogLevel::Debug) << "Process" << " received Published Parameters";
      }
    }
    for (const auto& entry : received) {
      if (entry.endpoint == link_.streamEndpoint) {
        // A dropped message counts as none: keep waiting for a frame.
        if (const auto result = TakeStreamMessage(entry.message, FrameSlotAt(frames, output))) {
          return *result;
        }
      }
    }
  }
}

std::optional<ProcessResult> ZMQSource::TakeStreamMessage(const zmq::message_t& message, SignalFrame& slot) {
  if (message.size() == 0) {
    if (link_.enableEndOfData) {
      CORVANE_LOG(LogLevel::Debug) << "Process" << " received EOD";
      return ProcessResult::EndOfData;
    }
    CORVANE_LOG(LogLevel::Debug) << "Process" << " received 0 bytes";
    return ProcessResult::Break;
  }
  // libzmq hands out received bytes at any alignment; the frame is verified
  // where it will be read, in the slot's builder. No FlatBuffers buffer has
  // a length that is not a whole number of 32-bit words.
  const auto size = message.size();
  bool valid = size % sizeof(flatbuffers::uoffset_t) == 0;
  gsl::span<uint8_t> stored;
  if (valid) {
    stored = slot.Store({static_cast<const uint8_t*>(message.data()), size});
    // The same check as for multicast frames: their nested state changes are
    // read later without one.
    valid = Serialization::VerifySizePrefixedSignalFrameBuffer(stored);
    if (!valid) {
      slot.builder.Clear();
    }
  }
  if (!valid) {
    CORVANE_LOG(LogLevel::Warning) << "Dropped a received message that is no valid SignalFrame (" << size
                                   << " bytes)";
    return std::nullopt;
  }
  slot.MarkWritten();
  if (overwriteTimestamp_) {
    OverwriteFrameTimestamp(stored, MillisecondsSinceEpoch());
  }
  return ProcessResult::Continue;
}

void ZMQSource::TearDown() {
  parameterPush_.Disconnect();
  if (poller_) {
    poller_->RemoveAll();
  }
}

}  // namespace Halvex::Corvane

CORVANE_REGISTER_NODE(Halvex::Corvane::ZMQSource, "zmqSource");
