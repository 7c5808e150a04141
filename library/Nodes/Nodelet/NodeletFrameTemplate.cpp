/*
 * Builds one complete signal frame with zero counter, timestamp and payload, keeps its bytes and
 * records where these three fields lie. Write then needs one copy and three stores. The recorded
 * offsets stay valid because the bytes are not changed after construction.
 */
#include "Nodes/Nodelet/NodeletFrameTemplate.h"

#include <array>
#include <cstring>

#include "Core/SignalFrameHelper.h"
#include "Nodes/Nodelet/NodeletIds.h"

namespace Halvex::Corvane::Nodelet {

NodeletFrameTemplate::NodeletFrameTemplate(uint32_t nodeletName) {
  flatbuffers::FlatBufferBuilder fbb;
  fbb.ForceDefaults(true);  // counter and timestamp must be present to be patched
  const std::array<uint32_t, 1> name{nodeletName};
  const std::array<uint8_t, sizeof(nodelet_sample_t)> payload{};
  SignalList signals;
  AppendSignal(signals, fbb, kSignalNodelet, kArrayNodeName, {1}, name, kArrayNodeletPayload, {payload.size()},
               payload);
  fbb.FinishSizePrefixed(BuildSignalFrameFromSignals(fbb, 0, 0, 0, signals));
  bytes_.assign(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());

  // The finished frame is read back to locate the fields. Offsets count from the start of bytes_,
  // size prefix included, so Write can add them to the start of its copy.
  const auto* frame = ReadSignalFrame(bytes_);
  const auto* table = reinterpret_cast<const flatbuffers::Table*>(frame);  // generated tables are Tables
  const auto offsetOf = [this](const uint8_t* field) { return static_cast<std::size_t>(field - bytes_.data()); };
  counterOffset_ = offsetOf(table->GetAddressOf(Serialization::SignalFrame::VT_COUNTER));
  timestampOffset_ = offsetOf(table->GetAddressOf(Serialization::SignalFrame::VT_TIMESTAMP));
  payloadOffset_ = offsetOf(FindVariantArray(frame, kSignalNodelet, kArrayNodeletPayload)->uint8_data()->data());
}

void NodeletFrameTemplate::Write(SignalFrame& slot, uint32_t counter, uint64_t timestamp,
                                 const nodelet_sample_t& record) const {
  slot.CopyFrom(bytes_);
  // The copy ends where the builder's storage ends, as the template's bytes
  // did: every field keeps its alignment.
  uint8_t* frame = slot.builder.GetCurrentBufferPointer();
  // WriteScalar stores in the little-endian order of the FlatBuffers format on any host.
  flatbuffers::WriteScalar(frame + counterOffset_, counter);
  flatbuffers::WriteScalar(frame + timestampOffset_, timestamp);
  // Overwrites exactly the sizeof(nodelet_sample_t) bytes that the constructor reserved as
  // payload.
  std::memcpy(frame + payloadOffset_, &record, sizeof record);
}

}  // namespace Halvex::Corvane::Nodelet
