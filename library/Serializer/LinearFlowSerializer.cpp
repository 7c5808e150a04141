/*
 * Turns serialized flow bytes into nodes, frames and partitions for a runner, and writes such
 * bytes to a file. New bytes are copied, verified and built into a separate LoadedFlow, which
 * replaces flow_ only after the runner has accepted it and the parameters are applied. The builder
 * holds the serialized form apart from that: PackFlowObject fills it from the flow object, Load
 * installs what it holds, and Save writes it out. LoadFromBytes takes the other direction and
 * fills it after a successful install.
 */
#include "Serializer/LinearFlowSerializer.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Core/Errors.h"
#include "Serializer/LinearFlowValidation.h"
#include "Serializer/NodeDescription.h"
#include "Serializer/ParameterFile.h"
#include "Serializer/SetNodeParameters.h"

namespace Halvex::Corvane {

namespace {

// A vector absent from the flow is a null pointer here and becomes an empty span. The span points
// into the flow's bytes and must not outlive them.
template <typename T>
gsl::span<const T> SpanOf(const flatbuffers::Vector<T>* vector) {
  return vector != nullptr ? gsl::span<const T>(vector->data(), vector->size()) : gsl::span<const T>();
}

// Struct vectors store their elements inline.
template <typename Struct>
gsl::span<const Struct> SpanOf(const flatbuffers::Vector<const Struct*>* vector) {
  return vector != nullptr ? gsl::span<const Struct>(reinterpret_cast<const Struct*>(vector->Data()), vector->size())
                           : gsl::span<const Struct>();
}

}  // namespace

void LinearFlowSerializerBase::ReadAll(std::vector<uint8_t>& bytes, const std::string& path) {
  Parameter::ReadBinaryFile(path, bytes);
}

MemoryBlockT LinearFlowSerializerBase::CreateMemoryBlocks(gsl::span<const Serialization::MemoryBlock> blocks) {
  MemoryBlockT table;
  for (const auto& block : blocks) {
    if (!IsPowerOfTwo(block.alignment())) {
      throw FlowConfigurationError("SharedMemory block alignment must be a non zero integer of power of 2");
    }
    table.emplace(block.id(), MemoryBlock{block.size(), block.alignment(), block.memoryModel(), 0, 0});
  }
  return table;
}

void LinearFlowSerializerBase::LoadFromBytes(FlowRunner& runner, gsl::span<const uint8_t> bytes) {
  // Checked in a copy of our own: the caller's bytes may sit at any address.
  std::vector<uint8_t> candidate(bytes.begin(), bytes.end());
  // Verification comes first because Install reads the bytes through Root, which does no checking
  // of its own.
  VerifiedLinearFlow(candidate);
  Install(runner, std::move(candidate));
  SetBuffer(bytes);
}

// Replaces the builder's content only; the runner keeps its flow until Load is called.
void LinearFlowSerializerBase::PackFlowObject() {
  builder_.Clear();
  builder_.Finish(Serialization::LinearFlow::Pack(builder_, &flowObject_));
}

void LinearFlowSerializerBase::Load(FlowRunner& runner) {
  const auto current = Buffer();
  // A copy is needed because Buffer only gives a view into the builder, while the loaded flow has
  // to own its bytes.
  std::vector<uint8_t> candidate(current.begin(), current.end());
  try {
    VerifiedLinearFlow(candidate);
    Install(runner, std::move(candidate));
  } catch (...) {
    // The current flow stays the one that is loaded.
    SetBuffer(flow_->bytes);
    throw;
  }
}

void LinearFlowSerializerBase::SetBuffer(gsl::span<const uint8_t> bytes) {
  builder_.Clear();
  if (!bytes.empty()) {
    builder_.PushBytes(bytes.data(), bytes.size());
  }
}

void LinearFlowSerializerBase::Install(FlowRunner& runner, std::vector<uint8_t> flowBytes) {
  // Deserialize works on the new object alone, so a failure there happens before the runner has
  // been touched.
  auto next = std::make_unique<LoadedFlow>();
  next->bytes = std::move(flowBytes);
  Deserialize(*next);
  // SetFlow checks the flow and keeps the previous one when it refuses.
  runner.SetFlow(next->frames, next->nodes, next->partitions, &next->sharedMemory);
  try {
    ApplyParameters(*next);
  } catch (...) {
    // By now the runner already holds the new flow, which is destroyed when the exception leaves
    // this method, so it is given the previous one again.
    runner.SetFlow(flow_->frames, flow_->nodes, flow_->partitions, &flow_->sharedMemory);
    throw;
  }
  // The old flow goes only after the runner has let go of it.
  flow_.swap(next);
}

gsl::span<const uint8_t> LinearFlowSerializerBase::Buffer() const {
  if (builder_.GetSize() == 0) {
    return {};
  }
  // SetBuffer pushes raw bytes without finishing the builder, so the accessors for an unfinished
  // buffer are used; they serve a packed flow as well.
  return {builder_.GetCurrentBufferPointer(), builder_.GetSize()};
}

const Serialization::LinearFlow& LinearFlowSerializerBase::LoadedFlow::Root() const {
  return *flatbuffers::GetRoot<Serialization::LinearFlow>(bytes.data());
}

void LinearFlowSerializerBase::Deserialize(LoadedFlow& loaded) {
  const Serialization::LinearFlow& flow = loaded.Root();
  loaded.frames = std::vector<SignalFrame>(flow.frameCount());
  // Needs a frameCount of at least 1. Frame 0 is the flow's input, so its status is set here and
  // not by a preceding node.
  loaded.frames.front().SetStatus(ProcessResult::Continue);
  const auto* rootDir = flow.rootDir();
  loaded.context.rootDirectory =
      rootDir != nullptr && rootDir->path() != nullptr ? rootDir->path()->str() : std::string();

  if (flow.nodes() != nullptr) {
    // Nodes are appended in the order of the serialized list, and ApplyParameters relies on that
    // to match them by index.
    for (const auto* description : *flow.nodes()) {
      AddNode(loaded, *description);
    }
  }
  for (const auto& partition : SpanOf(flow.partitions())) {
    loaded.partitions.push_back({partition.first(), partition.end(), partition.loop()});
  }
  if (flow.memoryBlocks() != nullptr) {
    // Shared memory errors are passed on as configuration errors, so callers see one kind for a
    // flow that does not fit.
    try {
      loaded.sharedMemory.Replace(CreateMemoryBlocks(SpanOf(flow.memoryBlocks())));
    } catch (const FlowSharedMemoryServiceError& error) {
      throw FlowConfigurationError(error.what());
    }
  }
}

void LinearFlowSerializerBase::AddNode(LoadedFlow& flow, const Serialization::FlowNode& description) {
  FlowNodePtr node = CreateNode(description);
  if (!node) {
    throw FlowConfigurationError("No node was created for type " + flatbuffers::GetString(description.type()));
  }
  flow.nodes.push_back(node);
  node->policy = static_cast<ProcessPolicy>(static_cast<int8_t>(description.processPolicy()));
  // An absent list leaves the node's sections as CreateNode set them, whereas a list that is
  // present but empty replaces them with nothing.
  if (description.sections() != nullptr) {
    auto& list = flow.sectionLists[description.id()];
    list.clear();
    for (const auto& section : SpanOf(description.sections())) {
      list.push_back({section.semantic(), section.section()});
    }
    node->sections = list;
  }
  if (description.includeSemantics() != nullptr) {
    node->includeSemantics = SpanOf(description.includeSemantics());
  }
  node->inputs = SpanOf(description.inputFrames());
  node->output = description.outputFrame();
  // Bits outside kStoredNodeFlags are dropped before the value is narrowed to 32 bits.
  node->flags = static_cast<uint32_t>(description.flags() & kStoredNodeFlags);
}

void LinearFlowSerializerBase::SetParameters() { ApplyParameters(*flow_); }

void LinearFlowSerializerBase::ApplyParameters(LoadedFlow& loaded) {
  // Without bytes there is no flow to read, and Root would access an empty buffer.
  if (loaded.bytes.empty()) {
    return;
  }
  const auto& flow = loaded.Root();
  const auto global = SpanOf(flow.parameters());
  // The index fits both lists because AddNode appends one node per entry or throws. Without nodes
  // the loop does not run, so a missing node list is not accessed.
  for (size_t i = 0; i < loaded.nodes.size(); ++i) {
    SetNodeParameters(loaded.nodes[i], loaded.context, global,
                      SpanOf(flow.nodes()->Get(static_cast<uint32_t>(i))->parameters()));
  }
}

void LinearFlowSerializerBase::Save(const std::string& path) const {
  // Cleared so that the message below does not report an error left by an earlier call.
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const auto bytes = Buffer();
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the test, since a write error may show only when the buffered data reaches the
  // file.
  file.flush();
  if (!file) {
    throw FileError(std::strerror(errno), path);
  }
}

}  // namespace Halvex::Corvane
