#include "Nodes/Multicast/FrameDatagram.h"

#include "Core/Schema.h"

namespace Halvex::Corvane {

bool IsWellFormedFrame(gsl::span<const uint8_t> bytes) {
  if (!Serialization::VerifySizePrefixedSignalFrameBuffer(bytes)) {
    return false;
  }
  const auto* stateChanges = Serialization::GetSizePrefixedSignalFrame(bytes.data())->state_changes();
  // Shorter state changes are read as none.
  if (stateChanges == nullptr || stateChanges->size() < 2 * sizeof(flatbuffers::uoffset_t)) {
    return true;
  }
  return Serialization::VerifySizePrefixedParameterSetBuffer({stateChanges->data(), stateChanges->size()});
}

void OverwriteFrameTimestamp(gsl::span<uint8_t> frame, uint64_t timestamp) {
  flatbuffers::GetMutableSizePrefixedRoot<Serialization::SignalFrame>(frame.data())->mutate_timestamp(timestamp);
}

}  // namespace Halvex::Corvane
