/*
 * Matches replies to calls through a table from call id to stream. Open enters the stream, sends
 * the request and blocks until the link reports the send done; the link's thread then runs
 * OnMessage, which queues data replies on the stream, while trailer, cancel and open messages end
 * it. The client mutex guards the table and the closed flag and is taken before a stream's own
 * mutex. The callbacks take the delivery mutex before either.
 */
#include "Service/Connection/HXRPCClientBase.h"

#include <condition_variable>
#include <cstdio>
#include <exception>

#include "Core/Log.h"
#include "Service/Connection/HXRPCCall.h"

using Halvex::Corvane::LogLevel;

namespace {

constexpr uint8_t kFailed = 1;
constexpr size_t kRequestHeadSize = kHXRPCHeaderSize + 4;
constexpr size_t kOpenValueBytes = 4;

// Starts a send and waits for its completion, which every link gives
// exactly once; whether it succeeded.
template <typename StartSend>
bool SendAndWait(StartSend&& startSend) {
  struct Completion {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    bool succeeded = false;
  } completion;
  startSend([&completion](bool succeeded) {
    // Notified under the mutex: the waiter, which owns the completion, can
    // only see `done` and return once the link thread is through with it.
    std::lock_guard<std::mutex> lock(completion.mutex);
    completion.done = true;
    completion.succeeded = succeeded;
    completion.condition.notify_all();
  });
  // Locked after the send has started, since a link may complete it inside Send on this very
  // thread. A completion that came first isn't lost: `done` is already true and the wait returns
  // at once.
  std::unique_lock<std::mutex> lock(completion.mutex);
  completion.condition.wait(lock, [&completion] { return completion.done; });
  return completion.succeeded;
}

}  // namespace

void ReportInvalidHXRPCReply() { std::fputs("Read: Invalid data\n", stderr); }

HXRPCClientBase::HXRPCClientBase(Halvex::CorvaneConnection& connection, std::size_t streamCapacity)
    : streamCapacity_(streamCapacity), connection_(connection), delivery_(std::make_shared<Delivery>()) {
  // Set before the callbacks are installed, as a message may arrive right away. The callbacks
  // share ownership of the delivery, so they can still find the null client after this object is
  // gone.
  delivery_->client = this;
  connection_.SetCallbacks(
      [delivery = delivery_](std::unique_ptr<HXRPCMessage> message) {
        std::lock_guard<std::mutex> lock(delivery->mutex);
        if (delivery->client != nullptr) {
          delivery->client->OnMessage(std::move(message));
        }
      },
      [delivery = delivery_] {
        std::lock_guard<std::mutex> lock(delivery->mutex);
        if (delivery->client != nullptr) {
          delivery->client->OnClose();
        }
      });
}

HXRPCClientBase::~HXRPCClientBase() {
  // This mutex isn't recursive, so a callback must not destroy its own client.
  std::lock_guard<std::mutex> lock(delivery_->mutex);
  delivery_->client = nullptr;
}

HXRPCClientBase::OpenedCall HXRPCClientBase::Open(uint32_t method, const uint8_t* data, size_t len) {
  // Ids run 1, 3, 5 and stay odd, which leaves 0 free for a call refused on a closed client.
  const uint32_t id = nextCallId_.fetch_add(2);
  uint8_t head[kRequestHeadSize];
  // The length counts the 4 method bytes too: 10 bytes of data give 14.
  WriteHXRPCHeader(head, static_cast<uint32_t>(len + 4), static_cast<uint8_t>(HXRPCMessageType::Request), id);
  WriteHXRPCLittleEndian32(head + kHXRPCHeaderSize, method);

  auto stream = std::make_shared<HXRPCStream>(streamCapacity_, connection_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      stream->status = kFailed;
      return {0, std::move(stream)};
    }
    // Entered before the send, because a reply can arrive ahead of the completion and would
    // otherwise find no call and be discarded.
    calls_[id] = stream;
  }
  // mutex_ is free here: the link's thread may need it to hand over a message before it gets to
  // this completion. Open must not run on that thread, which would then wait for itself.
  const bool sent = SendAndWait([&](Halvex::CorvaneConnection::SendDone done) {
    connection_.Send(head, sizeof(head), data, len, std::move(done));
  });
  if (!sent) {
    // Nobody would ever answer it.
    CORVANE_LOG(LogLevel::Error) << "Request of call " << id << " could not be sent";
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = calls_.find(id);
    // The link's thread may have ended and removed the call meanwhile; comparing the stream also
    // spares a different call under the same id.
    if (entry != calls_.end() && entry->second == stream) {
      calls_.erase(entry);
    }
    stream->End(kFailed);
  }
  return {id, std::move(stream)};
}

void HXRPCClientBase::Cancel(uint32_t callId) {
  uint8_t message[kHXRPCHeaderSize];
  WriteHXRPCHeader(message, 0, static_cast<uint8_t>(HXRPCMessageType::Cancel), callId);
  SendAndWait([&](Halvex::CorvaneConnection::SendDone done) {
    connection_.Send(message, sizeof(message), std::move(done));
  });
}

void HXRPCClientBase::Forget(std::shared_ptr<HXRPCStream>& stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream.reset();
}

void HXRPCClientBase::OnMessage(std::unique_ptr<HXRPCMessage> message) {
  if (!message || message->data == nullptr || message->length < kHXRPCHeaderSize) {
    CORVANE_LOG(LogLevel::Error) << "Short message len " << (message ? message->length : 0);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto entry = calls_.find(message->Id());
  if (entry == calls_.end()) {
    return;
  }
  if (message->Type() == static_cast<uint8_t>(HXRPCMessageType::Data)) {
    HXRPCStream& stream = *entry->second;
    // Dropped() is 1 just after the first loss, so the warning comes once per call.
    if (!stream.Push(std::move(message)) && stream.Dropped() == 1) {
      std::lock_guard<std::mutex> queueLock(stream.mutex);
      CORVANE_LOG(LogLevel::Warning) << "Call " << entry->first << " holds " << stream.queue.size()
                                     << " unread replies: its further replies are dropped";
    }
    return;
  }
  EndByMessage(*entry->second, *message);
  calls_.erase(entry);
}

void HXRPCClientBase::EndByMessage(HXRPCStream& stream, const HXRPCMessage& message) {
  switch (static_cast<HXRPCMessageType>(message.Type())) {
    case HXRPCMessageType::Trailer:
      // The first payload byte is the status: a 9-byte trailer holding 0 ends the call normally.
      if (message.length > kHXRPCHeaderSize) {
        stream.End(message.data[kHXRPCHeaderSize]);
      } else {
        CORVANE_LOG(LogLevel::Error) << "Bad trailing metadata len " << message.length;
        stream.End(kFailed);
      }
      break;
    case HXRPCMessageType::Cancel:
      stream.End(kFailed);
      break;
    case HXRPCMessageType::Open:
      ApplyOpen(stream, message);
      break;
    default:
      CORVANE_LOG(LogLevel::Error) << "Unknown msg type " << unsigned{message.Type()};
      break;
  }
}

void HXRPCClientBase::ApplyOpen(HXRPCStream& stream, const HXRPCMessage& message) {
  if (message.length < kHXRPCHeaderSize + kOpenValueBytes) {
    CORVANE_LOG(LogLevel::Error) << "Bad open metadata len " << message.length;
    stream.End(kFailed);
    return;
  }
  const uint8_t* value = message.data + kHXRPCHeaderSize;
  try {
    connection_.SetOpen(uint32_t{value[0]} | uint32_t{value[1]} << 8 | uint32_t{value[3]} << 16);
  } catch (const std::exception& error) {
    // Thrown on the link's thread, where it would end the process.
    CORVANE_LOG(LogLevel::Error) << "SetOpen failed: " << error.what();
    stream.End(kFailed);
    return;
  }
  stream.End(0);
}

void HXRPCClientBase::OnClose() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Open tests this flag under the same mutex, so a call is either in the table and ended below,
  // or refused.
  closed_ = true;
  for (auto& [id, stream] : calls_) {
    stream->End(kFailed);
  }
}
