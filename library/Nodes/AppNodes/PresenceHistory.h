#pragma once
// The last yes/no answers of a presence switch, oldest dropped first.
#include <cstddef>
#include <cstdint>
#include <vector>

class PresenceHistory {
 public:
  // `size` zeros: a history starts full of "no".
  void create(std::size_t size);
  void push(uint8_t value);
  // How many of the newest `window` entries equal `value`; 0 for a window of
  // 0 or less, or one longer than the history.
  uint32_t countNewest(int64_t window, uint8_t value) const;
  std::size_t size() const { return count_; }

 private:
  std::vector<uint8_t> entries_;
  std::size_t write_ = 0;
  std::size_t count_ = 0;
};
