#pragma once
// A linear flow of frame input (or none) and one node with a ".par" text of
// its own section, tapped.
#include <string>
#include <vector>

#include "Core/Hash.h"
#include "Serializer/ParameterFile.h"
#include "schema/LinearFlow_generated.h"

namespace Halvex::Fuzz {

// Empty when the text does not parse.
inline std::vector<uint8_t> OneNodeFlow(const std::string& type, const std::string& parameters, bool frameInput) {
  namespace S = Halvex::Serialization;
  S::LinearFlowT flow;
  flow.frameCount = 2;
  const auto add = [&](const std::string& nodeType, std::vector<uint32_t> inputs, uint32_t output, uint8_t flags,
                       const std::string& text) {
    auto node = std::make_unique<S::FlowNodeT>();
    node->name = nodeType + ".n" + std::to_string(flow.nodes.size());
    node->id = Corvane::Fnv1a(node->name);
    node->type = nodeType;
    node->flags = flags;
    node->inputFrames = std::move(inputs);
    node->outputFrame = output;
    node->sections.emplace_back(0, Corvane::Fnv1a(node->name));
    if (!text.empty()) {
      node->parameters = Corvane::Parameter::ParseParameterText("[" + node->name + "]\n" + text);
    }
    flow.nodes.push_back(std::move(node));
  };
  constexpr uint8_t kRoot = 1;
  constexpr uint8_t kTap = 8;
  try {
    if (frameInput) {
      add("frameInput", {}, 1, kRoot, {});
      add(type, {1}, 2, kTap, parameters);
      flow.frameCount = 3;
    } else {
      add(type, {0}, 1, kRoot | kTap, parameters);
    }
  } catch (const std::exception&) {
    return {};
  }
  flow.partitions.emplace_back(0, static_cast<uint64_t>(flow.nodes.size()), false);
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(S::LinearFlow::Pack(fbb, &flow));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

}  // namespace Halvex::Fuzz
