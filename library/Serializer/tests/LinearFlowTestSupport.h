#pragma once
// Small flows and parameter sets for the serializer tests, plus a node that
// records what it is given.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/Schema.h"
#include "schema/LinearFlow_generated.h"

namespace LinearFlowTest {

using Bytes = std::vector<uint8_t>;
namespace S = Halvex::Serialization;
namespace C = Halvex::Corvane;

// One size-prefixed ParameterSet: section `section` with parameter 1 = value.
inline Bytes ParameterSetBytes(uint32_t section, uint32_t value) {
  flatbuffers::FlatBufferBuilder fbb;
  auto parameter = S::CreateKeyedTable<S::Parameter>(fbb, 1, S::CreateUInt32Scalar(fbb, value));
  std::vector<flatbuffers::Offset<S::Parameter>> parameters{parameter};
  auto sectionTable = S::CreateKeyedTable<S::ParameterSection>(fbb, section, fbb.CreateVector(parameters));
  std::vector<flatbuffers::Offset<S::ParameterSection>> sections{sectionTable};
  fbb.FinishSizePrefixed(S::CreateParameterSet(fbb, fbb.CreateVector(sections)));
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// The value of parameter 1 in a buffer made by ParameterSetBytes.
inline uint32_t ValueOf(const Bytes& set) {
  const auto* root = flatbuffers::GetSizePrefixedRoot<S::ParameterSet>(set.data());
  return root->sections()->Get(0)->parameters()->Get(0)->value()->uint32_data()->Get(0);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

inline std::unique_ptr<S::FlowNodeT> Node(uint32_t id, std::string type = "recorder") {
  auto node = std::make_unique<S::FlowNodeT>();
  node->id = id;
  node->name = type;
  node->type = std::move(type);
  node->sections.emplace_back(0, 77);
  node->inputFrames = {0};
  return node;
}

inline Bytes Pack(const S::LinearFlowT& flow) {
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(S::LinearFlow::Pack(fbb, &flow));
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

class RecordingNode : public C::FlowNode {
 public:
  using FlowNode::FlowNode;
  void SetParameters(const C::FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const C::ParameterSection> sectionList) override {
    received.emplace_back(parameters.begin(), parameters.end());
    rootDirectory = context.rootDirectory;
    sectionCount = sectionList.size();
    if (!failure.empty()) {
      throw std::runtime_error(failure);
    }
  }
  C::ProcessResult Process(C::SignalFrameSpan, C::SignalFrameIndexSpan, C::SignalFrameIndex) override {
    return C::ProcessResult::Continue;
  }

  std::vector<Bytes> received;
  std::string rootDirectory;
  size_t sectionCount = 0;
  std::string failure;
};

// Makes RecordingNodes for type "recorder"; anything else is refused the
// way the node factory refuses unknown types.
struct RecordingFactory {
  C::FlowNodePtr Create(const S::FlowNode& description) const {
    if (description.type()->str() != "recorder") {
      throw std::runtime_error("unsupported node type " + description.type()->str());
    }
    auto node = std::make_shared<RecordingNode>(description.id());
    node->failure = nodeFailure;
    return node;
  }
  std::string nodeFailure;  // what every new node throws from SetParameters
};

}  // namespace LinearFlowTest
