#pragma once
// Messages the target has yet to hand to the host, oldest first, in slots
// whose buffers are kept: a stream of frames allocates nothing once warm.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Halvex::Emulation {

// The payload length in the first three bytes of a message header.
inline uint32_t Kt40PayloadLength(const uint8_t* header) {
  return uint32_t{header[0]} | uint32_t{header[1]} << 8 | uint32_t{header[2]} << 16;
}

class Kt40Outbox {
 public:
  static constexpr size_t kCapacity = 32;

  // Appends one whole message of `type`, `id` and `payload`; false when full.
  bool Post(uint8_t type, uint32_t id, const uint8_t* payload, size_t length);
  const std::vector<uint8_t>& Front() const { return slots_[head_]; }
  void Pop();
  size_t Size() const { return count_; }
  bool Full() const { return count_ == kCapacity; }
  void Clear() { count_ = 0; }

 private:
  std::array<std::vector<uint8_t>, kCapacity> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace Halvex::Emulation
