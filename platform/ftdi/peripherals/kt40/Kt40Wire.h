#pragma once
// How the KT40 board reads the bridge's quad-SPI transactions: a 32-bit
// command word sent least significant bit first on one line (write flag,
// address bytes 0, 1 and 3, a long-transfer mark and a multi-line mark),
// then the data, each byte bit-reversed on one line and nibble-swapped on
// four, over whole 32-bit words only.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Halvex::Emulation {

struct Kt40Command {
  bool write = false;
  uint32_t address = 0;  // bits 16 to 23 never travel: always 0
  bool longTransfer = false;
  bool multiLine = false;
};

// The command in the first four bytes on the wire; null when its reserved
// bits are set or its two long-transfer bits disagree.
std::optional<Kt40Command> DecodeKt40Command(const uint8_t* wire);

// The byte with its bit order reversed, as a single line carries it.
uint8_t MirroredKt40Byte(uint8_t byte);

// The little-endian word at `bytes`, as the target keeps its words.
inline uint32_t Kt40Le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Converts data between the wire and memory order for `lines` data lines
// (1, 2 or 4); the conversion is its own inverse.
void ConvertKt40Data(uint8_t* data, size_t length, unsigned lines);

}  // namespace Halvex::Emulation
