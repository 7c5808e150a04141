#include "Nodes/Multicast/BasebandDatagram.h"

#include <cstring>

#include <flatbuffers/base.h>

namespace Halvex::Corvane {

namespace {

constexpr uint32_t kIqContentId = 12;
constexpr uint32_t kFloatContentId = 0x26f1379;

template <typename T>
T ReadLittleEndian(gsl::span<const uint8_t> bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return flatbuffers::EndianScalar(value);
}

}  // namespace

float BasebandRecord::Sample(std::size_t index) const {
  return ReadLittleEndian<float>(samples, index * sizeof(float));
}

BasebandPrefix ReadBasebandPrefix(gsl::span<const uint8_t> datagram) {
  return {datagram[0], ReadLittleEndian<uint32_t>(datagram, 1)};
}

std::size_t BasebandHeaderSize(uint32_t contentId) {
  switch (contentId) {
    case kIqContentId: return 24;
    case kFloatContentId: return 44;
    default: return 0;
  }
}

std::optional<BasebandRecord> ReadBasebandRecord(gsl::span<const uint8_t> datagram, std::size_t headerSize) {
  if (datagram.size() < kBasebandPrefixSize + headerSize) {
    return std::nullopt;
  }
  const auto header = datagram.subspan(kBasebandPrefixSize, headerSize);
  BasebandRecord record;
  record.frameCounter = ReadLittleEndian<uint32_t>(header, 0);
  record.bins = ReadLittleEndian<uint32_t>(header, 4);
  // The range offset follows the reserved words: 20 in the short header, 24 in the long one.
  record.rangeOffset = ReadLittleEndian<float>(header, headerSize == 24 ? 20 : 24);
  const auto body = datagram.subspan(kBasebandPrefixSize + headerSize);
  const uint64_t sampleBytes = uint64_t{record.bins} * 2 * sizeof(float);
  if (body.size() < sampleBytes) {
    return std::nullopt;
  }
  record.samples = body.first(static_cast<std::size_t>(sampleBytes));
  return record;
}

}  // namespace Halvex::Corvane
