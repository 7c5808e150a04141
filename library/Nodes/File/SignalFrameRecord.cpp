#include "Nodes/File/SignalFrameRecord.h"

#include "Core/Schema.h"
#include "Nodes/File/RecordCursor.h"

namespace Halvex::Corvane {

namespace {

// Offset of a root field's value within a size-prefixed buffer, 0 when the
// field is not stored or the buffer is empty (a slot never written).
size_t RootFieldOffset(gsl::span<const uint8_t> buffer, flatbuffers::voffset_t field) {
  if (buffer.size() < 2 * sizeof(uint32_t)) {
    return 0;
  }
  const uint8_t* bytes = buffer.data();
  const size_t root = sizeof(uint32_t) + LoadLittleEndian<uint32_t>(bytes + sizeof(uint32_t));
  const size_t vtable = root - LoadLittleEndian<int32_t>(bytes + root);
  const auto vtableSize = LoadLittleEndian<flatbuffers::voffset_t>(bytes + vtable);
  if (field >= vtableSize) {
    return 0;
  }
  const auto fieldOffset = LoadLittleEndian<flatbuffers::voffset_t>(bytes + vtable + field);
  return fieldOffset == 0 ? 0 : root + fieldOffset;
}

}  // namespace

bool VerifySignalFrameRecord(gsl::span<const uint8_t> record, AlignedRecord& scratch) {
  // Too large for the verifier to take: not worth aligning first.
  if (record.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    return false;
  }
  return Serialization::VerifySizePrefixedSignalFrameBuffer(scratch.Align(record));
}

uint32_t CounterFromSignalFrame(gsl::span<const uint8_t> buffer) {
  const auto offset = RootFieldOffset(buffer, Serialization::SignalFrame::VT_COUNTER);
  return offset == 0 ? 0 : LoadLittleEndian<uint32_t>(buffer.data() + offset);
}

uint64_t TimestampFromSignalFrame(gsl::span<const uint8_t> buffer) {
  const auto offset = RootFieldOffset(buffer, Serialization::SignalFrame::VT_TIMESTAMP);
  return offset == 0 ? 0 : LoadLittleEndian<uint64_t>(buffer.data() + offset);
}

bool OverwriteTimestamp(gsl::span<uint8_t> buffer, uint64_t timestamp) {
  const auto offset = RootFieldOffset(buffer, Serialization::SignalFrame::VT_TIMESTAMP);
  if (offset == 0) {
    return false;
  }
  const uint64_t stored = flatbuffers::EndianScalar(timestamp);
  std::memcpy(buffer.data() + offset, &stored, sizeof(stored));
  return true;
}

}  // namespace Halvex::Corvane
