/*
 * Hands blocks from a producer to a consumer through one queue per type, all guarded by a single
 * mutex. A slow consumer loses the oldest blocks, while push does not wait for room.
 */
#include "RangeDopplerQueues.h"

#include <QDebug>

namespace Halvex {

void RangeDopplerQueues::push(J9::DataType::Enum type, RangeDopplerBlock block) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  auto& queue = m_queues[type];
  queue.push_back(std::move(block));
  // Checked after appending: an eleventh block makes the size 11, and dropping the front brings it
  // back to 10.
  if (queue.size() > kLimit) {
    qDebug().noquote() << QString("j9 data queue exceeds the limit (%1), popping old data").arg(kLimit);
    queue.pop_front();
  } else if (queue.size() >= 2) {
    qDebug().noquote() << QString("j9 data queue is growing: %1").arg(queue.size());
  }
}

std::optional<RangeDopplerBlock> RangeDopplerQueues::pop(J9::DataType::Enum type) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_queues.find(type);
  // A lookup with find adds no empty queue for a type that was not pushed yet.
  if (it == m_queues.end() || it->second.empty()) {
    return std::nullopt;
  }
  RangeDopplerBlock oldest = std::move(it->second.front());
  it->second.pop_front();
  return oldest;
}

size_t RangeDopplerQueues::size(J9::DataType::Enum type) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_queues.find(type);
  return it == m_queues.end() ? 0 : it->second.size();
}

}  // namespace Halvex
