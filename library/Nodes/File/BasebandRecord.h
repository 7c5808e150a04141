#pragma once
// Records of "baseband_iq" and "baseband_float" recordings, also the payload
// of baseband multicast datagrams: a header, then 2·B float32 samples (B I
// values, then B Q values). The two layouts differ only in their header.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <gsl/span>

#include "Nodes/File/RecordCursor.h"

namespace Halvex::Corvane {

constexpr size_t kBasebandIqHeaderSize = 24;
constexpr size_t kBasebandFloatHeaderSize = 44;
// Larger bin counts come only from corrupt recordings.
constexpr uint32_t kMaxBasebandBins = 2018;

struct BasebandHeader {
  uint32_t frameCounter = 0;
  uint32_t binCount = 0;
  float binLength = 0.0F;
  float rangeOffset = 0.0F;
};

// Parses a header of `headerSize` (24 or 44) bytes; `bytes` holds at least that many.
BasebandHeader ParseBasebandHeader(gsl::span<const uint8_t> bytes, size_t headerSize);

struct BasebandRecord {
  BasebandHeader header;
  gsl::span<const uint8_t> samples;  // 8·B bytes
};

// Reads one record, or logs the partial-record warnings and fails when the
// header or the samples it announces run past the end of the file.
std::optional<BasebandRecord> ReadBasebandRecord(RecordCursor& cursor, size_t headerSize, const std::string& path);

}  // namespace Halvex::Corvane
