/*
 * Walks the nodes in execution order and settles which slot each one writes and which slots it
 * reads, much as a compiler assigns registers. For each vertex AssignFrameSlots picks the output
 * slot, registers the vertices that will read it, and then strikes the vertex from all reader
 * sets. A slot whose reader set is empty is given back at the next Allocate. In-place nodes take
 * no slot of their own; their readers prolong the life of the slot they write to.
 */
#include "Serializer/FrameSlotAllocator.h"

#include <algorithm>
#include <optional>

#include "Serializer/FlowGraphContext.h"

namespace Halvex::Corvane {
namespace {

bool IsInPlace(const NodeDescription& description) { return (description.flags & NodeFlagInPlace) != 0; }

std::optional<FlowVertex> FirstParent(const FlowGraph& graph, FlowVertex vertex) {
  const auto edges = boost::in_edges(vertex, graph);
  if (edges.first == edges.second) {
    return std::nullopt;
  }
  return boost::source(*edges.first, graph);
}

// The node whose slot an in-place node writes: up the chain of first
// parents to the first node that is not in place; none for a chain that
// starts at an in-place root (slot 0).
std::optional<FlowVertex> SlotOwner(const FlowGraphContext& context, FlowVertex vertex) {
  // If A has its own slot and B and C follow in place, C is led through B to A.
  auto current = FirstParent(context.graph, vertex);
  while (current && IsInPlace(context.GetNodeDescription(*current))) {
    current = FirstParent(context.graph, *current);
  }
  return current;
}

// The children of `producer`; a child inside a loop that the producer is not
// part of keeps the slot until the loop's last node has run, as the loop
// reads it on every pass.
std::set<FlowVertex> ReadersOf(const FlowGraphContext& context, const std::map<FlowVertex, std::size_t>& membership,
                               FlowVertex producer) {
  std::set<FlowVertex> readers;
  const auto producerSubgraph = membership.find(producer);
  for (const auto edge : boost::make_iterator_range(boost::out_edges(producer, context.graph))) {
    const FlowVertex child = boost::target(edge, context.graph);
    readers.insert(child);
    const auto childSubgraph = membership.find(child);
    if (childSubgraph != membership.end() &&
        (producerSubgraph == membership.end() || producerSubgraph->second != childSubgraph->second)) {
      // For a producer ahead of the loop [A, B, C] that feeds A, the readers are A and C. With A
      // alone, B could be given the slot and overwrite what A reads on the next pass.
      readers.insert(context.subgraphOrders[childSubgraph->second].back());
    }
  }
  return readers;
}

}  // namespace

uint64_t FrameSlotAllocator::Allocate(FlowVertex producer) {
  // The producer has not been placed yet, so it still counts as a reader of its parents' slots and
  // cannot be given one of them as output. In a chain A, B, C, A gets slot 1, B gets 2, and C gets
  // 1 again.
  for (auto record = records_.begin(); record != records_.end();) {
    if (record->second.readers.empty()) {
      freeSlots_.insert(record->second.slot);
      record = records_.erase(record);
    } else {
      ++record;
    }
  }
  uint64_t slot = nextSlot_;
  if (freeSlots_.empty()) {
    ++nextSlot_;
  } else {
    slot = *freeSlots_.begin();
    freeSlots_.erase(freeSlots_.begin());
  }
  // The record starts without readers, so AddReaders must follow before the next Allocate, which
  // would otherwise release the slot.
  records_[producer] = SlotRecord{slot, {}};
  return slot;
}

void FrameSlotAllocator::AddReaders(FlowVertex producer, const std::set<FlowVertex>& readers) {
  // Throws if the producer has no record, hence the HasRecord test in the caller. Readers are
  // added to those already there, as several in-place nodes can extend one record.
  records_.at(producer).readers.insert(readers.begin(), readers.end());
}

void FrameSlotAllocator::Placed(FlowVertex vertex) {
  for (auto& [producer, record] : records_) {
    record.readers.erase(vertex);
  }
}

void AssignFrameSlots(FlowGraphContext& context, const std::map<FlowVertex, std::size_t>& membership) {
  FrameSlotAllocator allocator;
  for (const FlowVertex vertex : context.order) {
    NodeDescription& description = context.GetNodeDescription(vertex);
    const bool isRoot = boost::in_degree(vertex, context.graph) == 0;
    // The flag is cleared as well as set, so a value left from before does not survive. The mask
    // is widened to 64 bits before it is inverted, which keeps the upper flags.
    description.flags = isRoot ? (description.flags | NodeFlagRoot) : (description.flags & ~uint64_t{NodeFlagRoot});

    std::optional<FlowVertex> slotOwner;
    if (!IsInPlace(description)) {
      description.outputFrame = static_cast<int32_t>(allocator.Allocate(vertex));
      slotOwner = vertex;
    } else if (isRoot) {
      // An in-place root works directly on the flow's input frame, which has no record to extend.
      description.outputFrame = 0;
    } else {
      // Parents stand earlier in the order, so their output slot is already settled.
      description.outputFrame = context.GetNodeDescription(*FirstParent(context.graph, vertex)).outputFrame;
      slotOwner = SlotOwner(context, vertex);
    }
    if (slotOwner && allocator.HasRecord(*slotOwner)) {
      allocator.AddReaders(*slotOwner, ReadersOf(context, membership, vertex));
    }
    allocator.Placed(vertex);

    description.inputFrames.clear();
    if (isRoot) {
      description.inputFrames.push_back(0);
      continue;
    }
    for (const auto edge : boost::make_iterator_range(boost::in_edges(vertex, context.graph))) {
      const auto slot = static_cast<uint32_t>(context.GetNodeDescription(boost::source(edge, context.graph)).outputFrame);
      // An in-place node and its parent share a slot; a node that reads both lists it once.
      if (std::find(description.inputFrames.begin(), description.inputFrames.end(), slot) ==
          description.inputFrames.end()) {
        description.inputFrames.push_back(slot);
      }
    }
  }
  // The count includes slot 0, so it is the highest slot number plus one.
  context.frameCount = static_cast<uint32_t>(allocator.SlotCount());
}

}  // namespace Halvex::Corvane
