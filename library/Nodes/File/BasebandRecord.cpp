/*
 * Parses the two baseband header layouts, told apart by size alone, and cuts whole records from a
 * cursor; a record that is not complete yields nullopt.
 */
#include "Nodes/File/BasebandRecord.h"

#include "Nodes/File/InputByteStream.h"

namespace Halvex::Corvane {

BasebandHeader ParseBasebandHeader(gsl::span<const uint8_t> bytes, size_t headerSize) {
  const bool floatLayout = headerSize == kBasebandFloatHeaderSize;
  InputByteStream<char> stream(bytes.first(headerSize));
  BasebandHeader header;
  header.frameCounter = stream.Read<uint32_t>();
  header.binCount = stream.Read<uint32_t>();
  header.binLength = stream.Read<float>();
  // The layouts differ in the words skipped before the range offset.
  stream.Skip<uint32_t>(floatLayout ? 3 : 2);
  header.rangeOffset = stream.Read<float>();
  if (floatLayout) {
    stream.Skip<uint32_t>(4);
  }
  return header;
}

std::optional<BasebandRecord> ReadBasebandRecord(RecordCursor& cursor, size_t headerSize, const std::string& path) {
  if (!HasHeader(cursor, headerSize, path)) {
    return std::nullopt;
  }
  BasebandRecord record;
  record.header = ParseBasebandHeader(cursor.Peek(headerSize), headerSize);
  // Widened first, since 2^29 bins already need 2^32 bytes.
  const uint64_t sampleBytes = uint64_t{2} * sizeof(float) * record.header.binCount;
  if (!HasRecord(cursor, headerSize + sampleBytes, path)) {
    return std::nullopt;
  }
  // Header and samples are taken together, after Peek left the cursor in place.
  record.samples = cursor.Take(headerSize + sampleBytes).subspan(headerSize);
  return record;
}

}  // namespace Halvex::Corvane
