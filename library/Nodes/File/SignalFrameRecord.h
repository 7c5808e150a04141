#pragma once
// One "signalframe" record: a u32 length, then a SignalFrame buffer; exactly
// a size-prefixed frame as a slot holds it, one multicast datagram or one
// ZeroMQ frame message. Records from outside are verified before any field
// is read or patched.
#include <cstdint>

#include <gsl/span>

#include "Core/AlignedRecord.h"

namespace Halvex::Corvane {

// True when `record` is exactly one size-prefixed SignalFrame that passes
// the FlatBuffers verifier; `scratch` holds an aligned copy when needed.
bool VerifySignalFrameRecord(gsl::span<const uint8_t> record, AlignedRecord& scratch);

// Root fields of a verified (or engine-built) size-prefixed SignalFrame,
// read byte-wise so that any alignment works; 0 when not stored.
uint32_t CounterFromSignalFrame(gsl::span<const uint8_t> buffer);
uint64_t TimestampFromSignalFrame(gsl::span<const uint8_t> buffer);
// Rewrites the stored timestamp in place; false when the field is not stored.
bool OverwriteTimestamp(gsl::span<uint8_t> buffer, uint64_t timestamp);

}  // namespace Halvex::Corvane
