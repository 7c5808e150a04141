#pragma once
// The state of one HXRPC call, shared by the client's call table (which
// feeds it from the link's thread) and the caller's call object.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "Service/Connection/HXRPCMessage.h"

constexpr uint32_t kHXRPCWaitForever = 0xFFFFFFFF;

struct HXRPCStream {
  static constexpr uint8_t kPending = 128;

  // 128 while pending, 0 when ended normally, else the status it ended with.
  uint8_t status = kPending;
  std::mutex mutex;
  std::condition_variable condition;
  std::deque<std::unique_ptr<HXRPCMessage>> queue;

  void Push(std::unique_ptr<HXRPCMessage> message);
  // The oldest queued reply; waits while the call is pending and nothing is
  // queued, at most `timeout_ms` (kHXRPCWaitForever: without limit). Null
  // when nothing came.
  std::unique_ptr<HXRPCMessage> Pop(uint32_t timeout_ms);
  // Sets the status and wakes every waiter.
  void End(uint8_t endStatus);
  uint8_t Status();
};
