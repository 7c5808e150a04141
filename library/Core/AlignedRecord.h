#pragma once
// Records lie packed in files and datagrams, and hosts hand buffers over at
// any address, so their start need not be aligned as FlatBuffers readers and
// verifiers expect. This keeps such a
// record at an 8-byte aligned address, copying it only when it is not.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gsl/span>

namespace Halvex::Corvane {

class AlignedRecord {
 public:
  gsl::span<const uint8_t> Align(gsl::span<const uint8_t> record) {
    // An empty record has nothing to read, wherever it points.
    if (record.empty() || reinterpret_cast<uintptr_t>(record.data()) % alignof(uint64_t) == 0) {
      return record;
    }
    copy_.resize(record.size() / sizeof(uint64_t) + 1);
    std::memcpy(copy_.data(), record.data(), record.size());
    return {reinterpret_cast<const uint8_t*>(copy_.data()), record.size()};
  }

 private:
  std::vector<uint64_t> copy_;
};

}  // namespace Halvex::Corvane
