/*
 * Copies byte ranges in and out of a sparse paged address space, splitting each at page borders;
 * the word calls go through the same path.
 */
#include "Kt40Memory.h"

#include <algorithm>
#include <cstring>

#include "Kt40Wire.h"

namespace Halvex::Emulation {

void Kt40Memory::Write(uint32_t address, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const size_t offset = address % kPageSize;
    // Stops at the page end: 4 bytes at 0x1FFE become two in page 1 and two in page 2.
    const size_t count = std::min(length, kPageSize - offset);
    auto& page = pages_[address / kPageSize];
    // Zero-filled, so bytes around a partial write still read as 0.
    if (!page) page = std::make_unique<Page>(Page{});
    std::memcpy(page->data() + offset, bytes, count);
    address += static_cast<uint32_t>(count);
    bytes += count;
    length -= count;
  }
}

void Kt40Memory::Read(uint32_t address, uint8_t* bytes, size_t length) const {
  while (length > 0) {
    const size_t offset = address % kPageSize;
    const size_t count = std::min(length, kPageSize - offset);
    const auto page = pages_.find(address / kPageSize);
    // Reading an absent page yields zeros without creating it.
    if (page == pages_.end())
      std::memset(bytes, 0, count);
    else
      std::memcpy(bytes, page->second->data() + offset, count);
    address += static_cast<uint32_t>(count);
    bytes += count;
    length -= count;
  }
}

// Stored low byte first on any machine, whatever its own byte order.
void Kt40Memory::WriteWord(uint32_t address, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  Write(address, bytes, 4);
}

uint32_t Kt40Memory::ReadWord(uint32_t address) const {
  uint8_t bytes[4];
  Read(address, bytes, 4);
  return Kt40Le32(bytes);
}

}  // namespace Halvex::Emulation
