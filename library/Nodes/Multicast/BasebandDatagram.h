#pragma once
// The baseband form of a multicast datagram (little-endian):
//   'P', u32 content id, a baseband record as in recordings (header, then
//   2·B float32 samples).
// Content id 12 selects the 24-byte header of "baseband_iq" recordings,
// 0x26f1379 the 44-byte one of "baseband_float".
#include <cstddef>
#include <cstdint>
#include <optional>

#include <gsl/span>

#include "Nodes/File/BasebandRecord.h"

namespace Halvex::Corvane {

constexpr std::size_t kBasebandDatagramLimit = 1416;  // bytes taken from one datagram
constexpr std::size_t kBasebandPrefixSize = 5;         // type byte and content id
constexpr uint8_t kBasebandMessageType = 'P';

struct BasebandPrefix {
  uint8_t type = 0;
  uint32_t contentId = 0;
};

// Needs at least kBasebandPrefixSize bytes.
BasebandPrefix ReadBasebandPrefix(gsl::span<const uint8_t> datagram);

// The header size a content id selects; 0 for an unknown id.
std::size_t BasebandHeaderSize(uint32_t contentId);

// The record behind the prefix; nothing when the datagram ends before the
// header or before the 8·B sample bytes the header announces.
std::optional<BasebandRecord> ReadBasebandDatagram(gsl::span<const uint8_t> datagram, std::size_t headerSize);

}  // namespace Halvex::Corvane
