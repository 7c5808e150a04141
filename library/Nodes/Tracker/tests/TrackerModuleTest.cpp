/*
 * Runs the tracker module inside a rig that supplies detection lists, pools and the neighbouring
 * modules, and checks which tracks and detections survive a step. Tests add detections, call Step
 * with a time in seconds, then compare ids in list order together with the pools' free counts. The
 * association tests start from one track made by a first step and call single methods of the
 * module on it. Detections belong to a pool, so whatever a test adds has to end up held by a track
 * or back in the pool.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TrackerRig.h"

namespace {

using tracker_testing::TrackerRig;

// List order is kept, so comparing ids also checks the ranking of the tracks.
std::vector<uint32_t> Ids(const std::vector<trackEntry*>& tracks) {
  std::vector<uint32_t> ids;
  for (const trackEntry* t : tracks) {
    ids.push_back(t->trackId);
  }
  return ids;
}

// Candidates keep their order as well, so the expected ids show which one is the cheapest.
std::vector<uint32_t> Ids(const TrellisModule::Detections& detections) {
  std::vector<uint32_t> ids;
  for (const clusteringDetection* d : detections) {
    ids.push_back(d->id);
  }
  return ids;
}

TEST(TrackerModuleTest, TrackingOffReturnsEveryDetectionAndChangesNothing) {
  TrackerRig rig;
  rig.Add(1, 1, 3.0f, -0.6f);
  rig.Step(0.0);
  ASSERT_EQ(rig.tracker.trackList.count, 1u);
  rig.tracker.deletedTrackIds = {42};
  rig.tracker.enableTracking = 0;
  // Taken before the two new detections are added, because the track from the first step may still
  // hold one. Afterwards both must be back, so the count has to match.
  const uint32_t freeBefore = rig.detectionPool->freeCount;
  rig.Add(1, 2, 2.97f, -0.6f);
  rig.Add(0, 3, 1.0f, 0.0f);
  rig.Step(0.05);
  EXPECT_EQ(rig.detectionPool->freeCount, freeBefore);
  EXPECT_TRUE(rig.lists[0].empty() && rig.lists[1].empty());
  EXPECT_EQ(rig.tracker.trackList.count, 1u);
  EXPECT_EQ(rig.tracker.trackList.head->numUpdates, 1u);
  EXPECT_EQ(rig.tracker.frameCounter, 1u);
  EXPECT_EQ(rig.tracker.lastTrackingTime, 0.0);
  EXPECT_EQ(rig.tracker.deletedTrackIds, std::vector<uint32_t>{42});
}

TEST(TrackerModuleTest, DefaultLimitsFilterEveryMovingOrDistantDetection) {
  TrackerRig rig;
  // A freshly constructed module supplies the limits in place of the rig's. Detection 1 is distant
  // but still, and detection 2 moves at range 0, so each breaks one limit on its own.
  const TrackerModule defaults;
  rig.tracker.minMaxAbsRadSpeed = defaults.minMaxAbsRadSpeed;
  rig.tracker.minMaxRange = defaults.minMaxRange;
  rig.Add(1, 1, 3.0f, 0.0f);
  rig.Add(1, 2, 0.0f, 0.6f);
  rig.Add(0, 3, 2.0f, 0.0f);
  rig.Step(0.0);
  EXPECT_TRUE(rig.tracker.trackList.empty());
  EXPECT_EQ(rig.detectionPool->freeCount, rig.detectionPool->capacity);
}

TEST(TrackerModuleTest, BudgetsParkTracksAndDropTheLowestRankedForNewOnes) {
  TrackerRig rig(64, {1, 1, 1});
  // Five people at 1.0, 2.5, 4.0, 5.5 and 7.0 m, against budgets of one track for each status.
  for (uint32_t i = 0; i < 5; ++i) {
    rig.Add(1, 1 + i, 1.0f + 1.5f * static_cast<float>(i), -0.6f);
  }
  rig.Step(0.0);
  // One new track directly, two more through the waiting tracks; no room for the others.
  EXPECT_EQ(Ids(rig.Tracks()), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(rig.tracker.deletedTrackIds.empty());

  // All three are tentative now, over the budget of one: the last waiting
  // track makes room for the new person and is reported.
  for (uint32_t i = 0; i < 3; ++i) {
    // At 0.6 m/s a person comes 0.03 m closer in 0.05 s, so these detections continue the three
    // existing tracks.
    rig.Add(1, 10 + i, 1.0f + 1.5f * static_cast<float>(i) - 0.03f, -0.6f);
  }
  rig.Add(1, 20, 9.0f, -0.6f);
  rig.Step(0.05);
  // The new track 4 ranks ahead of the parked track 2, and track 3 has given up its place.
  EXPECT_EQ(Ids(rig.Tracks()), (std::vector<uint32_t>{1, 4, 2}));
  EXPECT_EQ(rig.tracker.deletedTrackIds, std::vector<uint32_t>{3});
  // Free plus held must equal the capacity: a lost detection would make the sum too small, one
  // returned twice too large.
  EXPECT_EQ(rig.detectionPool->freeCount + rig.HeldDetections(), rig.detectionPool->capacity);

  // A smaller budget: waiting tracks beyond the room are dropped unreported.
  rig.tracker.maxTracksVec = {1, 1, 0};
  // The total is derived from the budgets, so it has to be recomputed after they change: 1 + 1 + 0
  // leaves room for two tracks. The track pool keeps its three records, hence one is free
  // afterwards.
  rig.tracker.calcMaxTracksAllowed();
  rig.Step(0.1);
  EXPECT_EQ(rig.tracker.trackList.count, 2u);
  EXPECT_TRUE(rig.tracker.deletedTrackIds.empty());
  EXPECT_EQ(rig.trackPool->freeCount, 1u);
  EXPECT_EQ(rig.detectionPool->freeCount + rig.HeldDetections(), rig.detectionPool->capacity);
}

// One track at 3.0 m walking in at 0.6 m/s, asked 50 ms later: a detection
// at 2.97 m fits exactly.
class CrudeAssociationTest : public ::testing::Test {
 protected:
  CrudeAssociationTest() {
    rig.Add(1, 100, 3.0f, -0.6f);
    rig.Step(0.0);
    track = rig.tracker.trackList.head;
  }
  TrackerRig rig;
  trackEntry* track = nullptr;
};

TEST_F(CrudeAssociationTest, KeepsTheCheapestAndOnEqualCostTheEarlier) {
  struct Case {
    std::vector<float> ranges;
    std::vector<uint32_t> kept;
  } cases[] = {
      {{2.97f, 2.99f, 2.99f}, {1, 2}},
      {{2.99f, 2.99f, 2.97f}, {3, 2}},
      {{2.99f, 2.98f, 2.97f}, {3, 2}},
      {{2.99f, 3.5f, 2.97f}, {3, 1}},  // outside the range gate
  };
  // Ids restart at 1 in each case and follow the order of the ranges. The predicted range is 3.0 -
  // 0.6 * 0.05 = 2.97 m, so in the first case detection 1 wins and detection 2 beats the equally
  // distant detection 3 by coming first.
  for (const Case& c : cases) {
    uint32_t id = 0;
    for (float range : c.ranges) {
      rig.Add(1, ++id, range, -0.6f);
    }
    rig.tracker.crudeAssociate(rig.lists, *track, 0.05f);
    EXPECT_EQ(Ids(rig.tracker.crudeCandidates[1]), c.kept) << c.ranges[0] << " " << c.ranges[1];
    // Given back only after the comparison, since the candidates point to these detections. The
    // next case needs an empty list.
    rig.detectionPool->giveBackAll(rig.lists[1]);
  }
}

TEST_F(CrudeAssociationTest, HeldOrUnmeasurableDetectionsAreNotOffered) {
  clusteringDetection* held = rig.Add(1, 1, 2.97f, -0.6f);
  held->mark = 1;
  // Detections 2 to 4 each have a NaN in a different argument and are otherwise a perfect fit, so
  // each value must be checked by itself.
  rig.Add(1, 2, 2.97f, -0.6f, std::nanf(""), 0.0025f);
  rig.Add(1, 3, 2.97f, std::nanf(""));
  rig.Add(1, 4, 2.97f, -0.6f, 0.0025f, std::nanf(""));
  rig.tracker.crudeAssociate(rig.lists, *track, 0.05f);
  EXPECT_TRUE(rig.tracker.crudeCandidates[1].empty());
  // Released, it is offered again.
  rig.trellis.releasedDetections.insert(1);
  rig.tracker.crudeAssociate(rig.lists, *track, 0.05f);
  EXPECT_EQ(Ids(rig.tracker.crudeCandidates[1]), std::vector<uint32_t>{1});
  rig.trellis.releasedDetections.clear();
  held->mark = 0;
}

TEST_F(CrudeAssociationTest, AStillTrackGetsANewIdInTheThirdFrameAfterItStopsWalking) {
  rig.tracker.hackTimeout = 3;
  const uint32_t firstId = track->trackId;
  // Previous mode and reported node per frame: walking, then still-fast.
  const struct {
    uint32_t previousMode, reportedNode;
    bool renewed;
  } frames[] = {{2, 5, false}, {2, 4, false}, {1, 4, false}, {1, 4, false}, {1, 4, true}, {1, 4, false}};
  uint32_t renewals = 0;
  for (const auto& f : frames) {
    // Cleared for every frame, so the size below shows only what this call reported.
    rig.tracker.deletedTrackIds.clear();
    track->setExternalBestNode(f.reportedNode);
    rig.tracker.doTrackIDHack(f.previousMode, *track);
    EXPECT_EQ(rig.tracker.deletedTrackIds.size(), f.renewed ? 1u : 0u);
    renewals += f.renewed ? 1 : 0;
  }
  EXPECT_EQ(renewals, 1u);
  EXPECT_EQ(track->trackId, rig.tracker.trackIdCounter);
  EXPECT_NE(track->trackId, firstId);
  EXPECT_EQ(track->idRenewalCounter, -1);
}

TEST_F(CrudeAssociationTest, TrackSortFeedbackUsesOnlyCompletePairsForOnePrioritisation) {
  const float before = track->priority;
  // Two ids but one priority: only the id 99, which is no track here, has a partner. The track's
  // own id has none and must not change its priority.
  rig.tracker.feedbackTrackIds = {99, track->trackId};
  rig.tracker.feedbackPriorities = {5.0f};
  rig.tracker.addFeedbackPriorityWeights();
  EXPECT_EQ(track->priority, before);
  EXPECT_TRUE(rig.tracker.feedbackTrackIds.empty() && rig.tracker.feedbackPriorities.empty());

  // The lists were emptied by the first call and have to be filled again. Now the track's id pairs
  // with 7, and the 5 meant for id 99 reaches no track.
  rig.tracker.feedbackTrackIds = {99, track->trackId};
  rig.tracker.feedbackPriorities = {5.0f, 7.0f};
  rig.tracker.addFeedbackPriorityWeights();
  EXPECT_EQ(track->priority, before + 7.0f);
}

TEST(TrackerModuleLimitsTest, ATrackOfAStatusWithoutABudgetIsRefusedWhenRanked) {
  TrackerRig rig;
  rig.Add(1, 1, 3.0f, -0.6f);
  rig.Step(0.0);
  // There are budgets for three statuses and DELETE has none, so ranking must throw rather than
  // index past them.
  rig.tracker.trackList.head->status = mht::DELETE;
  EXPECT_THROW(rig.tracker.prioritizeTrackList(), std::out_of_range);
}

TEST(TrackerModuleLimitsTest, MoreThanTwoCandidatesPerTrackAreRefused) {
  TrackerRig rig;
  // The limit of two is enforced on both values: first the setting is 3 with an argument of 2,
  // then the setting is 2 with an argument of 3.
  rig.tracker.maxCrudeDets2Trellis = 3;
  EXPECT_THROW(rig.tracker.initialise(2, 0.05f, 64), std::out_of_range);
  rig.tracker.maxCrudeDets2Trellis = 2;
  EXPECT_THROW(rig.tracker.initialise(3, 0.05f, 64), std::out_of_range);
}

}  // namespace
