// A host process for the multicast flow test: builds a small linear flow,
// runs it through the C interface and appends every tapped frame, as it
// arrived, to a file.
//
//   multicast_flow_host send GROUP PORT FRAME_FILE COUNT
//       generator (COUNT frames, tapped) -> multicastSink to GROUP:PORT
//   multicast_flow_host receive GROUP PORT FRAME_FILE
//       multicastSource on GROUP:PORT (tapped), until end of data
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Core/ParameterBuilder.h"
#include "Core/Schema.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

namespace {

using namespace Halvex::Corvane::literals;
namespace S = Halvex::Serialization;
namespace C = Halvex::Corvane;

// Node() lists this key among a node's sections and the multicast parameters are stored under it;
// the two uses have to agree.
constexpr uint32_t kNodeSection = "node"_id;
constexpr uint32_t kGeneratorSection = 0x93798b62;

// One size-prefixed ParameterSet with a single section.
class SectionBytes {
 public:
  explicit SectionBytes(uint32_t key) : key_(key) {}

  SectionBytes& Text(uint32_t parameter, const std::string& value) {
    return Add(parameter, C::CreateStringScalar(fbb_, value));
  }
  SectionBytes& Int(uint32_t parameter, int32_t value) { return Add(parameter, C::CreateInt32Scalar(fbb_, value)); }

  // Builds from the inside out, as flatbuffers requires: entries, section, then set. Keyed lookup
  // depends on the sort, which also lets callers add parameters in any order. The finished builder
  // takes nothing more, so call this once, last.
  std::vector<uint8_t> Finish() {
    const auto section = S::CreateKeyedTable<S::ParameterSection>(fbb_, key_, fbb_.CreateVectorOfSortedTables(&entries_));
    std::vector<flatbuffers::Offset<S::ParameterSection>> sections{section};
    fbb_.FinishSizePrefixed(S::CreateParameterSetDirect(fbb_, &sections, 0));
    // Copied out because the builder frees its buffer with this object, which is a temporary in
    // the flow functions.
    return {fbb_.GetBufferPointer(), fbb_.GetBufferPointer() + fbb_.GetSize()};
  }

 private:
  SectionBytes& Add(uint32_t parameter, flatbuffers::Offset<S::VariantArray> value) {
    entries_.push_back(S::CreateKeyedTable<S::Parameter>(fbb_, parameter, value));
    return *this;
  }

  uint32_t key_;
  flatbuffers::FlatBufferBuilder fbb_;
  std::vector<flatbuffers::Offset<S::Parameter>> entries_;
};

std::unique_ptr<S::FlowNodeT> Node(uint32_t id, const std::string& type, std::vector<uint32_t> inputs, uint32_t output,
                                   uint8_t flags, std::vector<uint8_t> parameters) {
  auto node = std::make_unique<S::FlowNodeT>();
  node->id = id;
  node->name = type;
  node->type = type;
  node->flags = flags;
  node->sections.emplace_back(0, kNodeSection);
  node->inputFrames = std::move(inputs);
  node->outputFrame = output;
  node->parameters = std::move(parameters);
  return node;
}

// Slot 0 is the runner's input frame; every node has a slot of its own.
std::vector<uint8_t> SendingFlow(const std::string& group, int32_t port, int32_t count) {
  S::LinearFlowT flow;
  // The runner's slot 0, the generator's slot 1 and the sink's slot 2; a further node needs a
  // higher count.
  flow.frameCount = 3;
  flow.nodes.push_back(Node(1, "generator", {0}, 1, C::NodeFlagRoot | C::NodeFlagTap,
                            SectionBytes(kGeneratorSection).Int(0x9ae92ec1, count).Finish()));
  // Reads slot 1, the generator's output. It has no tap, so the file gets a frame once, from the
  // generator.
  flow.nodes.push_back(Node(2, "multicastSink", {1}, 2, C::NodeFlagNone,
                            SectionBytes(kNodeSection)
                                .Text("SenderMulticastAddress"_id, group)
                                .Int("SenderMulticastPort"_id, port)
                                .Int("ReceiverMulticastPort"_id, port + 1)
                                .Finish()));
  // One partition starting at 0; the 2 matches the nodes pushed above, as the 1 does in
  // ReceivingFlow.
  flow.partitions.emplace_back(0, 2, false);
  flatbuffers::FlatBufferBuilder fbb;
  // Finished without a size prefix, unlike the parameter sets; the length travels beside the
  // pointer into corvane_parse_flow_linear.
  fbb.Finish(S::LinearFlow::Pack(fbb, &flow));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

std::vector<uint8_t> ReceivingFlow(const std::string& group, int32_t port) {
  S::LinearFlowT flow;
  flow.frameCount = 2;
  flow.nodes.push_back(Node(1, "multicastSource", {0}, 1, C::NodeFlagRoot | C::NodeFlagTap,
                            SectionBytes(kNodeSection)
                                .Text("ReceiverMulticastAddress"_id, group)
                                .Int("ReceiverMulticastPort"_id, port)
                                .Finish()));
  flow.partitions.emplace_back(0, 1, false);
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(S::LinearFlow::Pack(fbb, &flow));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// user is the frames stream registered in main. Frames are written back to back with nothing
// between them. A nonzero return reports a failed write, and as the stream keeps its error state,
// later calls report it too.
int AppendFrame(void* user, uint32_t, const uint8_t* data, size_t size) {
  auto& file = *static_cast<std::ofstream*>(user);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return file ? 0 : 1;
}

void PrintLog(void*, uint32_t level, const char* text) { std::cerr << "[" << level << "] " << text; }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The argument count is part of the choice: COUNT makes send take 5 arguments, while receive
  // takes 4. A mismatch exits with 2, a failed run with 1.
  const bool send = args.size() == 5 && args[0] == "send";
  if (!send && !(args.size() == 4 && args[0] == "receive")) {
    std::cerr << "usage: multicast_flow_host send GROUP PORT FRAME_FILE COUNT | receive GROUP PORT FRAME_FILE\n";
    return 2;
  }
  const int32_t port = std::stoi(args[2]);
  const auto flow = send ? SendingFlow(args[1], port, std::stoi(args[4])) : ReceivingFlow(args[1], port);
  std::ofstream frames(args[3], std::ios::binary | std::ios::trunc);

  // Set before the context exists, so that messages from creating it can be printed as well.
  corvane_set_logger(&PrintLog, nullptr);
  corvane_context* handle = corvane_create();
  const corvane_host_services services{&AppendFrame, nullptr};
  // From here on the first nonzero result skips the remaining steps, yet the context is still
  // deleted below.
  int result = corvane_set_host_services(handle, &services, &frames);
  if (result == 0) {
    result = corvane_parse_flow_linear(handle, flow.data(), flow.size());
  }
  if (result == 0) {
    result = corvane_run(handle, nullptr, nullptr);
  }
  // The context was given a pointer to frames for the tap, so it goes before the stream is closed.
  corvane_delete(handle);
  frames.close();
  // close() flushes and sets the stream's error state on failure, so testing frames here also
  // catches data lost in the last buffer.
  return result == 0 && frames ? 0 : 1;
}
