/*
 * Plays the flow's part so that a test can call a node by hand. Frames are serialised to byte
 * vectors, copied into slot 0, processed into slot 1 and read back as records, arrays or shapes.
 * The flow hands itself to the nodes it makes as their services, so it has to outlive them, and
 * nodes of one flow share its configuration block. The tests make a node, configure it, call
 * BuildUp and only then Run.
 */
#pragma once
// Drives nodelet wrapper nodes without a runner: the flow's shared memory
// with the configuration block, parameter sets of several sections, frame
// slots, and radar or payload frames built here.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Core/FlowSharedMemoryImpl.h"
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Core/VariantElement.h"
#include "Nodes/Nodelet/NodeletIds.h"
#include "Nodes/Nodelet/algorithms/nodelet.h"
#include "Nodes/Nodelet/testing/ParameterSetBuilder.h"

namespace Halvex::Corvane::Nodelet::Testing {

// Frames as bytes: a radar frame [2, bins] (row 0 I, row 1 Q) or a payload.
inline std::vector<uint8_t> Finished(flatbuffers::FlatBufferBuilder& fbb) {
  // Copies the bytes out, because the builder that owns them is a local of the calling function.
  // After FinishSizePrefixed the size includes the length prefix, so the vector holds the complete
  // prefixed buffer.
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// The timestamp follows from the counter, so tests can predict both: counter 7 gives 1007.
inline std::vector<uint8_t> RadarFrame(const std::vector<int16_t>& iq, std::vector<uint16_t> shape,
                                       uint32_t counter = 1, gsl::span<const uint8_t> stateChanges = {}) {
  flatbuffers::FlatBufferBuilder fbb;
  // An offset of 0 leaves the field out of the frame. Other bytes are nested before the frame is
  // built, since FlatBuffers cannot create a vector while a table is under construction.
  const auto changes = stateChanges.empty() ? StateChangesOffset(0) : NestStateChanges(fbb, stateChanges, 8);
  fbb.FinishSizePrefixed(BuildSignalFrame(fbb, ArrayShape(shape), counter, 1000 + counter, kSignalRadarJ5,
                                          kArrayBbiqInt16, iq, changes));
  return Finished(fbb);
}

inline std::vector<uint8_t> PayloadFrame(const nodelet_sample_t& record, uint32_t counter = 1,
                                         gsl::span<const uint8_t> stateChanges = {}) {
  flatbuffers::FlatBufferBuilder fbb;
  const auto changes = stateChanges.empty() ? StateChangesOffset(0) : NestStateChanges(fbb, stateChanges, 8);
  // The payload is the record's memory image, so reading it back needs the same struct layout.
  const gsl::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(&record), sizeof record);
  fbb.FinishSizePrefixed(
      BuildSignalFrame(fbb, {sizeof record}, counter, 1000 + counter, kSignalNodelet, kArrayNodeletPayload, bytes,
                       changes));
  return Finished(fbb);
}

// The flow around one or more wrappers: shared memory with the block, and
// slots 0 (input) and 1 (output).
class NodeletFlow : public FlowServices, public FlowEvents {
 public:
  explicit NodeletFlow(uint64_t blockSize = kConfigBlockSize, uint16_t alignment = kConfigBlockAlignment) {
    memory_.Reserve(kConfigBlockId, blockSize, alignment);
    memory_.LayoutMemory();
  }

  FlowEvents& Events() override { return *this; }
  // A node that asks for the time ends its test with an exception, whereas published data is
  // accepted and dropped.
  FlowClock& Clock() override { throw std::logic_error("no clock here"); }
  IFlowSharedMemory& SharedMemory() override { return memory_; }
  bool Publish(uint32_t, gsl::span<const uint8_t>) override { return true; }
  void PublishMessage(FlowNode*, gsl::span<const uint8_t>) override {}

  FlowNodePtr Make(const char* registeredName, uint32_t flags = 0) {
    const auto* factory = NodeRegistryNative::Instance().Find(Fnv1a(registeredName));
    if (factory == nullptr) {
      throw std::logic_error(std::string("not registered: ") + registeredName);
    }
    FlowNodePtr node = (*factory)(Fnv1a(registeredName));
    node->services = this;
    node->flags = flags;
    return node;
  }

  // Parameters of the node's own section list.
  static void Configure(FlowNode& node, const Parameters& parameters, std::vector<uint32_t> sectionKeys) {
    std::vector<ParameterSection> sections;
    for (uint32_t key : sectionKeys) {
      sections.push_back({0, key});
    }
    node.SetParameters({}, parameters.Build(), sections);
  }

  const rw_config_t& Block() const {
    // Takes the first block in the map, which is the configuration block because the constructor
    // reserves no other.
    return *reinterpret_cast<const rw_config_t*>(memory_.Buffer().data() + memory_.Blocks().begin()->second.offset);
  }

  // One Process call on `input`; the output frame stays in slot 1.
  ProcessResult Run(FlowNode& node, const std::vector<uint8_t>& input) {
    slots[0].CopyFrom(input);
    const uint32_t inputs[] = {0};
    return node.Process(slots, inputs, 1);
  }

  const Serialization::SignalFrame* Output() { return ReadSignalFrame(slots[1]); }

  std::vector<SignalFrame> slots = std::vector<SignalFrame>(2);

 private:
  FlowSharedMemoryImpl memory_;
};

// The record of an output frame's nodelet signal.
inline nodelet_sample_t OutputRecord(const Serialization::SignalFrame* frame) {
  nodelet_sample_t record{};
  const auto [shape, data] = GetSignalHelper<uint8_t>(frame, kSignalNodelet, kArrayNodeletPayload);
  (void)shape;
  // A missing signal or a payload of another size leaves the record all zeros. The bytes are
  // copied rather than cast, so their alignment in the buffer does not matter.
  if (data != nullptr && data->size() == sizeof record) {
    std::memcpy(&record, data->data(), sizeof record);
  }
  return record;
}

template <typename T>
std::vector<T> ArrayOf(const Serialization::SignalFrame* frame, uint32_t signal, uint32_t array) {
  const auto [shape, data] = GetSignalHelper<T>(frame, signal, array);
  (void)shape;
  const auto values = VectorSpan(data);
  return {values.begin(), values.end()};
}

template <typename T>
std::vector<uint16_t> ShapeOf(const Serialization::SignalFrame* frame, uint32_t signal, uint32_t array) {
  const auto [shape, data] = GetSignalHelper<T>(frame, signal, array);
  (void)data;
  const auto values = VectorSpan(shape);
  return {values.begin(), values.end()};
}

}  // namespace Halvex::Corvane::Nodelet::Testing
