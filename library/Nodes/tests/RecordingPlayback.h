#pragma once
// A recording played by "fileSource" into one node under test, loaded and
// run through the C interface; the host's tap keeps the node's frames.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Core/tests/ParameterHelperTestSet.h"
#include "Nodes/tests/FlowNodeDescription.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane::testing {

class RecordingPlayback {
 public:
  static constexpr uint32_t kSourceId = 1;
  static constexpr uint32_t kSourceSection = Fnv1a("Source");

  // The node `type` with id `nodeId` reads the section `nodeSection`.
  RecordingPlayback(std::string type, uint32_t nodeId, uint32_t nodeSection)
      : type_(std::move(type)), nodeId_(nodeId), nodeSection_(nodeSection) {
    const corvane_host_services services{&RecordingPlayback::Tap, nullptr};
    corvane_set_host_services(handle_, &services, this);
  }
  ~RecordingPlayback() { corvane_delete(handle_); }
  RecordingPlayback(const RecordingPlayback&) = delete;
  RecordingPlayback& operator=(const RecordingPlayback&) = delete;

  // Plays `recording` to its end; the result of loading or running.
  int Run(const std::string& recording, TestParameterSet parameters) {
    parameters.Set(kSourceSection, Fnv1a("Path"), StringValue({recording}));
    const std::vector<uint8_t> bytes = parameters.Finish();
    Serialization::LinearFlowT flow;
    flow.nodes.push_back(MakeFlowNode(kSourceId, "fileSource", NodeFlagRoot, {0}, 1, kSourceSection, bytes));
    flow.nodes.push_back(MakeFlowNode(nodeId_, type_, NodeFlagTap, {1}, 2, nodeSection_, bytes));
    flow.partitions.emplace_back(0, 2, false);
    flow.frameCount = 3;
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(Serialization::LinearFlow::Pack(fbb, &flow));
    const int loaded = corvane_parse_flow_linear(handle_, fbb.GetBufferPointer(), fbb.GetSize());
    return loaded != CORVANE_OK ? loaded : corvane_run(handle_, nullptr, nullptr);
  }

  std::vector<std::vector<uint8_t>> frames;

 private:
  static int Tap(void* user, uint32_t id, const uint8_t* data, size_t size) {
    auto* playback = static_cast<RecordingPlayback*>(user);
    EXPECT_EQ(id, playback->nodeId_);
    playback->frames.emplace_back(data, data + size);
    return 0;
  }

  std::string type_;
  uint32_t nodeId_;
  uint32_t nodeSection_;
  corvane_context* handle_ = corvane_create();
};

}  // namespace Halvex::Corvane::testing
