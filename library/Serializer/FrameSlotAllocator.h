#pragma once
// Frame slots of an ordered flow graph. Slot 0 is the flow's input frame;
// every other slot is reused once no node that still has to run reads it.
#include <cstdint>
#include <map>
#include <set>

#include "Serializer/FlowGraph.h"

namespace Halvex::Corvane {

class FlowGraphContext;

class FrameSlotAllocator {
 public:
  // A slot for `producer`: first releases the slots nobody reads any more,
  // then takes the smallest free one or a new one.
  uint64_t Allocate(FlowVertex producer);
  bool HasRecord(FlowVertex producer) const { return records_.count(producer) != 0; }
  void AddReaders(FlowVertex producer, const std::set<FlowVertex>& readers);
  // `vertex` has been placed: it no longer holds any slot.
  void Placed(FlowVertex vertex);
  uint64_t SlotCount() const { return nextSlot_; }

 private:
  struct SlotRecord {
    uint64_t slot = 0;
    std::set<FlowVertex> readers;
  };
  std::map<FlowVertex, SlotRecord> records_;
  std::set<uint64_t> freeSlots_;
  uint64_t nextSlot_ = 1;
};

// Sets the root flag, outputFrame and inputFrames of every node along the
// context's order, and the context's frameCount. `membership` maps each
// vertex inside a loop to its subgraph index.
void AssignFrameSlots(FlowGraphContext& context, const std::map<FlowVertex, std::size_t>& membership);

}  // namespace Halvex::Corvane
