#pragma once
// A flow of one tapped source node, loaded and run through the C interface
// until the tap has taken the frames asked for (or the run ends by itself).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/FlowNode.h"
#include "Core/tests/ParameterHelperTestSet.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane::testing {

class TappedNodeFlow {
 public:
  // The node `type` with id `nodeId`, reading the sections listed.
  TappedNodeFlow(uint32_t nodeId, std::string type, std::vector<uint32_t> sections, std::size_t frames)
      : nodeId_(nodeId), type_(std::move(type)), sections_(std::move(sections)), wanted_(frames) {
    const corvane_host_services services{&TappedNodeFlow::Tap, nullptr};
    corvane_set_host_services(handle_, &services, this);
  }
  ~TappedNodeFlow() { corvane_delete(handle_); }
  TappedNodeFlow(const TappedNodeFlow&) = delete;
  TappedNodeFlow& operator=(const TappedNodeFlow&) = delete;

  int Run(const TestParameterSet& parameters) {
    Serialization::LinearFlowT flow;
    auto node = std::make_unique<Serialization::FlowNodeT>();
    node->id = nodeId_;
    node->name = "source";
    node->type = type_;
    node->flags = NodeFlagRoot | NodeFlagTap;
    for (const uint32_t section : sections_) node->sections.emplace_back(0, section);
    node->parameters = parameters.Finish();
    node->inputFrames = {0};
    node->outputFrame = 1;
    flow.nodes.push_back(std::move(node));
    flow.partitions.emplace_back(0, 1, false);
    flow.frameCount = 2;
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(Serialization::LinearFlow::Pack(fbb, &flow));
    const int loaded = corvane_parse_flow_linear(handle_, fbb.GetBufferPointer(), fbb.GetSize());
    return loaded != CORVANE_OK ? loaded : corvane_run(handle_, &TappedNodeFlow::Stop, this);
  }

  std::vector<std::vector<uint8_t>> frames;
  // Called after each tapped frame, with the frames so far.
  std::function<void(const std::vector<std::vector<uint8_t>>&)> onFrame;
  // Times the run asked whether to stop.
  std::size_t stopQuestions = 0;

 private:
  static int Tap(void* user, uint32_t id, const uint8_t* data, size_t size) {
    auto* flow = static_cast<TappedNodeFlow*>(user);
    EXPECT_EQ(id, flow->nodeId_);
    flow->frames.emplace_back(data, data + size);
    if (flow->onFrame) flow->onFrame(flow->frames);
    return 0;
  }
  static int Stop(void* user) {
    auto* flow = static_cast<TappedNodeFlow*>(user);
    ++flow->stopQuestions;
    return flow->frames.size() >= flow->wanted_ ? 1 : 0;
  }

  uint32_t nodeId_;
  std::string type_;
  std::vector<uint32_t> sections_;
  std::size_t wanted_;
  corvane_context* handle_ = corvane_create();
};

}  // namespace Halvex::Corvane::testing
