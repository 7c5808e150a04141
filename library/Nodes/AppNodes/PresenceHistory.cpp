/*
 * A ring buffer in which write_ is the slot to fill next, and so also the oldest entry.
 */
#include "Nodes/AppNodes/PresenceHistory.h"

#include <algorithm>

void PresenceHistory::create(std::size_t size) {
  entries_.assign(size, 0);
  write_ = 0;
  count_ = size;
}

void PresenceHistory::push(uint8_t value) {
  if (entries_.empty()) {
    return;
  }
  entries_[write_] = value;
  write_ = (write_ + 1) % entries_.size();
  count_ = std::min(count_ + 1, entries_.size());
}

uint32_t PresenceHistory::countNewest(int64_t window, uint8_t value) const {
  if (window <= 0 || static_cast<uint64_t>(window) > count_) {
    return 0;
  }
  uint32_t found = 0;
  std::size_t position = write_;
  for (int64_t i = 0; i < window; ++i) {
    // Steps back before reading and wraps at the front: with 16 entries and write_ 0, the newest
    // entry is at index 15.
    position = (position == 0 ? entries_.size() : position) - 1;
    found += entries_[position] == value ? 1 : 0;
  }
  return found;
}
