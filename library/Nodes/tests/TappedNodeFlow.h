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

#include "Core/tests/ParameterHelperTestSet.h"
#include "Nodes/tests/SingleNodeFlow.h"
#include "corvane/corvane.h"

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
    const auto flow = SingleNodeFlow(nodeId_, type_, sections_, parameters.Finish());
    const int loaded = corvane_parse_flow_linear(handle_, flow.data(), flow.size());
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
