// The detection road's cluster frames (a synthetic point target in the first
// maps, then noise alone) through the snappy tracker and the combiner, run
// and tapped through the C interface.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/DSP/NoiseMapControllerHelper.h"
#include "Nodes/ThresholdAndCluster2D/tests/DetectionRoadScene.h"
#include "SnappyParameters.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr int kTargetMaps = 12;

// The combiner's presence row (counter, direction, distance, state, quality) per map.
std::map<int, std::vector<float>> RunRoadToCombiner(const std::string& recording) {
  auto flow = DetectionRoadFlow(NodeFlagNone);
  flow.nodes.push_back(MakeFlowNode(kSnappyId, "snappyTracker", NodeFlagNone, {5}, 6, kRoadChainSection));
  flow.nodes.push_back(MakeFlowNode(kCombinerId, "appLogicCombinerNode", NodeFlagTap, {6}, 7, kCombinerSection));
  flow.partitions.emplace_back(5, 7, false);
  flow.frameCount = 8;

  // The snappy tracker reads the road's fast maps, thresholds at the road's
  // 13 dB over all ranges.
  TestParameterSet parameters = DetectionRoadParameters(recording, kFastSemantic);
  parameters.Set(kRoadChainSection, Fnv1a("dBVec"), FloatValue({kRoadThreshold_dB, kRoadThreshold_dB}))
      .Set(kRoadChainSection, Fnv1a("RangeVec"), FloatValue({0.0f, 10.0f}))
      .Set(kRoadChainSection, NoiseMapControllerHelper::kSemanticKey, UInt32Value({kFastSemantic}))
      .Merge(PresenceDetectorParameters(3))
      .Merge(CombinerParameters(2));
  std::map<int, std::vector<float>> rows;
  for (const auto& bytes : RunTappedFlow(PackFlow(flow), parameters.Finish(), kCombinerId)) {
    const auto* frame = ReadSignalFrame(bytes);
    const auto row =
        VectorSpan(GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCESINGLE).second);
    // A map ends with the last frame of its block.
    rows[static_cast<int>(frame->counter()) / kRoadBlock - 1] = {row.begin(), row.end()};
  }
  return rows;
}

TEST(SnappyDetectionRoadTest, PresentWhileTheTargetIsInViewAndAbsentWithinTheOffCountAfterItLeaves) {
  TempRecording recording("snappy-road");
  WriteRoadScene(recording.Path(), kTargetMaps);
  const auto rows = RunRoadToCombiner(recording.Path());
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRoadMaps));
  // One cluster per map while the target is there: three maps of five switch
  // presence on (map 2); four misses of six switch it off, on the fourth map
  // without the target.
  constexpr int kFirstPresent = 2;
  constexpr int kFirstAbsentAfter = kTargetMaps + 3;
  for (const auto& [map, row] : rows) {
    SCOPED_TRACE("map " + std::to_string(map));
    ASSERT_EQ(row.size(), 5u);
    const bool expected = map >= kFirstPresent && map < kFirstAbsentAfter;
    EXPECT_EQ(row[3], expected ? 1.0f : 0.0f);
    if (expected) {
      EXPECT_NEAR(row[2], kRoadTargetRange, 0.1f);  // within one range bin
    } else {
      EXPECT_EQ(row[2], 0.0f);
    }
  }
}

}  // namespace
