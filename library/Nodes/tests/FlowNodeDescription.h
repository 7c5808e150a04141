/*
 * Fills one FlowNodeT from plain arguments, ready to be pushed into a flow's node list and packed;
 * the caller still sets the flow's partitions and frameCount.
 */
#pragma once
// One node of a linear flow written by a test, reading one section.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane::testing {

inline std::unique_ptr<Serialization::FlowNodeT> MakeFlowNode(uint32_t id, const std::string& type, uint32_t flags,
                                                              std::vector<uint32_t> inputs, uint32_t output,
                                                              uint32_t section, std::vector<uint8_t> parameters = {}) {
  auto node = std::make_unique<Serialization::FlowNodeT>();
  node->id = id;
  node->name = type;
  node->type = type;
  // The flags are stored as a byte, so only bits 0 to 7 survive the cast.
  node->flags = static_cast<uint8_t>(flags);
  node->sections.emplace_back(0, section);
  node->parameters = std::move(parameters);
  node->inputFrames = std::move(inputs);
  node->outputFrame = output;
  return node;
}

}  // namespace Halvex::Corvane::testing
