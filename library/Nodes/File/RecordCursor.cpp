#include "Nodes/File/RecordCursor.h"

#include "Core/Log.h"

namespace Halvex::Corvane {

gsl::span<const uint8_t> RecordCursor::Take(size_t count) {
  auto record = file_.subspan(position_, count);
  position_ += count;
  return record;
}

bool HasHeader(const RecordCursor& cursor, uint64_t headerSize, const std::string& path) {
  const auto remaining = cursor.Remaining();
  if (remaining >= headerSize) {
    return true;
  }
  if (remaining > 0) {
    CORVANE_LOG(LogLevel::Warning) << "Partial frame header: '" << path << "', expected " << headerSize
                                   << ", actual " << remaining;
  }
  return false;
}

bool HasRecord(const RecordCursor& cursor, uint64_t recordSize, const std::string& path) {
  const auto remaining = cursor.Remaining();
  if (remaining >= recordSize) {
    return true;
  }
  CORVANE_LOG(LogLevel::Warning) << "Partial frame: '" << path << "', expected " << recordSize << ", actual "
                                 << remaining;
  return false;
}

std::optional<gsl::span<const uint8_t>> ReadLengthPrefixedRecord(RecordCursor& cursor, const std::string& path) {
  constexpr uint64_t kLengthSize = sizeof(uint32_t);
  if (!HasHeader(cursor, kLengthSize, path)) {
    return std::nullopt;
  }
  const uint64_t size = kLengthSize + LoadLittleEndian<uint32_t>(cursor.Peek(kLengthSize).data());
  if (!HasRecord(cursor, size, path)) {
    return std::nullopt;
  }
  return cursor.Take(size);
}

}  // namespace Halvex::Corvane
