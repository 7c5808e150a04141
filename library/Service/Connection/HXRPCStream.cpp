#include "Service/Connection/HXRPCStream.h"

#include <chrono>

void HXRPCStream::Push(std::unique_ptr<HXRPCMessage> message) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(message));
  }
  condition.notify_one();
}

std::unique_ptr<HXRPCMessage> HXRPCStream::Pop(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex);
  const auto ready = [this] { return status != kPending || !queue.empty(); };
  if (timeout_ms == kHXRPCWaitForever) {
    condition.wait(lock, ready);
  } else {
    condition.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), ready);
  }
  if (queue.empty()) {
    return nullptr;
  }
  auto message = std::move(queue.front());
  queue.pop_front();
  return message;
}

void HXRPCStream::End(uint8_t endStatus) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    status = endStatus;
  }
  condition.notify_all();
}

uint8_t HXRPCStream::Status() {
  std::lock_guard<std::mutex> lock(mutex);
  return status;
}
