/*
 * Copies an ordered flow graph into the FlatBuffers object form and hands it to a serializer for
 * packing. Nodes are written in the sequence of `context.order`, and partitions are ranges of
 * positions in that sequence, so SortTopologically has to run first. The context is only read, and
 * the records hold their own copies of its data.
 */
#include "Serializer/FlowConversion.h"

#include "Serializer/FlowGraphContext.h"
#include "Serializer/LinearFlowSerializer.h"

namespace Halvex::Corvane {
namespace {

std::unique_ptr<Serialization::FlowNodeT> MakeNodeRecord(const NodeDescription& description) {
  auto node = std::make_unique<Serialization::FlowNodeT>();
  node->id = description.id;
  node->name = description.name;
  node->type = description.type;
  node->impl = static_cast<Serialization::NodeImplementation>(static_cast<int8_t>(description.impl));
  // The mask is applied before narrowing to 8 bits, so flags outside kStoredNodeFlags do not reach
  // the linear flow.
  node->flags = static_cast<uint8_t>(description.flags & kStoredNodeFlags);
  node->includeSemantics = description.includeSemantics;
  for (const auto& section : description.sections) {
    node->sections.emplace_back(section.semantic, section.sectionKey);
  }
  node->parameters = description.parameters;
  node->processPolicy = static_cast<Serialization::ProcessPolicy>(static_cast<int8_t>(description.processPolicy));
  node->inputFrames = description.inputFrames;
  node->outputFrame = static_cast<uint32_t>(description.outputFrame);
  return node;
}

// Fills the range union of a parameter record from whichever alternative std::visit finds in the
// source; Set stores the table together with its type tag. A new kind of range needs its own
// overload here. The visitor holds a reference, so the record must outlive it.
struct RangeVisitor {
  Serialization::ParameterRangeUnion& range;

  void operator()(const PublicIntRange& source) const {
    Serialization::IntRangeT target;
    target.min = source.min;
    target.max = source.max;
    target.stride = source.stride;
    range.Set(std::move(target));
  }
  void operator()(const PublicFloatRange& source) const {
    Serialization::FloatRangeT target;
    target.min = source.min;
    target.max = source.max;
    target.stride = source.stride;
    range.Set(std::move(target));
  }
  void operator()(const PublicEnumeration& source) const {
    Serialization::EnumerationT target;
    for (const auto& item : source) {
      auto value = std::make_unique<Serialization::EnumerationValueT>();
      value->ordinal = item.ordinal;
      value->description = item.description;
      target.values.push_back(std::move(value));
    }
    range.Set(std::move(target));
  }
};

std::unique_ptr<Serialization::FlowParameterT> MakeParameterRecord(const PublicParameter& parameter) {
  auto record = std::make_unique<Serialization::FlowParameterT>();
  record->name = parameter.name;
  record->section = parameter.section;
  record->description = parameter.description;
  record->type = static_cast<Serialization::DataType>(parameter.type);
  std::visit(RangeVisitor{record->range}, parameter.range);
  return record;
}

}  // namespace

Serialization::LinearFlowT MakeLinearFlow(const FlowGraphContext& context, std::optional<bool> keepRootDirectory) {
  // Three cases: unset follows whether a root directory is configured; true writes the effective
  // one, which may be the flow file's directory; false leaves the path empty even when one is
  // configured.
  const bool keepRoot = keepRootDirectory.value_or(!context.configuredRootDirectory.empty());
  Serialization::LinearFlowT flow;
  flow.frameCount = context.frameCount;
  flow.rootDir = std::make_unique<Serialization::RootDirectoryT>();
  if (keepRoot) {
    flow.rootDir->path = context.EffectiveRootDirectory();
  }
  // With the order {2, 0, 1}, vertex 2 becomes node record 0, and a partition [0, 2) covers
  // vertices 2 and 0. Changing the sequence here would make the partitions point at the wrong
  // nodes.
  for (const FlowVertex vertex : context.order) {
    flow.nodes.push_back(MakeNodeRecord(context.GetNodeDescription(vertex)));
  }
  for (const auto& partition : context.partitions) {
    flow.partitions.emplace_back(static_cast<uint32_t>(partition.first), static_cast<uint32_t>(partition.end),
                                 partition.loop);
  }
  flow.parameters = context.globalParameters;
  // The map is keyed by id, so the blocks come out in ascending id order, one per id.
  for (const auto& [id, block] : context.memoryBlocks) {
    flow.memoryBlocks.push_back(block);
  }
  for (const auto& parameter : context.publicParameters) {
    flow.publicParameters.push_back(MakeParameterRecord(parameter));
  }
  return flow;
}

void BuildLinearFlow(const FlowGraphContext& context, LinearFlowSerializerBase& serializer,
                     std::optional<bool> keepRootDirectory) {
  // Packing works on the serializer's flow object, so the assignment has to come first; it
  // replaces what that object held before.
  serializer.FlowObject() = MakeLinearFlow(context, keepRootDirectory);
  serializer.PackFlowObject();
}

}  // namespace Halvex::Corvane
