/*
 * Decodes a baseband datagram in two steps, so that the caller can reject a foreign message before
 * its header is parsed. The prefix yields the content id, the id selects a header size, and that
 * size is what ReadBasebandDatagram needs to find the samples.
 */
#include "Nodes/Multicast/BasebandDatagram.h"

#include "Nodes/File/InputByteStream.h"

namespace Halvex::Corvane {

namespace {

constexpr uint32_t kIqContentId = 12;
constexpr uint32_t kFloatContentId = 0x26f1379;

}  // namespace

BasebandPrefix ReadBasebandPrefix(gsl::span<const uint8_t> datagram) {
  InputByteStream<char> stream(datagram.first(kBasebandPrefixSize));
  BasebandPrefix prefix;
  prefix.type = stream.Read<uint8_t>();
  prefix.contentId = stream.Read<uint32_t>();
  return prefix;
}

std::size_t BasebandHeaderSize(uint32_t contentId) {
  switch (contentId) {
    case kIqContentId: return kBasebandIqHeaderSize;
    case kFloatContentId: return kBasebandFloatHeaderSize;
    default: return 0;
  }
}

std::optional<BasebandRecord> ReadBasebandDatagram(gsl::span<const uint8_t> datagram, std::size_t headerSize) {
  if (datagram.size() < kBasebandPrefixSize + headerSize) {
    return std::nullopt;
  }
  const auto body = datagram.subspan(kBasebandPrefixSize);
  BasebandRecord record;
  record.header = ParseBasebandHeader(body, headerSize);
  // Two floats per bin: 100 bins take 800 bytes, so behind a 24-byte header the datagram needs 5 +
  // 24 + 800 = 829 bytes.
  const uint64_t sampleBytes = uint64_t{2} * sizeof(float) * record.header.binCount;
  if (body.size() - headerSize < sampleBytes) {
    return std::nullopt;
  }
  record.samples = body.subspan(headerSize, static_cast<std::size_t>(sampleBytes));
  return record;
}

}  // namespace Halvex::Corvane
