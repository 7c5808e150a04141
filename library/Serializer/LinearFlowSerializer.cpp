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
  VerifiedLinearFlow(candidate);
  builder_.Clear();
  builder_.PushBytes(bytes.data(), bytes.size());
  Install(runner, std::move(candidate));
}

void LinearFlowSerializerBase::PackFlowObject() {
  builder_.Clear();
  builder_.Finish(Serialization::LinearFlow::Pack(builder_, &flowObject_));
}

void LinearFlowSerializerBase::Load(FlowRunner& runner) {
  const auto current = Buffer();
  std::vector<uint8_t> candidate(current.begin(), current.end());
  VerifiedLinearFlow(candidate);
  Install(runner, std::move(candidate));
}

void LinearFlowSerializerBase::Install(FlowRunner& runner, std::vector<uint8_t> flowBytes) {
  // The runner lets go of the old flow before it is destroyed.
  runner.SetFlow({}, {}, {}, nullptr);
  Reset();
  loaded_ = std::move(flowBytes);
  try {
    Deserialize(LoadedFlow());
    runner.SetFlow(frames_, nodes_, partitions_, &sharedMemory_);
    SetParameters();
  } catch (...) {
    // Half a flow must not run.
    runner.SetFlow({}, {}, {}, nullptr);
    Reset();
    throw;
  }
}

gsl::span<const uint8_t> LinearFlowSerializerBase::Buffer() const {
  if (builder_.GetSize() == 0) {
    return {};
  }
  return {builder_.GetCurrentBufferPointer(), builder_.GetSize()};
}

const Serialization::LinearFlow& LinearFlowSerializerBase::LoadedFlow() const {
  return *flatbuffers::GetRoot<Serialization::LinearFlow>(loaded_.data());
}

void LinearFlowSerializerBase::Reset() {
  sectionLists_.clear();
  nodes_.clear();
  partitions_.clear();
  frames_.clear();
  sharedMemory_.Clear();
  loaded_.clear();
}

void LinearFlowSerializerBase::Deserialize(const Serialization::LinearFlow& flow) {
  frames_ = std::vector<SignalFrame>(flow.frameCount());
  frames_.front().SetStatus(ProcessResult::Continue);
  const auto* rootDir = flow.rootDir();
  context_.rootDirectory = rootDir != nullptr && rootDir->path() != nullptr ? rootDir->path()->str() : std::string();

  if (flow.nodes() != nullptr) {
    for (const auto* description : *flow.nodes()) {
      AddNode(*description);
    }
  }
  for (const auto& partition : SpanOf(flow.partitions())) {
    partitions_.push_back({partition.first(), partition.end(), partition.loop()});
  }
  if (flow.memoryBlocks() != nullptr) {
    sharedMemory_.Replace(CreateMemoryBlocks(SpanOf(flow.memoryBlocks())));
  }
}

void LinearFlowSerializerBase::AddNode(const Serialization::FlowNode& description) {
  FlowNodePtr node = CreateNode(description);
  if (!node) {
    throw FlowConfigurationError("No node was created for type " + flatbuffers::GetString(description.type()));
  }
  nodes_.push_back(node);
  node->policy = static_cast<ProcessPolicy>(static_cast<int8_t>(description.processPolicy()));
  if (description.sections() != nullptr) {
    auto& list = sectionLists_[description.id()];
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
  node->flags = static_cast<uint32_t>(description.flags() & kStoredNodeFlags);
}

void LinearFlowSerializerBase::SetParameters() {
  if (loaded_.empty()) {
    return;
  }
  const auto& flow = LoadedFlow();
  const auto global = SpanOf(flow.parameters());
  for (size_t i = 0; i < nodes_.size(); ++i) {
    SetNodeParameters(nodes_[i], context_, global, SpanOf(flow.nodes()->Get(static_cast<uint32_t>(i))->parameters()));
  }
}

void LinearFlowSerializerBase::Save(const std::string& path) const {
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const auto bytes = Buffer();
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.flush();
  if (!file) {
    throw FileError(std::strerror(errno), path);
  }
}

}  // namespace Halvex::Corvane
