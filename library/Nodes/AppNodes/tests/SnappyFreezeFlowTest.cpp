// The snappy tracker in mode 0 over the scripted walker (every fourth frame
// holds the slow map), run through the C interface: its noise-map freeze
// messages reach a subscribed recorder and a subscribed noise map, which
// stops adapting while the walker is seen and adapts again once the
// no-presence limit has passed.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Core/NodeRegistry.h"
#include "FreezeMessages.h"
#include "Nodes/DSP/NoiseMapControllerHelper.h"
#include "Nodes/NoiseMap2D/NoiseMapSemantics.h"
#include "Nodes/ThresholdAndCluster2D/tests/DetectionRoadScene.h"
#include "Nodes/tests/ScriptedClusterRecording.h"
#include "SnappyParameters.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Serialization = Halvex::Serialization;

namespace {

constexpr uint32_t kNoiseMapId = 60;
constexpr uint32_t kRowSourceSection = Fnv1a("RowSource");
constexpr uint32_t kControllerFlagKey = 0xd5965bad;
constexpr uint32_t kControllerLimitKey = 0x991e6177;
constexpr uint32_t kSkipFrozenRangeBinsKey = 0xbc88e113;
constexpr int kNoPresenceLimit = 3;

// The freeze messages by scripted frame, as the recorder received them.
std::map<int, std::vector<Freeze>>& Received() {
  static std::map<int, std::vector<Freeze>> received;
  return received;
}

// Subscribed; messages published in a cycle arrive before it runs, and its
// input (the cluster recording) names the frame.
class FreezeRecorder : public FlowNode {
 public:
  using FlowNode::FlowNode;
  void SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override {
    if (sections.empty()) {
      pending_.push_back(ReadFreeze({parameters.begin(), parameters.end()}));
    }
  }
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex) override {
    const int frame = static_cast<int>(ReadSignalFrame(frames[inputs[0]])->counter() / ScriptedCounter(1));
    Received()[frame] = std::move(pending_);
    pending_.clear();
    return ProcessResult::Break;
  }

 private:
  std::vector<Freeze> pending_;
};

CORVANE_REGISTER_NODE(FreezeRecorder, "snappyFreezeRecorder");

// One range-Doppler row per scripted frame, of one range bin whose power
// changes every frame: an adapting noise map changes with every row.
void WriteRowRecording(const std::string& path) {
  const frameConfig geometry{true, 1, 0.5f, 0.1f, 1};
  std::ofstream out(path, std::ios::binary);
  SignalFrame slot;
  for (int i = 0; i < kScriptedFrameCount; ++i) {
    const std::vector<float> power(kRoadN, 1.0f + static_cast<float>(i % 5));
    WriteRangeDopplerRow(slot, 0, power, ScriptedCounter(i), i == 0 ? &geometry : nullptr);
    const auto bytes = slot.GetBuffer();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

std::vector<uint8_t> Flow() {
  Serialization::LinearFlowT flow;
  flow.nodes.push_back(MakeFlowNode(1, "fileSource", NodeFlagRoot, {0}, 1, kRoadSourceSection));
  flow.nodes.push_back(MakeFlowNode(2, "fileSource", NodeFlagRoot, {0}, 2, kRowSourceSection));
  flow.nodes.push_back(MakeFlowNode(kSnappyId, "snappyTracker", NodeFlagNone, {1}, 3, kFastMapSection));
  flow.nodes.back()->sections.emplace_back(0, kSlowMapSection);
  flow.nodes.push_back(MakeFlowNode(kCombinerId, "appLogicCombinerNode", NodeFlagNone, {3}, 4, kCombinerSection));
  flow.nodes.push_back(MakeFlowNode(50, "snappyFreezeRecorder", NodeFlagSubscribe, {1}, 5, kRoadChainSection));
  flow.nodes.push_back(
      MakeFlowNode(kNoiseMapId, "noisemap", NodeFlagSubscribe | NodeFlagTap, {2}, 6, kRoadChainSection));
  flow.partitions.emplace_back(0, 6, false);
  flow.frameCount = 7;
  return PackFlow(flow);
}

// The snappy tracker in mode 0 with a no-presence limit on the fast map and
// slow messages on; the noise map of the road's settings, fast, skipping
// frozen range bins.
std::vector<uint8_t> Parameters(const std::string& clusters, const std::string& rows) {
  TestParameterSet set = DetectionRoadParameters(clusters, kFastSemantic);
  set.Merge(SnappyParameters(0))
      .Merge(CombinerParameters(2))
      .Set(kFastMapSection, kControllerFlagKey, BoolValue({1}))
      .Set(kFastMapSection, kControllerLimitKey, Int32Value({kNoPresenceLimit}))
      .Set(kRowSourceSection, Fnv1a("Path"), StringValue({rows}))
      .Set(kRoadChainSection, NoiseMapControllerHelper::kSemanticKey, UInt32Value({kFastSemantic}))
      .Set(kRoadChainSection, kSkipFrozenRangeBinsKey, BoolValue({1}));
  return set.Finish();
}

TEST(SnappyFreezeFlowTest, ModeZeroFreezesTheSubscribedNoiseMapWhileTheWalkerIsSeen) {
  TempRecording clusters("snappy-freeze-clusters");
  TempRecording rows("snappy-freeze-rows");
  WriteScriptedClusterRecording(clusters.Path());
  WriteRowRecording(rows.Path());
  Received().clear();

  std::map<int, std::vector<float>> cells;
  for (const auto& bytes : RunTappedFlow(Flow(), Parameters(clusters.Path(), rows.Path()), kNoiseMapId)) {
    const auto* frame = ReadSignalFrame(bytes);
    const auto values =
        VectorSpan(GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_DATA).second);
    cells[static_cast<int>(frame->counter() / ScriptedCounter(1))] = {values.begin(), values.end()};
  }

  // Fast then slow on every fast frame; a slow frame alone sends nothing.
  const auto& received = Received();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kScriptedFrameCount));
  // The walker's first fast detection is frame 41 (40 is slow), its last
  // 199; the slow map releases on the first fast frame without one (201).
  // Fast presence holds until the fourth miss of six (205: 201 to 203 and
  // 205, the slow 204 steps nothing); from there the limit counts three
  // detector steps (205 to 207).
  constexpr int kFrozenFrom = 41;
  constexpr int kSlowReleased = 201;
  constexpr int kFastReleased = 204 + kNoPresenceLimit;
  for (const auto& [i, messages] : received) {
    SCOPED_TRACE("frame " + std::to_string(i));
    if (i % 4 == 0) {
      EXPECT_TRUE(messages.empty());
      continue;
    }
    ASSERT_EQ(messages.size(), 2u);
    const bool fastFrozen = i >= kFrozenFrom && i < kFastReleased;
    const bool slowFrozen = i >= kFrozenFrom && i < kSlowReleased;
    EXPECT_EQ(messages[0], fastFrozen ? kFastFrozen : kFastOpen);
    EXPECT_EQ(messages[1], slowFrozen ? kSlowFrozen : kSlowOpen);
  }

  // The noise map's row stays as it was from the first frozen frame to the
  // last, and adapts again on the frame that releases it (a slow frame
  // sends nothing: the state of the fast frame before it holds).
  ASSERT_EQ(cells.size(), static_cast<std::size_t>(kScriptedFrameCount));
  for (int i = 2; i < kScriptedFrameCount; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const bool frozen = i >= kFrozenFrom && i < kFastReleased;
    EXPECT_EQ(cells.at(i) == cells.at(i - 1), frozen);
  }
}

}  // namespace
