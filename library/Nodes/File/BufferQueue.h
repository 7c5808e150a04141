#pragma once
// A bounded queue of byte records between one producer and one writer
// thread: the bytes lie back to back in a ring of fixed capacity, their
// lengths in arrival order beside it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Halvex::Corvane {

// A waiting queue operation found the queue cancelled or closed.
class OperationCancelledError : public std::runtime_error {
 public:
  OperationCancelledError() : std::runtime_error("") {}
};

// A record does not fit the ring.
class BufferQueueFullError : public std::runtime_error {
 public:
  BufferQueueFullError() : std::runtime_error("") {}
};

class BufferQueue {
 public:
  // Throws std::length_error when the capacity does not fit a signed 64-bit size.
  BufferQueue(uint64_t blockSize, uint64_t blockCount);

  uint64_t Capacity() const { return ring_.size(); }

  // Queues one record, waiting for room. A record larger than the whole ring
  // can never be stored and throws BufferQueueFullError at once.
  void Push(const uint8_t* begin, const uint8_t* end);
  // Appends the oldest record to `buffer` and returns its length; waits for
  // one. A closed queue still hands out what it holds.
  uint64_t Pop(std::vector<uint8_t>& buffer);
  // Refuses further records; Pop throws once the queue is empty.
  void Close();
  // Ends both sides at once: queued records are dropped.
  void Cancel();
  // Opens a closed or cancelled queue again, empty.
  void Reopen();

 private:
  void Store(const uint8_t* begin, uint64_t length);

  std::mutex mutex_;
  std::condition_variable recordsAvailable_;
  std::condition_variable roomAvailable_;
  std::vector<uint8_t> ring_;
  uint64_t head_ = 0;  // oldest byte
  uint64_t used_ = 0;
  std::deque<uint64_t> lengths_;
  bool closed_ = false;
  bool cancelled_ = false;
};

}  // namespace Halvex::Corvane
