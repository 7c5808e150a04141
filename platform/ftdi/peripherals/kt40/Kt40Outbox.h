#pragma once
// Messages the target has yet to hand to the host, oldest first, in slots
// whose buffers are kept: a stream of frames allocates nothing once warm.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Halvex::Emulation {

class Kt40Outbox {
 public:
  static constexpr size_t kCapacity = 32;

  // An emptied slot at the back, or null when the outbox is full.
  std::vector<uint8_t>* Push();
  // Appends one whole message of `type`, `id` and `payload`; false when full.
  bool Post(uint8_t type, uint32_t id, const uint8_t* payload, size_t length);
  const std::vector<uint8_t>& Front() const { return slots_[head_]; }
  void Pop();
  size_t Size() const { return count_; }
  void Clear() { count_ = 0; }

 private:
  std::array<std::vector<uint8_t>, kCapacity> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace Halvex::Emulation
