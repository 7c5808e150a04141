#pragma once
// Reading position within one mapped recording file. Every record is checked
// against the bytes that remain before it is taken, so a reader never looks
// outside the mapping.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <flatbuffers/base.h>
#include <gsl/span>

namespace Halvex::Corvane {

// A little-endian value at any address: records are packed without
// alignment, so the bytes are copied rather than dereferenced in place.
template <typename T>
T LoadLittleEndian(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return flatbuffers::EndianScalar(value);
}

class RecordCursor {
 public:
  RecordCursor() = default;
  explicit RecordCursor(gsl::span<const uint8_t> file) : file_(file) {}

  uint64_t Remaining() const { return file_.size() - position_; }
  // Offset of the next record from the start of the file.
  uint64_t Position() const { return position_; }
  gsl::span<const uint8_t> Peek(size_t count) const { return file_.subspan(position_, count); }
  gsl::span<const uint8_t> Take(size_t count);

 private:
  gsl::span<const uint8_t> file_;
  size_t position_ = 0;
};

// Checks that `headerSize` header bytes and then `recordSize` record bytes
// remain; logs the partial-record warnings naming `path` otherwise.
bool HasHeader(const RecordCursor& cursor, uint64_t headerSize, const std::string& path);
bool HasRecord(const RecordCursor& cursor, uint64_t recordSize, const std::string& path);

// One record framed by a u32 little-endian length that does not count
// itself ("signalframe", "radarframe"); the span includes the length word.
std::optional<gsl::span<const uint8_t>> ReadLengthPrefixedRecord(RecordCursor& cursor, const std::string& path);

}  // namespace Halvex::Corvane
