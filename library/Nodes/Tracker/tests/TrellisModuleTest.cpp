/*
 * Drives the trellis step of the tracker with hand-written tables and checks which track nodes
 * live, die or get reported. The fixture lets a rig create one track. Most cases then call
 * NewFrame, fill transitions, costs or metrics themselves, and call a single trellis method, so
 * that each expected number can be computed by hand. The tables and the track are shared between
 * rig, trellis and test, and a case inside a loop inherits what the one before it left on the
 * track. Two plain tests at the end use a bare TrellisModule without a rig.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TrackerRig.h"

namespace {

using tracker_testing::TrackerRig;

// A rig holding one walking track (walk-fast detection node 5), started from
// a detection at 3 m in the first frame.
class TrellisModuleTest : public ::testing::Test {
 protected:
  TrellisModuleTest() {
    rig.Add(1, 1, 3.0f, -0.6f);
    rig.Step(0.0);
    // The track exists only after the step has processed the detection, so the pointer must be
    // fetched last.
    track = rig.tracker.trackList.head;
  }

  // Fresh per-frame tables, as doTrellis starts them.
  void NewFrame(uint32_t frame = 1) {
    rig.trellis.currentTime = 0.05 * frame;
    rig.trellis.currentFrame = frame;
    // Only the transition marks are cleared. Cost tables keep their old contents, so a test must
    // write d2Values for each pair it marks.
    for (auto& row : rig.trellis.transitions) {
      row.fill(0);
    }
  }

  TrackerRig rig;
  trackEntry* track = nullptr;
};

TEST_F(TrellisModuleTest, WithoutAnyTransitionEveryNodeDiesAndTheTrackIsDeleted) {
  ASSERT_NE(track, nullptr);
  // The id is copied now because the next step may delete the track and leave the pointer
  // dangling.
  const uint32_t id = track->trackId;
  tracker_testing::AllowSameModeTransitions(rig.trellis, 0.0f);
  rig.Add(1, 2, 2.97f, -0.6f);
  rig.Step(0.05);
  // The second detection may start a track of its own, so an empty list and a head with another id
  // both count as deletion.
  EXPECT_TRUE(rig.tracker.trackList.empty() || rig.tracker.trackList.head->trackId != id);
  EXPECT_EQ(rig.tracker.deletedTrackIds, std::vector<uint32_t>{id});
}

TEST_F(TrellisModuleTest, AddCompareSelectPrefersTheLowerPredecessorAndClipsAndNormalises) {
  NewFrame();
  track->activateNode(2);
  track->getNode(2).accMetric = 0.0f;
  track->getNode(5).accMetric = 0.0f;
  // Equal cost from the prediction node and the detection node into node 5.
  for (uint32_t pn : {2u, 5u}) {
    // Both predecessors have metric 0 and the same cost, so node 5 sees an exact tie and the
    // expected winner is the lower index, 2.
    rig.trellis.transitions[pn][5] = 1;
    rig.trellis.d2Values[pn][5] = {1.0f, 1.0f};
  }
  // Node 8 only from a predecessor far beyond the clip.
  track->activateNode(8);
  // 150 plus the transition cost exceeds the clip, so node 8 is held at 99.8, just below the 99.9
  // of a node without predecessor. Subtracting the best metric, 1 + 0.693 = 1.693, leaves about
  // 98.107 for node 8 and 98.207 for node 0.
  track->getNode(8).accMetric = 150.0f;
  rig.trellis.transitions[8][8] = 1;
  rig.trellis.d2Values[8][8] = {0.0f, 0.0f};

  const TrellisModule::BestPrev best = rig.trellis.findBestPrevNodeVec(*track);
  EXPECT_EQ(best[5], 2);
  EXPECT_EQ(best[8], 8);
  EXPECT_EQ(best[0], TrellisModule::kNoNode);
  const float bestMetric = 1.0f - std::log(0.5f);  // kinematic term 1, transition ln 0.5
  EXPECT_FLOAT_EQ(rig.trellis.nodeAccMetric[5], 0.0f);
  EXPECT_NEAR(rig.trellis.nodeAccMetric[8], 99.8f - bestMetric, 1e-4f);
  EXPECT_NEAR(rig.trellis.nodeAccMetric[0], 99.9f - bestMetric, 1e-4f);
  EXPECT_FLOAT_EQ(rig.trellis.nodeAccLLR[5], 0.0f);  // max(-1, 1 - 1)
}

TEST_F(TrellisModuleTest, NodesAboveTheMetricLimitDieExceptTheReportedOne) {
  struct Case {
    float metricOfNode1;
    bool survives;
  };
  for (const Case& c : {Case{20.0f, true}, Case{20.01f, false}}) {
    NewFrame();
    track->setExternalBestNode(0);
    TrellisModule::BestPrev best;
    best.fill(TrellisModule::kNoNode);
    // Nodes 0, 1 and 2 continue from node 5. Node 5 itself gets no predecessor and therefore has
    // to become inactive.
    best[0] = best[1] = best[2] = 5;
    // Node 2 is best with 0. Node 1 sits on the limit at 20.0 and survives, while 20.01 kills it;
    // node 0 outlives its 50 because it is the reported node.
    rig.trellis.nodeAccMetric = {50.0f, c.metricOfNode1, 0.0f, 99.9f, 99.9f, 99.9f, 99.9f, 99.9f, 99.9f};
    rig.trellis.trellisUpdate(*track, best, rig.trellis.associated);
    EXPECT_EQ(track->bestNode, 2u);
    EXPECT_EQ(track->externalBestNode, 0u) << "the reported mode's best node";
    EXPECT_TRUE(track->getNode(0).active) << "the reported node survives any metric";
    EXPECT_EQ(track->getNode(1).active, c.survives) << c.metricOfNode1;
    EXPECT_FALSE(track->getNode(5).active);
  }
}

TEST_F(TrellisModuleTest, TheReportedNodeFallsBackToTheBestNodeWithoutAUsableMetric) {
  NewFrame();
  track->setExternalBestNode(1);
  TrellisModule::BestPrev best;
  best.fill(TrellisModule::kNoNode);
  best[2] = 5;
  const float huge = 1e21f;
  // Nodes 1, 4 and 7 are the reported mode's nodes in the three groups. With 1e21 in each, that
  // mode offers no candidate, and the report moves to the overall best, node 2.
  rig.trellis.nodeAccMetric = {99.9f, huge, 0.0f, 99.9f, huge, 99.9f, 99.9f, huge, 99.9f};
  rig.trellis.trellisUpdate(*track, best, rig.trellis.associated);
  EXPECT_EQ(track->externalBestNode, 2u);
}

TEST_F(TrellisModuleTest, TheDisplayRecordKeepsTheModeChangeMarksOfTheStep) {
  // The flag is static and shared by all tracks, so it is switched off again below to keep later
  // tests unaffected.
  trackEntry::enable_gui_ = true;
  track->createGUI();
  // Comparing this address afterwards shows that the record is updated in place and not replaced,
  // which would lose the mark set below.
  const trackEntry_gui* record = track->gui.get();
  track->gui->modeChangeRequestNode = 4;
  NewFrame();
  TrellisModule::BestPrev best;
  best.fill(TrellisModule::kNoNode);
  rig.trellis.addDebugData(*track, best);
  trackEntry::enable_gui_ = false;
  EXPECT_EQ(track->gui.get(), record);
  EXPECT_EQ(track->gui->modeChangeRequestNode, 4u);
}

TEST_F(TrellisModuleTest, SpeedWindowBoundsAreInclusive) {
  clusteringDetection* d = rig.Add(1, 7, 2.97f, -0.6f);
  // The bound is read back from the detection so that it equals the stored float exactly. The
  // magnitude is used because an approach has a negative speed.
  const float speed = std::fabs(d->getRadSpeed());
  struct Case {
    float low, high;
    bool passes;
  };
  // The first two cases put the speed exactly on a bound. The other two move that bound by one
  // float step, the smallest change that can exclude it.
  for (const Case& c : {Case{speed, 3.0f, true}, Case{0.0f, speed, true},
                        Case{std::nextafter(speed, 1.0f), 3.0f, false}, Case{0.0f, std::nextafter(speed, 0.0f), false}}) {
    NewFrame();
    rig.trellis.detFilterSpeed[2] = {c.low, c.high};
    EXPECT_EQ(rig.trellis.testAssociate(*track, 1, d), c.passes) << c.low << " " << c.high;
    EXPECT_EQ(rig.trellis.transitions[5][5] != 0, c.passes);
  }
}

TEST_F(TrellisModuleTest, OneDetectionInParallelFeedsOnlyTheFirstGroup) {
  rig.Add(1, 2, 2.97f, -0.6f);
  rig.Add(1, 3, 2.98f, -0.6f);
  rig.tracker.crudeAssociate(rig.lists, *track, 0.05f);
  ASSERT_EQ(rig.tracker.crudeCandidates[1].size(), 2u);
  NewFrame();
  // Two entries are needed so that index 1, the one passed to rig.Add, exists.
  TrellisModule::AcceptedIndices accepted(2, TrellisModule::Indices());
  rig.trellis.testAssociate(*track, rig.tracker.crudeCandidates, accepted);
  EXPECT_EQ(accepted[1].size(), 1u);
  for (uint32_t pn = 0; pn < 9; ++pn) {
    for (uint32_t cn = 6; cn < 9; ++cn) {
      EXPECT_EQ(rig.trellis.transitions[pn][cn], 0) << pn << " -> " << cn;
    }
  }
  EXPECT_NE(rig.trellis.transitions[5][5], 0);
  // The path without a detection, 5 to 2, stays open beside the detection path 5 to 5.
  EXPECT_NE(rig.trellis.transitions[5][2], 0);
}

TEST(TrellisSpeedCategoryTest, NewTracksTakeTheirModeFromTheFastWindow) {
  TrellisModule trellis;
  trellis.detFilterInitSpeed[1] = {0.2f, 0.4f};
  struct Case {
    // Type 0 gives STILL_SLOW even at 3.0. For type 1 the magnitude is tested against 0.2 to 0.4
    // with both ends included, so -0.2 matches. NaN fails any comparison and ends up as WALK_FAST.
    float speed;
    uint32_t pdType;
    mht::Modes mode;
  } cases[] = {{3.0f, 0, mht::STILL_SLOW}, {0.3f, 1, mht::STILL_FAST},   {-0.2f, 1, mht::STILL_FAST},
               {0.4f, 1, mht::STILL_FAST}, {0.1f, 1, mht::WALK_FAST},    {0.5f, 1, mht::WALK_FAST},
               {std::nanf(""), 1, mht::WALK_FAST}};
  for (const Case& c : cases) {
    EXPECT_EQ(trellis.getSpeedCategory(c.speed, c.pdType), c.mode) << c.speed << " on " << c.pdType;
  }
}

TEST(TrellisLimitsTest, LayoutsBeyondTheFixedTablesAreRefused) {
  TrellisModule trellis;
  EXPECT_THROW(trellis.setNodesConfiguration(2, 1, 3), std::out_of_range);
  EXPECT_THROW(trellis.setNodesConfiguration(3, 1, 2), std::out_of_range);
  trellis.setNodesConfiguration(2, 1, 1);
  // Assigning the field checks nothing by itself; the limit is enforced when checkLimits runs.
  trellis.maxDetsInParallel = {1, 1, 2};
  EXPECT_THROW(trellis.checkLimits(), std::out_of_range);
  trellis.maxDetsInParallel = {1, 1, 1};
  EXPECT_NO_THROW(trellis.checkLimits());
  // ninf_ is static and outlives this test, so it is set explicitly for the tests that follow.
  trackEntry::ninf_ = {1, 0};
}

}  // namespace
