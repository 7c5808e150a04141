/*
 * Rewrites the timestamp inside a finished frame buffer, which must already be verified because
 * its offsets are followed unchecked.
 */
#include "Nodes/Multicast/FrameDatagram.h"

#include "Core/Schema.h"

namespace Halvex::Corvane {

void OverwriteFrameTimestamp(gsl::span<uint8_t> frame, uint64_t timestamp) {
  flatbuffers::GetMutableSizePrefixedRoot<Serialization::SignalFrame>(frame.data())->mutate_timestamp(timestamp);
}

}  // namespace Halvex::Corvane
