// The scripted walker recording played by the file source into the snappy
// tracker and the combiner, run and tapped through the C interface.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <map>
#include <string>

#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/DSP/NoiseMapControllerHelper.h"
#include "Nodes/ThresholdAndCluster2D/tests/ThresholdAndClusterTestSupport.h"
#include "Nodes/tests/FlowNodeDescription.h"
#include "Nodes/tests/ScriptedClusterRecording.h"
#include "SnappyParameters.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kSnappyId = 0xe3033d12;
constexpr uint32_t kCombinerId = 0xe40c906f;
constexpr uint32_t kSourceSection = Fnv1a("Source");

class ScriptedRecording {
 public:
  ScriptedRecording()
      : path_((std::filesystem::temp_directory_path() / ("corvane-snappy-" + std::to_string(getpid()))).string()) {
    WriteScriptedClusterRecording(path_);
  }
  ~ScriptedRecording() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The combiner's frames by counter.
struct CombinerFrame {
  double time;
  std::vector<float> row;
  std::vector<uint32_t> sources;
  std::vector<float> confidence;
};

int Tap(void* user, uint32_t id, const uint8_t* data, size_t size) {
  EXPECT_EQ(id, kCombinerId);
  auto* frames = static_cast<std::map<uint32_t, CombinerFrame>*>(user);
  const std::vector<uint8_t> bytes(data, data + size);
  const auto* frame = ReadSignalFrame(bytes);
  const auto values = [&](auto element, uint32_t array) {
    const auto view = VectorSpan(GetSignalHelper<decltype(element)>(frame, SIGNAL_SEMANTIC_PRESENCE3, array).second);
    return std::vector<decltype(element)>(view.begin(), view.end());
  };
  (*frames)[frame->counter()] = {values(0.0, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE)[0],
                                 values(0.0f, ARRAY_SEMANTIC_PRESENCESINGLE),
                                 values(0u, ARRAY_SEMANTIC_PRESENCE_SOURCE_ID),
                                 values(0.0f, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE)};
  return 0;
}

std::map<uint32_t, CombinerFrame> RunFlow(const std::string& recording, TestParameterSet parameters) {
  parameters.Set(kSourceSection, Fnv1a("Path"), StringValue({recording}));
  const std::vector<uint8_t> bytes = parameters.Finish();
  Halvex::Serialization::LinearFlowT flow;
  flow.nodes.push_back(MakeFlowNode(1, "fileSource", NodeFlagRoot, {0}, 1, kSourceSection, bytes));
  flow.nodes.push_back(MakeFlowNode(kSnappyId, "snappyTracker", NodeFlagNone, {1}, 2, kFastMapSection, bytes));
  flow.nodes.back()->sections.emplace_back(0, kSlowMapSection);
  flow.nodes.push_back(MakeFlowNode(kCombinerId, "appLogicCombinerNode", NodeFlagTap, {2}, 3, kCombinerSection, bytes));
  flow.partitions.emplace_back(0, 3, false);
  flow.frameCount = 4;
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Halvex::Serialization::LinearFlow::Pack(fbb, &flow));
  std::map<uint32_t, CombinerFrame> frames;
  corvane_context* handle = corvane_create();
  const corvane_host_services services{&Tap, nullptr};
  corvane_set_host_services(handle, &services, &frames);
  EXPECT_EQ(corvane_parse_flow_linear(handle, fbb.GetBufferPointer(), fbb.GetSize()), CORVANE_OK);
  EXPECT_EQ(corvane_run(handle, nullptr, nullptr), CORVANE_OK);
  corvane_delete(handle);
  return frames;
}

TEST(SnappyCombinerFlowTest, WalkerIsPresentWhileInViewAndAbsentOnceTheRoomIsEmpty) {
  const ScriptedRecording recording;
  std::map<uint32_t, CombinerFrame> byId;
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "keys by name" : "keys by fixed id");
    const auto frames = RunFlow(recording.Path(), SnappyParameters(3, named).Merge(CombinerParameters(2)));
    ASSERT_FALSE(frames.empty());
    int firstPresent = -1;
    int firstAbsentAfter = -1;
    for (const auto& [counter, frame] : frames) {
      const int i = static_cast<int>(counter / 10);
      SCOPED_TRACE("frame " + std::to_string(i));
      ASSERT_EQ(frame.row.size(), 5u);
      EXPECT_EQ(frame.sources, std::vector<uint32_t>{kSourceCombiner});
      EXPECT_NEAR(frame.time, counter / 200.0, 1e-9);  // counter / frame rate, summed
      EXPECT_EQ(frame.row[0], static_cast<float>(counter));
      const bool present = frame.row[3] == 1.0f;
      if (present && firstPresent < 0) {
        firstPresent = i;
      }
      if (!present && firstPresent >= 0 && firstAbsentAfter < 0) {
        firstAbsentAfter = i;
      }
      if (!present) {
        EXPECT_EQ(frame.row[2], 0.0f);
        EXPECT_EQ(frame.row[4], 0.0f);
        EXPECT_EQ(frame.confidence, std::vector<float>{100.0f});
        continue;
      }
      // Once the walker has gone the last detection's range stays.
      const auto walker = ScriptedWalker(std::min(i, kWalkerLeaves - 1));
      ASSERT_TRUE(walker.has_value());
      EXPECT_FLOAT_EQ(frame.row[2], walker->range);
      EXPECT_EQ(frame.row[1], i < kWalkerTurns ? 1.0f : 2.0f);
      EXPECT_EQ(frame.row[4], 5.0f);
      ASSERT_EQ(frame.confidence.size(), 1u);
      EXPECT_GT(frame.confidence[0], 0.0f);
    }
    // Three detections of five switch presence on (frame 40 also holds the
    // slow map, which ends its cycle: 41 to 43); four misses of six off
    // (201 to 203 and 205: the empty frames step, the slow 204 does not).
    EXPECT_EQ(firstPresent, 43);
    EXPECT_EQ(firstAbsentAfter, 205);
    if (!named) {
      byId = frames;
      continue;
    }
    ASSERT_EQ(frames.size(), byId.size());
    for (const auto& [counter, frame] : frames) {
      EXPECT_EQ(frame.row, byId.at(counter).row) << counter;
    }
  }
}

}  // namespace
