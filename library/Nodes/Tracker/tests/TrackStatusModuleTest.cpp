/*
 * Exercises the rules that move a track between INIT, UNASSOC, TENT, ESTAB and DELETE, and the
 * shift of accumulated evidence when a track is confirmed. The fixture fills the limits and builds
 * tracks with node 5 as the best hypothesis; each test then calls the module directly with a frame
 * number and checks the returned status or the changed evidence. No filter or association step
 * runs, so update count, evidence and last detection are exactly what the test sets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "Nodes/Tracker/TrackStatusModule.h"
#include "Nodes/Tracker/TrackEntry.h"
#include "TrackerTestSupport.h"

namespace {

using tracker_testing::PoolFixture;

// Best node 5 (walk-fast): timeout 10 frames, LLR floor -5, confirmation at 3 restarting from 1.
class TrackStatusModuleTest : public ::testing::Test, protected PoolFixture {
 protected:
  TrackStatusModuleTest() {
    module.deleteNoDetUpdate = mht::FilledTable<uint32_t, 3, 3>(10);
    module.deleteAccLLR = mht::FilledTable<float, 3, 3>(-5.0f);
    module.trackConfThr = {2.0f, 2.0f, 3.0f};
    module.trackConfStart = {0.5f, 0.5f, 1.0f};
  }

  // The last detection defaults to frame 20, so a test's frame number reads as an age: frame 30
  // means 10 frames without a detection.
  trackEntry Track(mht::TrackStatus status, uint32_t updates, float bestLLR, uint32_t lastDetection = 20) {
    trackEntry track(1, pool);
    track.status = status;
    track.numUpdates = updates;
    track.lastDetectionFrame = lastDetection;
    track.activateNode(5);
    track.setBestNode(5);
    track.getNode(5).accLLR = bestLLR;
    return track;
  }

  TrackStatusModule module;
};

TEST_F(TrackStatusModuleTest, StatusFollowsUpdatesEvidenceAndTimeout) {
  struct Case {
    const char* what;
    mht::TrackStatus status;
    uint32_t updates;
    float bestLLR;
    uint32_t frame;
    mht::TrackStatus expected;
  };
  // The limits are inclusive: 30 - 20 = 10 meets the timeout while 29 - 20 = 9 does not, and
  // evidence of exactly -5 deletes. Frame 19 gives 19 - 20 in unsigned arithmetic, a huge age, so
  // that track is deleted too.
  const Case cases[] = {
      {"new track", mht::INIT, 1, 0.0f, 20, mht::UNASSOC},
      {"INIT not yet updated", mht::INIT, 2, 0.0f, 20, mht::INIT},
      {"second update", mht::UNASSOC, 2, 0.0f, 21, mht::TENT},
      {"UNASSOC with one update", mht::UNASSOC, 1, 0.0f, 21, mht::INIT},
      {"TENT below confirmation", mht::TENT, 5, 2.9f, 21, mht::TENT},
      {"TENT at confirmation", mht::TENT, 5, 3.0f, 21, mht::ESTAB},
      {"ESTAB stays", mht::ESTAB, 9, 0.0f, 21, mht::ESTAB},
      {"timeout reached", mht::ESTAB, 9, 0.0f, 30, mht::DELETE},
      {"one frame before timeout", mht::TENT, 9, 0.0f, 29, mht::TENT},
      {"LLR at the floor", mht::TENT, 9, -5.0f, 21, mht::DELETE},
      {"frame behind the last detection wraps", mht::ESTAB, 9, 0.0f, 19, mht::DELETE},
  };
  for (const Case& c : cases) {
    trackEntry track = Track(c.status, c.updates, c.bestLLR);
    EXPECT_EQ(module.updateStatus(track, c.frame), c.expected) << c.what;
  }
}

TEST_F(TrackStatusModuleTest, ZeroTimeoutOrNoLiveHypothesisDeletes) {
  trackEntry track = Track(mht::TENT, 4, 0.0f);
  // The first index is the mode, the second the status. With a limit of 0 even an age of 0 reaches
  // the timeout.
  module.deleteNoDetUpdate[2][mht::TENT] = 0;
  EXPECT_EQ(module.updateStatus(track, 20), mht::DELETE);
  EXPECT_TRUE(module.time2deletePredictionOnlyTrack(track, 20));

  module.deleteNoDetUpdate[2][mht::TENT] = 10;
  // Node 5 is the only active node, so killing it leaves the track without a hypothesis although
  // its age and evidence are within limits.
  track.killNode(5);
  EXPECT_EQ(module.updateStatus(track, 20), mht::DELETE);
  // A track in INIT without updates is spared, though its age of 79 and its evidence of -9 both
  // pass the limits.
  EXPECT_FALSE(module.time2deleteTrack(Track(mht::INIT, 0, -9.0f), 99));
}

TEST_F(TrackStatusModuleTest, ConfirmationRestartsEveryActiveHypothesis) {
  trackEntry track = Track(mht::TENT, 5, 4.0f);
  track.activateNode(2);
  track.getNode(2).accLLR = 1.5f;
  track.getNode(8).accLLR = 100.0f;  // inactive: neither the top nor shifted
  // The top evidence 4.0 restarts at 1.0, and the same shift of -3 goes to the other active node:
  // 1.5 becomes -1.5, so their distance is kept.
  EXPECT_EQ(module.updateStatus(track, 21), mht::ESTAB);
  EXPECT_FLOAT_EQ(track.getNode(5).accLLR, 1.0f);
  EXPECT_FLOAT_EQ(track.getNode(2).accLLR, -1.5f);
  EXPECT_FLOAT_EQ(track.getNode(8).accLLR, 100.0f);

  // With all evidence negative the top counts as 0.
  track.getNode(5).accLLR = -2.0f;
  track.getNode(2).accLLR = -4.0f;
  // The top is taken as 0 and moved to 1, a shift of +1: -2 becomes -1 and -4 becomes -3.
  module.adjustAccLLR_AllActiveNodes(track);
  EXPECT_FLOAT_EQ(track.getNode(5).accLLR, -1.0f);
  EXPECT_FLOAT_EQ(track.getNode(2).accLLR, -3.0f);
}

// The tables have three status columns and DELETE is not one of them, so the lookup must throw
// instead of reading past the row.
TEST_F(TrackStatusModuleTest, AStatusOrModeOutsideTheTablesIsRefused) {
  trackEntry track = Track(mht::DELETE, 5, 0.0f);
  EXPECT_THROW(module.updateStatus(track, 21), std::out_of_range);
}

}  // namespace
