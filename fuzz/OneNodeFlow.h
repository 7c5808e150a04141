#pragma once
// A linear flow of frame inputs (or none) and one node with parameters of
// its own section, tapped.
#include <string>
#include <vector>

#include "Core/Hash.h"
#include "Serializer/ParameterFile.h"
#include "schema/LinearFlow_generated.h"

namespace Halvex::Fuzz {

// The section the node under test reads its parameters from.
inline std::string NodeSectionName(const std::string& type) { return type + ".fuzzed"; }

// `parameters`: a size-prefixed ParameterSet, read through the section
// NodeSectionName(type). Without frame inputs the node is the flow's root.
inline std::vector<uint8_t> OneNodeFlow(const std::string& type, std::vector<uint8_t> parameters,
                                        uint32_t frameInputs) {
  namespace S = Halvex::Serialization;
  S::LinearFlowT flow;
  const auto add = [&](const std::string& nodeType, std::vector<uint32_t> inputs, uint32_t output, uint8_t flags) {
    auto node = std::make_unique<S::FlowNodeT>();
    node->name = nodeType + ".n" + std::to_string(flow.nodes.size());
    node->id = Corvane::Fnv1a(node->name);
    node->type = nodeType;
    node->flags = flags;
    node->inputFrames = std::move(inputs);
    node->outputFrame = output;
    // Every node reads a section of its own, present or not.
    node->sections.emplace_back(0, Corvane::Fnv1a(NodeSectionName(nodeType)));
    flow.nodes.push_back(std::move(node));
  };
  constexpr uint8_t kRoot = 1;
  constexpr uint8_t kTap = 8;
  std::vector<uint32_t> inputs;
  for (uint32_t frame = 1; frame <= frameInputs; ++frame) {
    add("frameInput", {}, frame, kRoot);
    inputs.push_back(frame);
  }
  if (inputs.empty()) {
    add(type, {0}, 1, kRoot | kTap);
  } else {
    add(type, inputs, frameInputs + 1, kTap);
  }
  flow.frameCount = flow.nodes.back()->outputFrame + 1;
  flow.nodes.back()->parameters = std::move(parameters);
  flow.partitions.emplace_back(0, static_cast<uint64_t>(flow.nodes.size()), false);
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(S::LinearFlow::Pack(fbb, &flow));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// The same with the parameters as ".par" lines of the node's section; empty
// when the text does not parse.
inline std::vector<uint8_t> OneNodeFlow(const std::string& type, const std::string& parameters,
                                        uint32_t frameInputs) {
  std::vector<uint8_t> parameterSet;
  if (!parameters.empty()) {
    try {
      parameterSet = Corvane::Parameter::ParseParameterText("[" + NodeSectionName(type) + "]\n" + parameters);
    } catch (const std::exception&) {
      return {};
    }
  }
  return OneNodeFlow(type, std::move(parameterSet), frameInputs);
}

}  // namespace Halvex::Fuzz
