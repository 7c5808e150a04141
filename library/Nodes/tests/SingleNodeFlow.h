/*
 * Fills the object form of a flow, packs it into a FlatBuffer and returns a copy of the bytes, so
 * the result outlives the builder.
 */
#pragma once
// A linear flow of one tapped root node with its parameters, ready for
// corvane_parse_flow_linear.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/FlowNode.h"
#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane::testing {

inline std::vector<uint8_t> SingleNodeFlow(uint32_t nodeId, const std::string& type,
                                           const std::vector<uint32_t>& sections, std::vector<uint8_t> parameters) {
  Serialization::LinearFlowT flow;
  auto node = std::make_unique<Serialization::FlowNodeT>();
  node->id = nodeId;
  node->name = "source";
  node->type = type;
  node->flags = NodeFlagRoot | NodeFlagTap;
  for (const uint32_t section : sections) node->sections.emplace_back(0, section);
  node->parameters = std::move(parameters);
  // The node reads slot 0 and writes slot 1, hence the frame count of 2 below.
  node->inputFrames = {0};
  node->outputFrame = 1;
  flow.nodes.push_back(std::move(node));
  // A single non-loop partition covering positions [0, 1), which is the one node pushed above.
  flow.partitions.emplace_back(0, 1, false);
  flow.frameCount = 2;
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Serialization::LinearFlow::Pack(fbb, &flow));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

}  // namespace Halvex::Corvane::testing
