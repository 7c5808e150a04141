#pragma once
// The frame form of a multicast datagram: a frame slot's finished
// size-prefixed buffer, sent as it is.
#include <cstdint>

#include <gsl/span>

namespace Halvex::Corvane {

// Sets the frame's timestamp in place; a frame without the field keeps none.
void OverwriteFrameTimestamp(gsl::span<uint8_t> frame, uint64_t timestamp);

}  // namespace Halvex::Corvane
