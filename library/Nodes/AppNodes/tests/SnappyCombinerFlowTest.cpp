// The scripted walker recording played by the file source into the snappy
// tracker and the combiner, run and tapped through the C interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/ThresholdAndCluster2D/tests/DetectionRoadScene.h"
#include "Nodes/tests/ScriptedClusterRecording.h"
#include "SnappyParameters.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// The combiner's frames by counter.
struct CombinerFrame {
  double time;
  std::vector<float> row;
  std::vector<uint32_t> sources;
  std::vector<float> confidence;
};

std::map<uint32_t, CombinerFrame> RunFlow(const std::string& recording, TestParameterSet parameters) {
  parameters.Set(kSnappySourceSection, Fnv1a("Path"), StringValue({recording}));
  std::map<uint32_t, CombinerFrame> frames;
  for (const auto& bytes : RunTappedFlow(PackFlow(SnappyCombinerFlow(parameters.Finish())), {}, kCombinerId)) {
    const auto* frame = ReadSignalFrame(bytes);
    const auto values = [&](auto element, uint32_t array) {
      const auto view = VectorSpan(GetSignalHelper<decltype(element)>(frame, SIGNAL_SEMANTIC_PRESENCE3, array).second);
      return std::vector<decltype(element)>(view.begin(), view.end());
    };
    frames[frame->counter()] = {values(0.0, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE)[0],
                                values(0.0f, ARRAY_SEMANTIC_PRESENCESINGLE),
                                values(0u, ARRAY_SEMANTIC_PRESENCE_SOURCE_ID),
                                values(0.0f, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE)};
  }
  return frames;
}

TEST(SnappyCombinerFlowTest, WalkerIsPresentWhileInViewAndAbsentOnceTheRoomIsEmpty) {
  TempRecording recording("snappy-walker");
  WriteScriptedClusterRecording(recording.Path());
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
