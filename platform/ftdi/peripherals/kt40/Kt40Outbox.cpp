/*
 * Builds each message as one block, an 8-byte header followed by the payload, in the ring slot
 * behind the newest message. Popping just moves the head on.
 */
#include "Kt40Outbox.h"

namespace Halvex::Emulation {

bool Kt40Outbox::Post(uint8_t type, uint32_t id, const uint8_t* payload, size_t length) {
  if (Full()) return false;
  // With head_ at 30 and three messages waiting, the new one goes to slot 33 % 32 = 1.
  auto& slot = slots_[(head_ + count_++) % kCapacity];
  slot.clear();  // keeps its buffer
  const uint8_t header[8] = {static_cast<uint8_t>(length),       static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length >> 16), type,
                             static_cast<uint8_t>(id),           static_cast<uint8_t>(id >> 8),
                             static_cast<uint8_t>(id >> 16),     static_cast<uint8_t>(id >> 24)};
  slot.insert(slot.end(), header, header + 8);
  slot.insert(slot.end(), payload, payload + length);
  return true;
}

void Kt40Outbox::Pop() {
  if (count_ == 0) return;
  head_ = (head_ + 1) % kCapacity;
  --count_;
}

}  // namespace Halvex::Emulation
