/*
 * Reads a recording through a buffer that slides over the file: Fill makes bytes available, Take
 * consumes them, and Compact makes room, changing to the second buffer while someone else still
 * holds the first. ReadLengthPrefixedRecord shows the order of calls: HasHeader, Peek, HasRecord,
 * Take, so that no byte is taken before it is known to be there. A cursor built from memory has
 * atEnd_ set from the start, so Fill serves it without calling read().
 */
#include "Nodes/File/RecordCursor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "Core/Errors.h"
#include "Core/Log.h"

namespace Halvex::Corvane {

namespace {

uint64_t FileSize(int descriptor, const std::string& path) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    throw FileError(std::strerror(errno), path);
  }
  return static_cast<uint64_t>(status.st_size);
}

}  // namespace

RecordCursor::RecordCursor(gsl::span<const uint8_t> bytes)
    : buffer_(std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end())),
      end_(bytes.size()),
      readOffset_(bytes.size()),
      startSize_(bytes.size()) {}

// Old bytes are dropped by setting begin_ and end_ to 0; the memory stays, and views from the
// previous file keep it through their share. A negative descriptor acts as an empty file already
// at its end.
void RecordCursor::Reset(int descriptor, const std::string& path) {
  descriptor_ = descriptor;
  path_ = path;
  begin_ = 0;
  end_ = 0;
  position_ = 0;
  readOffset_ = 0;
  atEnd_ = descriptor < 0;
  startSize_ = atEnd_ ? 0 : FileSize(descriptor, path);
}

uint64_t RecordCursor::Fill(uint64_t count) {
  if (Buffered() >= count || atEnd_) {
    return std::min<uint64_t>(count, Buffered());
  }
  // Never more than the file holds now: a damaged length word asks for far more.
  const uint64_t size = FileSize(descriptor_, path_);
  // With 10 bytes buffered and readOffset_ at 150 in a file of 200, a count of 1000 becomes 10 +
  // 50 = 60. A file now shorter than readOffset_ adds 0 instead of wrapping around.
  const uint64_t wanted = std::min<uint64_t>(count, Buffered() + (size > readOffset_ ? size - readOffset_ : 0));
  // Must precede the resize, which could move memory that others still view. It also sets begin_
  // to 0, so that end_ below equals the number of bytes buffered.
  Compact();
  std::vector<uint8_t>& buffer = *buffer_;
  if (buffer.size() < wanted || buffer.size() < kReadSize) {
    buffer.resize(std::max<uint64_t>(wanted, kReadSize));
  }
  // Whole buffers at a time, also past `wanted`: the next records come with them.
  while (end_ < wanted) {
    const ssize_t got = ::read(descriptor_, buffer.data() + end_, buffer.size() - end_);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileError(std::strerror(errno), path_);
    }
    if (got == 0) {
      atEnd_ = true;
      break;
    }
    end_ += static_cast<size_t>(got);
    readOffset_ += static_cast<uint64_t>(got);
  }
  if (end_ < wanted || wanted < count) {
    // Whatever is left of the file is now in the buffer.
    atEnd_ = atEnd_ || readOffset_ >= size;
  }
  return std::min<uint64_t>(count, Buffered());
}

void RecordCursor::Compact() {
  // The cursor's own reference counts as 1; above that, the memmove below would overwrite records
  // still in use elsewhere.
  if (buffer_.use_count() > 1) {
    // A slot still shows records of this buffer: read on in the other one.
    if (spare_ == nullptr || spare_.use_count() > 1) {
      spare_ = std::make_shared<std::vector<uint8_t>>();
    }
    spare_->resize(std::max<size_t>(spare_->size(), Buffered()));
    std::copy(buffer_->begin() + static_cast<ptrdiff_t>(begin_), buffer_->begin() + static_cast<ptrdiff_t>(end_),
              spare_->begin());
    std::swap(buffer_, spare_);
  } else if (begin_ > 0) {
    std::memmove(buffer_->data(), buffer_->data() + begin_, Buffered());
  }
  end_ -= begin_;
  begin_ = 0;
}

gsl::span<const uint8_t> RecordCursor::Take(size_t count) {
  // The count is not checked here: it must not exceed what the last Fill returned.
  const gsl::span<const uint8_t> record(buffer_->data() + begin_, count);
  begin_ += count;
  position_ += count;
  return record;
}

namespace {

void ReportCut(const RecordCursor& cursor, const std::string& path) {
  if (cursor.Shrank()) {
    CORVANE_LOG(LogLevel::Warning) << "Recording '" << path << "' was cut while it was played; its playback ends at byte "
                                   << cursor.Position();
  }
}

}  // namespace

bool HasHeader(RecordCursor& cursor, uint64_t headerSize, const std::string& path) {
  const auto remaining = cursor.Fill(headerSize);
  if (remaining >= headerSize) {
    return true;
  }
  // With nothing left the file ended between two records, which is the normal end and gives no
  // warning.
  if (remaining > 0) {
    CORVANE_LOG(LogLevel::Warning) << "Partial frame header: '" << path << "', expected " << headerSize
                                   << ", actual " << remaining;
  }
  ReportCut(cursor, path);
  return false;
}

bool HasRecord(RecordCursor& cursor, uint64_t recordSize, const std::string& path) {
  const auto remaining = cursor.Fill(recordSize);
  if (remaining >= recordSize) {
    return true;
  }
  CORVANE_LOG(LogLevel::Warning) << "Partial frame: '" << path << "', expected " << recordSize << ", actual "
                                 << remaining;
  ReportCut(cursor, path);
  return false;
}

std::optional<gsl::span<const uint8_t>> ReadLengthPrefixedRecord(RecordCursor& cursor, const std::string& path) {
  constexpr uint64_t kLengthSize = sizeof(uint32_t);
  if (!HasHeader(cursor, kLengthSize, path)) {
    return std::nullopt;
  }
  // A length word of 100 gives 104 bytes. The sum has 64 bits, so even 0xffffffff plus 4 does not
  // wrap to a small size. The word is only peeked at, because Take returns it together with the
  // record.
  const uint64_t size = kLengthSize + LoadLittleEndian<uint32_t>(cursor.Peek(kLengthSize).data());
  if (!HasRecord(cursor, size, path)) {
    return std::nullopt;
  }
  return cursor.Take(size);
}

}  // namespace Halvex::Corvane
