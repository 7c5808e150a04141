#pragma once
// The state of one HXRPC call, shared by the client's call table (which
// feeds it from the link's thread) and the caller's call object.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "Service/Connection/CorvaneConnection.h"
#include "Service/Connection/HXRPCMessage.h"

constexpr uint32_t kHXRPCWaitForever = 0xFFFFFFFF;
// Replies one call queues before its link stops receiving: over three
// seconds of a J9 frame stream at 20 frames a second.
constexpr std::size_t kHXRPCStreamCapacity = 64;
// The bytes a call queues are bound too, at this much per reply of its
// capacity: a J9 frame takes about half of it, while a peer's largest
// messages (16 MiB) would otherwise let one call hold a GiB.
constexpr std::size_t kHXRPCStreamBytesPerReply = 1024 * 1024;

struct HXRPCStream {
  static constexpr uint8_t kPending = 128;

  // Queues at most `capacity` (at least 1) replies, of at most `capacity`
  // times kHXRPCStreamBytesPerReply bytes together; `link` is paused while
  // the queue of a pending call is full.
  HXRPCStream(std::size_t capacity, Halvex::CorvaneConnection& link);

  // 128 while pending, 0 when ended normally, else the status it ended with.
  uint8_t status = kPending;
  std::mutex mutex;
  std::condition_variable condition;
  std::deque<std::unique_ptr<HXRPCMessage>> queue;

  // Queues a reply (run from the link's message callback). The reply that
  // fills the queue of a pending call pauses the link until Pop has emptied
  // half of it (in replies and in bytes) or the call ends; the peer's further messages wait at the
  // peer. A reply beyond a full queue (of an ended call, which nobody reads
  // on, or from a link that delivers while paused) is dropped and counted:
  // false then.
  bool Push(std::unique_ptr<HXRPCMessage> message);
  // The oldest queued reply; waits while the call is pending and nothing is
  // queued, at most `timeout_ms` (kHXRPCWaitForever: without limit). Null
  // when nothing came.
  std::unique_ptr<HXRPCMessage> Pop(uint32_t timeout_ms);
  // Sets the status and wakes every waiter; resumes a paused link.
  void End(uint8_t endStatus);
  uint8_t Status();
  // Replies dropped beyond a full queue.
  uint64_t Dropped();

 private:
  // Under the mutex: whether the queue takes no further reply.
  bool Full() const;
  // Under the mutex: lets go of the pause this stream holds, if any; whether
  // the link is to be resumed (outside the mutex).
  bool LetGo();

  std::size_t capacity_;
  std::size_t byteCapacity_;
  std::size_t queuedBytes_ = 0;
  Halvex::CorvaneConnection& link_;
  bool pausing_ = false;
  uint64_t dropped_ = 0;
};
