#pragma once
// The target's address space as the board keeps it: 4 KiB pages made on
// first write; bytes never written read as 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace Halvex::Emulation {

class Kt40Memory {
 public:
  void Write(uint32_t address, const uint8_t* bytes, size_t length);
  void Read(uint32_t address, uint8_t* bytes, size_t length) const;
  void WriteWord(uint32_t address, uint32_t value);
  uint32_t ReadWord(uint32_t address) const;
  void Clear() { pages_.clear(); }

 private:
  static constexpr size_t kPageSize = 4096;
  using Page = std::array<uint8_t, kPageSize>;
  std::unordered_map<uint32_t, std::unique_ptr<Page>> pages_;
};

}  // namespace Halvex::Emulation
