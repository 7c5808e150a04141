// The main range-Doppler road through the C interface: a recording of J5
// frames (seeded noise, with or without one moving point target) played by
// fileSource, cut into slow-time blocks by frameStorageBuffer, transformed by
// rangeDoppler_64, tracked by the noise map and thresholded and clustered by
// thresholdAndCluster2D, whose cluster frames reach the host's tap; and the
// tracker's reading of such frames through ClusterListHelper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Nodes/DSP/ClusterListHelper.h"
#include "Nodes/ThresholdAndCluster2D/tests/DetectionRoadScene.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;

namespace {

// Runs the road over a scene of maps of one kind (fast or slow); the cluster
// frames the detector tapped.
std::vector<std::vector<uint8_t>> RunRoad(int targetMaps, uint32_t mapKind = kFastSemantic) {
  TempRecording recording("scene-" + std::to_string(targetMaps));
  WriteRoadScene(recording.Path(), targetMaps);
  return RunTappedFlow(PackFlow(DetectionRoadFlow(NodeFlagTap)),
                       DetectionRoadParameters(recording.Path(), mapKind).Finish(), kRoadDetectorId);
}

std::vector<float> ClusterRows(const std::vector<uint8_t>& frame) {
  const auto values = VectorSpan(
      GetSignalHelper<float>(ReadSignalFrame(frame), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1).second);
  return {values.begin(), values.end()};
}

TEST(ThresholdAndClusterFlowTest, OneClusterPerMapAtTheTargetAndNoneOnNoise) {
  const auto withTarget = RunRoad(kRoadMaps);
  ASSERT_EQ(withTarget.size(), static_cast<std::size_t>(kRoadMaps));
  const float dopplerStep = 20.0f / kRoadN;
  for (const auto& frame : withTarget) {
    const auto rows = ClusterRows(frame);
    ASSERT_EQ(rows.size(), 10u) << "map " << ReadSignalFrame(frame)->counter();
    EXPECT_NEAR(rows[1], kRoadTargetRange, 0.1f);  // within one range bin
    EXPECT_NEAR(rows[2], static_cast<float>(kRoadTargetTurns) * dopplerStep, dopplerStep);
  }

  // Noise alone: a cell's power exceeds 20 times its noise-map estimate with a probability of about
  // e^-20 = 2e-9, so none of these 30 maps of 1024 cells should hold a crossing, let alone a cluster.
  const auto noiseOnly = RunRoad(0);
  ASSERT_EQ(noiseOnly.size(), static_cast<std::size_t>(kRoadMaps));
  std::size_t clusters = 0;
  for (const auto& frame : noiseOnly) {
    clusters += ClusterRows(frame).size() / 10;
  }
  EXPECT_EQ(clusters, 0u);
}

// A tracker's reading side: the helper over cluster frames of both map
// kinds; it hands each frame's lists back to the pool once it has stepped.
class ClusterListNode : public FlowNode {
 public:
  struct Step {
    RDType type;
    bool wait;
    std::size_t fast;
    std::size_t slow;
    bool operator==(const Step& other) const {
      return type == other.type && wait == other.wait && fast == other.fast && slow == other.slow;
    }
  };

  ClusterListNode() : FlowNode(99) {}

  void SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection>) override {
    helper.update(parameters);
  }

  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex) override {
    const auto* frame = ReadSignalFrame(frames[inputs[0]]);
    if (!initialised_) {
      helper.initialise(ReadFrameConfig(GetStateChanges(frame)), true);
      initialised_ = true;
    }
    const auto [type, wait] = helper.extractRDType(frame, lists_);
    steps.push_back({type, wait, lists_[1].count, lists_[0].count});
    for (ClusterList& list : lists_) {
      helper.pool->giveBackAll(list);
    }
    return ProcessResult::Continue;
  }

  static constexpr ParameterSection kSections[] = {{0, "Fast"_id}, {0, "Slow"_id}};
  ClusterListHelper helper{{kFastSemantic, kSlowSemantic}, kSections};
  std::vector<Step> steps;

 private:
  std::vector<ClusterList> lists_ = std::vector<ClusterList>(2);
  bool initialised_ = false;
};

std::ostream& operator<<(std::ostream& out, const ClusterListNode::Step& step) {
  return out << "{" << (step.type == RD_FAST ? "fast" : "slow") << (step.wait ? ", wait" : "") << ", " << step.fast
             << " fast, " << step.slow << " slow}";
}

// A target that leaves the room: its maps empty out, and the tracker must
// still step on every fast frame, with the held slow cluster gone.
TEST(ThresholdAndClusterFlowTest, MapsThatEmptyOutStillStepTheTrackerAndFreeTheHeldClusters) {
  constexpr int kTargetMaps = kRoadMaps / 2;
  const auto slowFrames = RunRoad(kTargetMaps, kSlowSemantic);
  const auto fastFrames = RunRoad(kTargetMaps, kFastSemantic);
  ASSERT_EQ(slowFrames.size(), static_cast<std::size_t>(kRoadMaps));
  ASSERT_EQ(fastFrames.size(), static_cast<std::size_t>(kRoadMaps));

  ClusterListNode node;
  for (const uint32_t kind : {kFastSemantic, kSlowSemantic}) {
    const uint32_t section = kind == kFastSemantic ? "Fast"_id : "Slow"_id;
    node.SetParameters(FlowContext{}, DetectionParameters(kRoadN, kRoadThreshold_dB, kind, section).Finish(), {});
  }
  std::vector<SignalFrame> slots(1);
  const std::vector<uint32_t> inputs{0};
  for (int map = 0; map < kRoadMaps; ++map) {
    for (const auto* frames : {&slowFrames, &fastFrames}) {
      slots[0].CopyFrom((*frames)[static_cast<std::size_t>(map)]);
      ASSERT_EQ(node.Process(slots, inputs, 0), ProcessResult::Continue);
    }
  }

  const std::size_t capacity = node.helper.pool->capacity;
  EXPECT_EQ(capacity, 30u) << "10 fast clusters and twice 10 slow ones";
  for (int map = 0; map < kRoadMaps; ++map) {
    SCOPED_TRACE(map);
    const std::size_t clusters = map < kTargetMaps ? 1 : 0;
    EXPECT_EQ(node.steps[2 * map], (ClusterListNode::Step{RD_SLOW, true, 0, 0}));
    EXPECT_EQ(node.steps[2 * map + 1], (ClusterListNode::Step{RD_FAST, false, clusters, clusters}));
  }
  EXPECT_TRUE(node.helper.held.empty());
  EXPECT_EQ(node.helper.pool->freeCount, capacity);
}

}  // namespace
