#pragma once
// Reading position within one recording file. The file is read with large
// sequential read() calls into a buffer that is kept from file to file;
// records are handed out as views into it, which a frame slot may go on
// showing: the cursor then reads on in a second buffer. Every record is checked against
// the bytes that remain before it is taken, and no request makes the buffer
// larger than what the file still holds, so a damaged length word cannot
// size memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <flatbuffers/base.h>
#include <gsl/span>

#include "Core/SharedBytes.h"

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
  // The smallest read; the buffer grows beyond it for larger records. As
  // cat's: the two buffers stay in the processor's cache, where the kernel
  // copies faster than into larger ones.
  static constexpr size_t kReadSize = size_t{1} << 17;

  RecordCursor() = default;
  // Bytes in memory (copied), read as a whole file.
  explicit RecordCursor(gsl::span<const uint8_t> bytes);

  // Starts reading the file `path` open on `descriptor` (owned by the
  // caller) at its current offset, which is taken as its start.
  void Reset(int descriptor, const std::string& path);

  // Makes up to `count` bytes from the position available; returns how many
  // are, fewer than `count` only when the file ends before. Throws FileError
  // when reading fails.
  uint64_t Fill(uint64_t count);
  // Offset of the next record from the start of the file.
  uint64_t Position() const { return position_; }
  // Views of bytes made available by Fill; valid until the next Fill.
  gsl::span<const uint8_t> Peek(size_t count) const { return {buffer_->data() + begin_, count}; }
  gsl::span<const uint8_t> Take(size_t count);
  // The memory the views handed out since the last Fill lie in, for a
  // holder that keeps them past the next Fill.
  const SharedBytes& Memory() const { return buffer_; }
  // True once the file has ended before the size it had when Reset began
  // reading it: it was cut while it was played.
  bool Shrank() const { return atEnd_ && readOffset_ < startSize_; }

 private:
  uint64_t Buffered() const { return end_ - begin_; }
  // Moves the bytes not taken yet to the start of a buffer no one else holds.
  void Compact();

  SharedBytes buffer_ = std::make_shared<std::vector<uint8_t>>();
  SharedBytes spare_;
  // Bytes [begin_, end_) of the buffer are read and not taken yet.
  size_t begin_ = 0;
  size_t end_ = 0;
  int descriptor_ = -1;
  std::string path_;
  uint64_t position_ = 0;
  // File offset of buffer_[end_].
  uint64_t readOffset_ = 0;
  uint64_t startSize_ = 0;
  bool atEnd_ = true;
};

// Checks that `headerSize` header bytes and then `recordSize` record bytes
// remain; logs the partial-record warnings naming `path` otherwise (and that
// the file was cut during playback, when it was).
bool HasHeader(RecordCursor& cursor, uint64_t headerSize, const std::string& path);
bool HasRecord(RecordCursor& cursor, uint64_t recordSize, const std::string& path);

// One record framed by a u32 little-endian length that does not count
// itself ("signalframe", "radarframe"); the span includes the length word.
std::optional<gsl::span<const uint8_t>> ReadLengthPrefixedRecord(RecordCursor& cursor, const std::string& path);

}  // namespace Halvex::Corvane
