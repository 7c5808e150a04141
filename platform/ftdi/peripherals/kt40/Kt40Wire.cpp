/*
 * Undoes the wire's bit or nibble order, in place for data, and refuses a command word that breaks
 * the format.
 */
#include "Kt40Wire.h"

namespace Halvex::Emulation {
uint8_t MirroredKt40Byte(uint8_t byte) {
  uint8_t result = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (byte & (1u << bit)) result = static_cast<uint8_t>(result | (0x80u >> bit));
  return result;
}

std::optional<Kt40Command> DecodeKt40Command(const uint8_t* wire) {
  uint32_t word = 0;
  // Wire bytes A8 00 06 E0 mirror to 15 00 60 07, giving the word 0x07600015: a long multi-line
  // write to 0x60000014.
  for (int i = 0; i < 4; ++i) word |= uint32_t{MirroredKt40Byte(wire[i])} << (8 * i);
  const uint32_t longBits = (word >> 24) & 3u;
  if ((word & 2u) || (word >> 27) || longBits == 1 || longBits == 2) return std::nullopt;
  Kt40Command command;
  command.write = word & 1u;
  command.address = (word & 0xFCu) | (word & 0xFF00u) | ((word >> 16) & 0xFFu) << 24;
  command.longTransfer = longBits == 3;
  command.multiLine = (word >> 26) & 1u;
  return command;
}

void ConvertKt40Data(uint8_t* data, size_t length, unsigned lines) {
  // With length 7 the first 4 bytes are converted and the last 3 stay as they are.
  const size_t words = length / 4 * 4;
  for (size_t i = 0; i < words; ++i) {
    if (lines == 1)
      data[i] = MirroredKt40Byte(data[i]);
    else if (lines == 4)
      data[i] = static_cast<uint8_t>(data[i] << 4 | data[i] >> 4);
  }
}

}  // namespace Halvex::Emulation
