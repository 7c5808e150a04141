#include "Nodes/ZeroMQ/ZMQSink.h"

#include <cerrno>
#include <chrono>
#include <exception>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Nodes/ZeroMQ/FrameSlotAt.h"
#include "Nodes/ZeroMQ/ZMQEndpoint.h"

namespace Halvex::Corvane {

namespace {
// A fixed id, not the hash of its name.
constexpr uint32_t kSendHWMKey = 0xce3923a1;
constexpr int64_t kPullTimeoutMs = 1;
constexpr int kLingerMarginMs = 100;
}  // namespace

ZMQSink::ZMQSink(uint32_t nodeId)
    : FlowNode(nodeId), stream_(context_.Get(), ZMQ_PUSH), parameterPush_(context_.Get()) {}

void ZMQSink::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                            gsl::span<const ParameterSection> sections) {
  const auto section = ReadLinkParameters(parameters, sections, link_, parameterPush_);
  if (!section) {
    return;
  }
  if (const auto highWaterMark = ParameterHelper::GetScalar<int32_t>(section[kSendHWMKey])) {
    sendHighWaterMark_ = highWaterMark;
  }
}

void ZMQSink::BuildUp() {
  delivery_.emplace(context_.Get(), stream_.Get());
  ConnectEndpoint(stream_.Get(), link_.streamEndpoint, sendHighWaterMark_);
  connectedStream_ = link_.streamEndpoint;
  if (link_.pullEndpoint) {
    if (link_.pullEndpoint->empty()) {
      throw FlowConfigurationError("Endpoint must be configured");
    }
    // The previous poller releases its endpoint before the new one binds it.
    pullPoller_.reset();
    auto poller = std::make_unique<ZMQPoller>(kPullTimeoutMs);
    poller->AddSocket(context_.Get(), {*link_.pullEndpoint, ZMQ_PULL, std::nullopt, true});
    pullPoller_ = std::move(poller);
  }
}

ProcessResult ZMQSink::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex) {
  if (pullPoller_) {
    for (const auto& received : pullPoller_->Receive()) {
      if (received.endpoint == *link_.pullEndpoint) {
        PublishReceivedParameters(*this, received.message);
      }
    }
  }
  if (delivery_) {
    delivery_->Update();
  }
  for (const uint32_t index : inputs) {
    SignalFrame& slot = FrameSlotAt(frames, index);
    if (slot.Status() != ProcessResult::Continue) {
      continue;
    }
    const auto bytes = slot.GetBuffer();
    // An empty message would tell the receiver that the data has ended.
    if (bytes.empty()) {
      continue;
    }
    if (zmq_send(stream_.Get(), bytes.data(), bytes.size(), ZMQ_DONTWAIT) < 0) {
      if (zmq_errno() != EAGAIN) {
        throw zmq::error_t();
      }
      // Counted and reported once when the run ends: a line per frame
      // would flood the log of a run without receiver.
      ++discardedFrames_;
    } else if (delivery_) {
      delivery_->Queued();
    }
  }
  return ProcessResult::Continue;
}

void ZMQSink::TearDown() {
  // The endpoints are released whatever happens to the end of data.
  std::exception_ptr failure;
  bool endOfDataQueued = false;
  bool endOfDataDiscarded = false;
  if (delivery_) {
    delivery_->Update();
  }
  if (link_.enableEndOfData) {
    try {
      endOfDataQueued = SendEndOfData();
      endOfDataDiscarded = !endOfDataQueued;
    } catch (...) {
      failure = std::current_exception();
    }
    if (endOfDataQueued && delivery_) {
      delivery_->Queued();
    }
  }
  DisconnectDelivering(stream_.Get(), connectedStream_);
  parameterPush_.Disconnect();
  if (pullPoller_) {
    pullPoller_->RemoveAll();
  }
  // What waits for a receiver is delivered only if one comes within the
  // linger; the margin lets a connection made at its very end be seen.
  uint64_t lost = delivery_ ? delivery_->Lost(std::chrono::milliseconds(kDeliveryLingerMs + kLingerMarginMs)) : 0;
  delivery_.reset();
  // The end of data was queued last: it shares the fate of what waited with it.
  if (endOfDataQueued && lost > 0) {
    endOfDataDiscarded = true;
    --lost;
  }
  discardedFrames_ += lost;
  ReportDiscarded(endOfDataDiscarded);
  if (failure) {
    std::rethrow_exception(failure);
  }
}

bool ZMQSink::SendEndOfData() {
  // The end of data must not be lost to a momentarily full queue, nor may
  // it hold the flow for ever: wait for room, within the delivery linger.
  SetSocketOption(stream_.Get(), ZMQ_SNDTIMEO, kDeliveryLingerMs);
  const int sent = zmq_send(stream_.Get(), nullptr, 0, 0);
  // Taken before the next call can change it.
  const int error = zmq_errno();
  SetSocketOption(stream_.Get(), ZMQ_SNDTIMEO, -1);
  if (sent < 0) {
    if (error != EAGAIN) {
      throw zmq::error_t(error);
    }
    CORVANE_LOG(LogLevel::Error) << "Failed Sending EOD.";
    return false;
  }
  CORVANE_LOG(LogLevel::Debug) << "TearDown" << " sent EOD";
  return true;
}

void ZMQSink::ReportDiscarded(bool endOfDataDiscarded) {
  if (discardedFrames_ == 0 && !endOfDataDiscarded) {
    return;
  }
  CORVANE_LOG(LogLevel::Warning) << "zmqSink " << id << " discarded " << discardedFrames_ << " frame(s)"
                                 << (endOfDataDiscarded ? " and the end of data" : "")
                                 << ": no receiver took them in time";
  discardedFrames_ = 0;
}

}  // namespace Halvex::Corvane

CORVANE_REGISTER_NODE(Halvex::Corvane::ZMQSink, "zmqSink");
