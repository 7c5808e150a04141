/*
 * Bounds the replies waiting for one call and turns a full queue into a pause of the whole link.
 * Push runs on the link's side and Pop on the reader's, sharing the queue, the byte count and the
 * pause flag under one mutex. Waking, pausing and resuming happen after it is released.
 */
#include "Service/Connection/HXRPCStream.h"

#include <algorithm>
#include <chrono>

HXRPCStream::HXRPCStream(std::size_t capacity, Halvex::CorvaneConnection& link)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      byteCapacity_(capacity_ * kHXRPCStreamBytesPerReply),
      link_(link) {}

bool HXRPCStream::Push(std::unique_ptr<HXRPCMessage> message) {
  bool pause = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (Full()) {
      ++dropped_;
      return false;
    }
    queuedBytes_ += message->length;
    queue.push_back(std::move(message));
    if (Full() && status == kPending && !pausing_) {
      pausing_ = true;
      pause = true;
    }
  }
  condition.notify_one();
  if (pause) {
    link_.PauseReceiving();
  }
  return true;
}

std::unique_ptr<HXRPCMessage> HXRPCStream::Pop(uint32_t timeout_ms) {
  std::unique_ptr<HXRPCMessage> message;
  bool resume = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    const auto ready = [this] { return status != kPending || !queue.empty(); };
    if (timeout_ms == kHXRPCWaitForever) {
      condition.wait(lock, ready);
    } else {
      condition.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), ready);
    }
    // The queue decides, not the status: replies queued before the call ended can still be read.
    if (queue.empty()) {
      return nullptr;
    }
    message = std::move(queue.front());
    queue.pop_front();
    // With capacity 64 the link resumes at 32 replies and 32 MiB or less. LetGo stands last in the
    // test, so the pause is kept until both hold.
    queuedBytes_ -= message->length;
    // Half empty before the link reads on: not one resume per reply.
    resume = queue.size() <= capacity_ / 2 && queuedBytes_ <= byteCapacity_ / 2 && LetGo();
  }
  if (resume) {
    link_.ResumeReceiving();
  }
  return message;
}

void HXRPCStream::End(uint8_t endStatus) {
  bool resume = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    status = endStatus;
    resume = LetGo();
  }
  condition.notify_all();
  if (resume) {
    link_.ResumeReceiving();
  }
}

uint8_t HXRPCStream::Status() {
  std::lock_guard<std::mutex> lock(mutex);
  return status;
}

uint64_t HXRPCStream::Dropped() {
  std::lock_guard<std::mutex> lock(mutex);
  return dropped_;
}

bool HXRPCStream::Full() const { return queue.size() >= capacity_ || queuedBytes_ >= byteCapacity_; }

bool HXRPCStream::LetGo() {
  // Clearing the flag as it is read gives one resume per pause, whether Pop or End gets here
  // first.
  const bool held = pausing_;
  pausing_ = false;
  return held;
}
