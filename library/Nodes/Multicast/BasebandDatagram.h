#pragma once
// The baseband form of a multicast datagram (little-endian):
//   'P', u32 content id, a baseband record header, 2·B float32 samples
// (B I-values, then B Q-values). Content id 12 selects the 24-byte header of
// "baseband_iq" recordings, 0x26f1379 the 44-byte one of "baseband_float".
#include <cstddef>
#include <cstdint>
#include <optional>

#include <gsl/span>

namespace Halvex::Corvane {

constexpr std::size_t kBasebandDatagramLimit = 1416;  // bytes taken from one datagram
constexpr std::size_t kBasebandPrefixSize = 5;         // type byte and content id
constexpr uint8_t kBasebandMessageType = 'P';

struct BasebandPrefix {
  uint8_t type = 0;
  uint32_t contentId = 0;
};

struct BasebandRecord {
  uint32_t frameCounter = 0;
  uint32_t bins = 0;
  float rangeOffset = 0.0f;
  gsl::span<const uint8_t> samples;  // 8·bins bytes, not aligned

  float Sample(std::size_t index) const;
};

// Needs at least kBasebandPrefixSize bytes.
BasebandPrefix ReadBasebandPrefix(gsl::span<const uint8_t> datagram);

// 24 or 44 for a known content id, 0 for any other.
std::size_t BasebandHeaderSize(uint32_t contentId);

// The header fields and samples that follow the prefix; nothing when the
// datagram ends before the header or before its 8·B sample bytes.
std::optional<BasebandRecord> ReadBasebandRecord(gsl::span<const uint8_t> datagram, std::size_t headerSize);

}  // namespace Halvex::Corvane
