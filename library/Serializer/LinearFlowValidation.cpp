/*
 * Turns raw bytes into a flow root only after the buffer structure, the frame slot count, the
 * nodes and the partitions have been checked, in that order. Each step leans on the one before:
 * fields are read only once the verifier has accepted the buffer, and slot numbers are compared
 * with a count already in range. The returned root points into the caller's bytes and is valid
 * only while they stay in place.
 */
#include "Serializer/LinearFlowValidation.h"

#include <set>
#include <string>

#include "Core/Errors.h"
#include "Core/Schema.h"

namespace Halvex::Corvane {

namespace {

using Serialization::LinearFlow;

void CheckFrameSlots(const Serialization::FlowNode& node, uint32_t frameCount) {
  auto check = [&](uint32_t slot) {
    if (slot >= frameCount) {
      throw FlowLoadError("Node " + std::to_string(node.id()) + " uses frame slot " + std::to_string(slot) +
                          " of a flow with " + std::to_string(frameCount) + " frame slots");
    }
  };
  // An optional vector left out of a flatbuffer reads as null; such a node has just its output
  // slot to check.
  if (node.inputFrames() != nullptr) {
    for (const uint32_t slot : *node.inputFrames()) {
      check(slot);
    }
  }
  check(node.outputFrame());
}

void CheckNodes(const LinearFlow& flow) {
  if (flow.nodes() == nullptr) {
    return;
  }
  std::set<uint32_t> ids;
  for (const Serialization::FlowNode* node : *flow.nodes()) {
    // Section lists are kept per node id.
    if (!ids.insert(node->id()).second) {
      throw FlowLoadError("Duplicate node id " + std::to_string(node->id()) + " in linear flow");
    }
    CheckFrameSlots(*node, flow.frameCount());
  }
}

void CheckPartitions(const LinearFlow& flow) {
  if (flow.partitions() == nullptr) {
    return;
  }
  // A missing node list counts as zero nodes, so only the empty partition 0 to 0 passes and the
  // loop below never touches the null list.
  const uint32_t nodeCount = flow.nodes() != nullptr ? flow.nodes()->size() : 0;
  uint32_t index = 0;
  for (const auto* partition : *flow.partitions()) {
    // The end is exclusive: with 5 nodes, 2 to 5 passes while 2 to 6 and 3 to 2 throw. This keeps
    // the index given to Get below inside the list.
    if (partition->first() > partition->end() || partition->end() > nodeCount) {
      throw FlowLoadError("Partition " + std::to_string(index) + " lies outside the node list");
    }
    // The runner compares a looping node's first input with its output.
    for (uint32_t i = partition->first(); partition->loop() && i < partition->end(); ++i) {
      const Serialization::FlowNode* node = flow.nodes()->Get(i);
      if (node->inputFrames() == nullptr || node->inputFrames()->size() == 0) {
        throw FlowLoadError("Node " + std::to_string(node->id()) + " in a looping partition has no input frame");
      }
    }
    ++index;
  }
}

}  // namespace

const LinearFlow* VerifiedLinearFlow(gsl::span<const uint8_t> bytes) {
  if (bytes.empty()) {
    throw FlowLoadError("Linear flow buffer is empty");
  }
  auto verifier = Serialization::MakeVerifier(bytes.data(), bytes.size());
  if (!verifier.VerifyBuffer<LinearFlow>(nullptr)) {
    throw FlowLoadError("Linear flow buffer is malformed");
  }
  const LinearFlow* flow = flatbuffers::GetRoot<LinearFlow>(bytes.data());
  if (flow->frameCount() == 0) {
    throw FlowLoadError("Linear flow has no frame slots");
  }
  // Every slot is allocated up front, so a damaged count must not size memory.
  if (flow->frameCount() > kMaxFrameSlots) {
    throw FlowLoadError("Linear flow has " + std::to_string(flow->frameCount()) + " frame slots, more than " +
                        std::to_string(kMaxFrameSlots));
  }
  CheckNodes(*flow);
  CheckPartitions(*flow);
  return flow;
}

}  // namespace Halvex::Corvane
