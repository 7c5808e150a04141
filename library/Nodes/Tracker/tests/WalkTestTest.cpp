/*
 * Feeds a track with synthetic detections, one per frame, and checks how its walk test moves
 * between IDLE, RUNNING and PASSED. Walk produces a steady approach and calls Frame, which runs
 * detection logic, track update and walk test in that order on the same detection list. The
 * symmetry and power-balance checks are called directly instead, with hand-picked neighbours and
 * power sums. Configuration and track are fixture members, so changes made early in a test still
 * apply further down.
 */
#include <gtest/gtest.h>

#include "Nodes/Tracker/DetectionLogicModule.h"
#include "Nodes/Tracker/TrackEntry.h"
#include "Nodes/Tracker/WalkTest.h"
#include "TrackerModuleSettings.h"
#include "TrackerTestSupport.h"

namespace {

using tracker_testing::PoolFixture;
using tracker_testing::RangeBinLength;
using tracker_testing::WalkFastWalkTestConfig;

// A track reporting walk-fast node 5 with one detection per 50 ms frame.
class WalkTestTest : public ::testing::Test, protected PoolFixture {
 protected:
  WalkTestTest() : track(1, pool) {
    logic.initialize();
    track.setExternalBestNode(5);
  }

  // One update at frame f with the detection and, optionally, a second one in the frame.
  void Frame(uint32_t f, clusteringDetection* d, clusteringDetection* other = nullptr) {
    // Detection logic runs first because the walk test receives its results. Clearing the track
    // before and after leaves it holding exactly this frame's detection during the test.
    auto list = other != nullptr ? List(d, other) : List(d);
    logic.runDetectionLogic(list);
    track.deleteAllDets();
    track.addDetection(d, f);
    track.update(0.05 * f, f);
    track.walkTest.runWalkTest(track, config, list, logic);
    track.deleteAllDets();
  }
  // An approach at 0.6 m/s from 4 m, frames first .. last.
  void Walk(uint32_t first, uint32_t last) {
    for (uint32_t f = first; f <= last; ++f) {
      // At 0.6 m/s a 50 ms frame covers 0.03 m, so range and speed agree and the motion fits
      // without residual.
      Frame(f, Detection(f, 4.0f - 0.03f * f, -0.6f));
    }
  }

  // Declared ahead of logic and track, so it is constructed before them and destroyed after them.
  RangeBinLength bins{0.1f};
  WalkTestConfig config = WalkFastWalkTestConfig();
  DetectionLogicModule logic{100, 0.0f};
  trackEntry track;
};

TEST_F(WalkTestTest, ASteadyApproachPassesOnceItCoversTheRangeSpread) {
  Walk(0, 9);  // 0.27 m covered
  EXPECT_EQ(track.walkTest.state, WalkTest::RUNNING);
  EXPECT_EQ(track.walkTest.count, 10u);
  EXPECT_FLOAT_EQ(track.walkTest.startRange, 4.0f);
  EXPECT_NEAR(track.walkTest.d2, 0.0f, 1e-3f);
  // These frames raise the distance covered to 0.30 m and then 0.33 m.
  Walk(10, 11);
  EXPECT_EQ(track.walkTest.state, WalkTest::PASSED);

  // Passed is final, whatever follows.
  Frame(12, Detection(12, 1.0f, 0.0f));
  EXPECT_EQ(track.walkTest.state, WalkTest::PASSED);
}

TEST_F(WalkTestTest, FailuresResetTheCount) {
  struct Case {
    const char* what;
    float range;
    float speed;
  };
  // Frame 10 of the steady walk would be at 3.7 m with -0.6 m/s. The first case changes only the
  // speed, the second only the range, so each failure has a single cause.
  const Case cases[] = {
      {"too slow", 3.7f, -0.1f},
      {"jump against the motion", 4.5f, -0.6f},
  };
  for (const Case& c : cases) {
    track.walkTest = WalkTest{};
    Walk(0, 9);
    ASSERT_EQ(track.walkTest.state, WalkTest::RUNNING) << c.what;
    Frame(10, Detection(10, c.range, c.speed));
    EXPECT_EQ(track.walkTest.state, WalkTest::IDLE) << c.what;
    EXPECT_EQ(track.walkTest.count, 0u) << c.what;
  }

  // Too old before passing: reset, then a fresh start at the next passing update.
  config.minRangeDiff[2] = 5.0f;
  // A spread of 5 m is out of reach within these frames, so age alone decides. Frames 0 to 4 give
  // count 5 and still run, frame 5 resets, and frame 6 starts again at 1.
  config.maxAge[2] = 5;
  track.walkTest = WalkTest{};
  Walk(0, 4);
  EXPECT_EQ(track.walkTest.count, 5u);
  Walk(5, 5);
  EXPECT_EQ(track.walkTest.state, WalkTest::IDLE);
  Walk(6, 6);
  EXPECT_EQ(track.walkTest.state, WalkTest::RUNNING);
  EXPECT_EQ(track.walkTest.count, 1u);

  // A prediction node or an unused mode never runs the test.
  track.setExternalBestNode(2);
  // The test was running with count 1 after frame 6, so this also shows that a run in progress is
  // dropped.
  Walk(7, 7);
  EXPECT_EQ(track.walkTest.state, WalkTest::IDLE);
  track.setExternalBestNode(4);
  Walk(8, 8);
  EXPECT_EQ(track.walkTest.state, WalkTest::IDLE);
}

TEST_F(WalkTestTest, MirrorAndHarmonicImagesFailTheSymmetryTest) {
  config.symmetryTestEnabled = 1;
  clusteringDetection* d = Detection(1, 3.0f, -0.6f);
  struct Case {
    const char* what;
    float range;
    float speed;
    bool passes;
  };
  // The reference is at 3.0 m with -0.6 m/s. An offset of 0.4 m is still inside the window and
  // 0.5001 m is outside; the harmonic has exactly twice the speed, -1.2.
  const Case cases[] = {
      {"mirror at the opposite speed", 3.4f, 0.6f, false},
      {"mirror just beyond the range window", 3.5001f, 0.6f, true},
      {"harmonic at twice the speed", 2.8f, -1.2f, false},
      {"slow neighbour ignored", 3.0f, 0.05f, true},
      {"unrelated speed", 3.0f, 0.3f, true},
  };
  for (const Case& c : cases) {
    clusteringDetection* other = Detection(2, c.range, c.speed);
    EXPECT_EQ(WalkTest::runSymmetryTest(*d, config, List(d, other)), c.passes) << c.what;
    pool->giveBack(other);
  }
  config.symmetryTestEnabled = 0;
  // An exact mirror at the same range would fail with the test enabled, so passing proves that the
  // switch is honoured.
  clusteringDetection* mirror = Detection(2, 3.0f, 0.6f);
  EXPECT_TRUE(WalkTest::runSymmetryTest(*d, config, List(d, mirror)));
}

TEST_F(WalkTestTest, PowerBalanceComparesOwnAndOppositeSides) {
  config.powerBalanceTestEnabled = 1;
  clusteringDetection* d = Detection(1, 3.0f, -0.6f);
  track.addDetection(d, 1);
  struct Case {
    const char* what;
    float ownPower;
    float oppositePower;
    bool passes;
  };
  // The own side needs twice the opposite power: 10 to 5 passes, 10 to 6 is about 1.67 and fails.
  // Zero opposite power passes only if there is own power.
  const Case cases[] = {
      {"no opposite power", 10.0f, 0.0f, true}, {"no power at all", 0.0f, 0.0f, false},
      {"twice the opposite", 10.0f, 5.0f, true}, {"below the ratio", 10.0f, 6.0f, false},
  };
  for (const Case& c : cases) {
    logic.clearPowerSumVecs();
    logic.powerSums[0][30] = c.ownPower;
    // With 0.1 m bins the detection at 3.0 m lies in bin 30. The opposite power is placed one bin
    // further, so the check has to look at neighbouring bins too.
    logic.powerSums[2][31] = c.oppositePower;
    EXPECT_EQ(WalkTest::runPowerBalanceTest(track, *d, config, logic), c.passes) << c.what;
  }
  // Only walk-fast is balanced.
  track.setExternalBestNode(4);
  // The sums of the last case, 10 to 6, are still in place; they failed for node 5 and pass here.
  EXPECT_TRUE(WalkTest::runPowerBalanceTest(track, *d, config, logic));
}

}  // namespace
