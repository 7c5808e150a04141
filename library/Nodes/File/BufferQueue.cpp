/*
 * Passes variable-length byte records between threads through one fixed ring, guarded by one mutex
 * and two condition variables. Push waits for room and wakes a reader; Pop waits for a record and
 * wakes a writer. The head position, the used byte count and the list of lengths change together
 * under the mutex. Close lets Pop drain what is queued, Cancel makes it throw even with records
 * left, and Reopen starts again empty.
 */
#include "Nodes/File/BufferQueue.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Halvex::Corvane {

namespace {

uint64_t RingCapacity(uint64_t blockSize, uint64_t blockCount) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Divides instead of multiplying, as the product itself could wrap: with blocks of 2^32 bytes
  // the limit is 2^31 - 1 blocks, so 2^31 blocks throw.
  if (blockSize != 0 && blockCount > kMax / blockSize) {
    throw std::length_error("BufferQueue: capacity too large");
  }
  return blockSize * blockCount;
}

}  // namespace

BufferQueue::BufferQueue(uint64_t blockSize, uint64_t blockCount) : ring_(RingCapacity(blockSize, blockCount)) {}

void BufferQueue::Push(const uint8_t* begin, const uint8_t* end) {
  const auto length = static_cast<uint64_t>(end - begin);
  std::unique_lock<std::mutex> lock(mutex_);
  if (length > ring_.size()) {
    throw BufferQueueFullError();
  }
  roomAvailable_.wait(lock, [&] { return closed_ || cancelled_ || ring_.size() - used_ >= length; });
  if (closed_ || cancelled_) {
    throw OperationCancelledError();
  }
  Store(begin, length);
  lock.unlock();
  recordsAvailable_.notify_one();
}

void BufferQueue::Store(const uint8_t* begin, uint64_t length) {
  if (length > ring_.size() - used_) {
    throw BufferQueueFullError();
  }
  lengths_.push_back(length);
  // An empty record lives only in the list of lengths. Returning here also keeps the modulo below
  // away from a ring of capacity 0.
  if (length == 0) {
    return;
  }
  // The record may wrap. With capacity 10, head 7 and 2 bytes used, 4 new bytes start at 9: one
  // goes there, three go to 0..2.
  const uint64_t tail = (head_ + used_) % ring_.size();
  const uint64_t first = std::min(length, ring_.size() - tail);
  std::memcpy(ring_.data() + tail, begin, first);
  std::memcpy(ring_.data(), begin + first, length - first);
  used_ += length;
}

uint64_t BufferQueue::Pop(std::vector<uint8_t>& buffer) {
  std::unique_lock<std::mutex> lock(mutex_);
  recordsAvailable_.wait(lock, [&] { return cancelled_ || closed_ || !lengths_.empty(); });
  if (cancelled_ || lengths_.empty()) {
    throw OperationCancelledError();
  }
  const uint64_t length = lengths_.front();
  lengths_.pop_front();
  if (length == 0) {
    return 0;
  }
  const uint64_t first = std::min(length, ring_.size() - head_);
  buffer.insert(buffer.end(), ring_.data() + head_, ring_.data() + head_ + first);
  buffer.insert(buffer.end(), ring_.data(), ring_.data() + (length - first));
  head_ = (head_ + length) % ring_.size();
  used_ -= length;
  lock.unlock();
  roomAvailable_.notify_one();
  return length;
}

void BufferQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  recordsAvailable_.notify_all();
  roomAvailable_.notify_all();
}

void BufferQueue::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  recordsAvailable_.notify_all();
  roomAvailable_.notify_all();
}

void BufferQueue::Reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
  cancelled_ = false;
  head_ = 0;
  used_ = 0;
  lengths_.clear();
}

}  // namespace Halvex::Corvane
