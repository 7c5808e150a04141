#include "Nodes/File/RadarFrameRecord.h"

#include <stdexcept>

#include "Nodes/File/RecordCursor.h"

namespace Halvex::Corvane {

const Serialization::RadarFrame* VerifyRadarFrameRecord(gsl::span<const uint8_t> record, AlignedRecord& scratch) {
  constexpr size_t kPrefix = sizeof(uint32_t);
  // The verifier asserts on buffers of 2 GiB and more.
  if (record.size() < kPrefix + 1 || record.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    return nullptr;
  }
  const auto length = LoadLittleEndian<uint32_t>(record.data());
  // The prefix counts the bytes behind itself: a record of 104 bytes must announce exactly 100.
  if (length < kPrefix || length != record.size() - kPrefix) {
    return nullptr;
  }
  const auto rootOffset = static_cast<int32_t>(LoadLittleEndian<uint32_t>(record.data() + kPrefix));
  // The offset counts from behind the prefix, and values from 2^31 up turn negative. In a record
  // of 104 bytes, 99 is the largest accepted.
  if (rootOffset <= 0 || kPrefix + static_cast<uint64_t>(rootOffset) > record.size() - 1) {
    return nullptr;
  }
  const auto aligned = scratch.Align(record);
  if (!Serialization::VerifySizePrefixedRadarFrameBuffer(aligned)) {
    return nullptr;
  }
  // The result points into the aligned bytes, so it must not outlive them.
  return Serialization::GetSizePrefixedRadarFrame(aligned.data());
}

void FillRadarFrameSamples(const Serialization::RadarFrame& frame, gsl::span<float> samples) {
  const auto* entries = frame.bbiq_frames();
  const size_t count = entries == nullptr ? 0 : entries->size();
  if (count > kRadarFrameEntries) {
    throw std::runtime_error("radar frame contains too many BBIQ frames");
  }
  if (count < kRadarFrameEntries) {
    throw std::runtime_error("radar frame contains too few BBIQ frames");
  }
  for (size_t entry = 0; entry < kRadarFrameEntries; ++entry) {
    const auto* frameEntry = entries->Get(static_cast<flatbuffers::uoffset_t>(entry));
    const auto* i = frameEntry->i();
    const auto* q = frameEntry->q();
    if (i == nullptr || q == nullptr || i->size() < kRadarFrameBins || q->size() < kRadarFrameBins) {
      throw std::runtime_error("radar frame BBIQ frame holds fewer than 36 values");
    }
    for (flatbuffers::uoffset_t bin = 0; bin < kRadarFrameBins; ++bin) {
      const size_t at = (entry * kRadarFrameBins + bin) * 2;
      samples[at] = i->Get(bin);
      samples[at + 1] = q->Get(bin);
    }
  }
}

}  // namespace Halvex::Corvane
