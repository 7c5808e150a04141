#pragma once
// Range-Doppler maps waiting for the interface: one bounded FIFO per view,
// filled on the runner thread and emptied on the GUI thread.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "J9DataType.h"

namespace Halvex {

using RangeDopplerBlock = std::shared_ptr<std::vector<float>>;

class RangeDopplerQueues {
 public:
  static constexpr size_t kLimit = 10;

  // Appends the block; past the limit the oldest block of the view goes.
  void push(J9::DataType::Enum type, RangeDopplerBlock block);
  // Takes the oldest block of the view, if any.
  std::optional<RangeDopplerBlock> pop(J9::DataType::Enum type);
  size_t size(J9::DataType::Enum type) const;

 private:
  mutable std::mutex m_mutex;
  std::map<J9::DataType::Enum, std::deque<RangeDopplerBlock>> m_queues;
};

}  // namespace Halvex
