/*
 * Tests trackEntry, the record of one track, and above all who owns its detections. A detection is
 * taken from the pool, its mark counts the tracks holding it, and it returns to the pool when the
 * last holder drops it, be it by deletion, assignment or destruction. Node and detection lists are
 * sized at construction from static settings, so a test has to set ninf_ before it builds a track.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "Nodes/Tracker/TrackEntry.h"
#include "TrackerTestSupport.h"

namespace {

using mht::TrellisState;
using tracker_testing::PoolFixture;

class TrackEntryTest : public ::testing::Test, protected PoolFixture {};

TEST_F(TrackEntryTest, ConstructionSizesNodesAndListsFromTheProcessWideLayout) {
  const trackEntry empty;
  EXPECT_EQ(empty.nodes.size(), 0u);
  EXPECT_EQ(empty.detections.size(), 0u);
  EXPECT_EQ(empty.status, mht::INIT);
  EXPECT_EQ(empty.trellisState, mht::NO_STATE);
  EXPECT_EQ(empty.idRenewalCounter, -1);
  EXPECT_TRUE(std::isnan(empty.establishedTime));

  const trackEntry track(7, pool);
  EXPECT_EQ(track.trackId, 7u);
  // Three modes times two detection groups plus one prediction group: 3 * (2 + 1) = 9. The layout
  // {1, 0} below gives 3 * 1 = 3.
  EXPECT_EQ(track.nodes.size(), 9u);
  EXPECT_EQ(track.detections.size(), 2u);
  EXPECT_EQ(track.defaultMode, 2u);

  trackEntry::ninf_ = {1, 0};
  EXPECT_EQ(trackEntry(1, pool).nodes.size(), 3u);
  // A layout or PD-type count beyond the record's capacity is refused.
  trackEntry::ninf_ = {3, 1};
  EXPECT_THROW(trackEntry(1, pool), std::out_of_range);
  trackEntry::ninf_ = {2, 1};
  // The valid layout is back, so this refusal comes from the PD-type count alone.
  trackEntry::setNumPDTypes(3);
  EXPECT_THROW(trackEntry(1, pool), std::out_of_range);
}

TEST_F(TrackEntryTest, TrellisStateOfAPairOfModes) {
  using M = mht::Modes;
  // With equal modes the status picks the state, and INIT and DELETE fall back to the unassociated
  // one. With different modes the status plays no part. Mode 4 is not refused.
  const std::tuple<M, M, mht::TrackStatus, TrellisState> cases[] = {
      {M(0), M(0), mht::UNASSOC, mht::UnA_M0}, {M(0), M(0), mht::TENT, mht::Tent_M0},
      {M(1), M(1), mht::ESTAB, mht::Norm_M1},  {M(2), M(2), mht::INIT, mht::UnA_M2},
      {M(2), M(2), mht::DELETE, mht::UnA_M2},  {M(0), M(1), mht::ESTAB, mht::MC_M01},
      {M(0), M(2), mht::TENT, mht::MC_M02},    {M(1), M(0), mht::ESTAB, mht::MC_M10},
      {M(1), M(2), mht::ESTAB, mht::MC_M12},   {M(2), M(0), mht::ESTAB, mht::MC_M20},
      {M(2), M(1), mht::UNASSOC, mht::MC_M21}, {M(4), M(1), mht::ESTAB, TrellisState(20)},
  };
  for (const auto& [from, to, status, expected] : cases) {
    EXPECT_EQ(trackEntry::getTrellisState(from, to, status), expected) << from << "->" << to << " status " << status;
  }
  trackEntry track(1, pool);
  track.status = mht::ESTAB;
  EXPECT_EQ(track.getTrellisState(mht::STILL_FAST), mht::MC_M12);  // towards the default mode, walk-fast
}

TEST_F(TrackEntryTest, OnlyTentativeToEstablishedSetsTheEstablishmentTime) {
  trackEntry track(1, pool);
  // The time given to update is what setTrackStatus stores, so update has to come first. Going
  // from UNASSOC to ESTAB leaves NaN; the later step from TENT stores 4.0, the latest update, not
  // 3.5.
  track.update(3.5, 1);
  track.setTrackStatus(mht::UNASSOC);
  track.setTrackStatus(mht::ESTAB);
  EXPECT_TRUE(std::isnan(track.establishedTime));

  track.setTrackStatus(mht::TENT);
  track.update(4.0, 2);
  track.setTrackStatus(mht::ESTAB);
  EXPECT_EQ(track.establishedTime, 4.0);
  EXPECT_EQ(track.numUpdates, 2u);
  EXPECT_EQ(track.lastUpdateFrame, 2u);
}

TEST_F(TrackEntryTest, DetectionsAreCountedByTheTracksHoldingThem) {
  clusteringDetection* shared = Detection(1, 2.0f, -0.5f);
  clusteringDetection* own = Detection(2, 3.0f, 0.5f);
  // The local variable already hides the fixture's member of the same name in its own initialiser,
  // hence this->.
  clusteringDetection* slow = Detection(3, 1.0f, 0.0f, 0.01f, 0.0025f, &this->slow);
  // Read after the three detections left the pool, so later differences count returns only.
  const uint32_t free = pool->freeCount;

  trackEntry a(1, pool);
  trackEntry b(2, pool);
  a.addDetection(shared, 5);
  a.addDetection(own, 5);
  a.addDetection(slow, 5);
  b.addDetection(shared, 6);
  EXPECT_EQ(shared->mark, 2u);
  EXPECT_EQ(a.lastDetectionFrame, 5u);
  EXPECT_EQ(a.numDets(), 3u);
  EXPECT_EQ(a.numDets(1), 2u);
  EXPECT_TRUE(a.hasDetection(1, 1));
  EXPECT_EQ(a.getLastDetection(1, 1), own);
  EXPECT_FALSE(a.hasDetection(0, 1));

  // A third detection of a PD type is refused without being counted, so the
  // last track to drop it still returns it.
  clusteringDetection* third = Detection(4, 4.0f, 0.5f);
  EXPECT_THROW(a.addDetection(third, 7), std::out_of_range);
  EXPECT_EQ(third->mark, 0u);
  EXPECT_EQ(a.lastDetectionFrame, 5u);
  pool->giveBack(third);

  // The shared detection stays out of the pool while the other track holds it.
  a.deleteAllDets();
  EXPECT_EQ(a.numDets(), 0u);
  EXPECT_EQ(shared->mark, 1u);
  EXPECT_EQ(own->mark, 0u);
  // own and slow had no other holder and went back; shared did not.
  EXPECT_EQ(pool->freeCount, free + 2);

  // A released detection is dropped by the track but stays out of the pool.
  mht::ReleasedDetectionSet released{1};
  b.kill(released);
  EXPECT_EQ(shared->mark, 0u);
  EXPECT_EQ(pool->freeCount, free + 2);
  // No track holds it any more and kill did not return it, so the test does.
  pool->giveBack(shared);
}

TEST_F(TrackEntryTest, BestNodeDetectionIsTheSlotOfItsGroupAndMode) {
  clusteringDetection* first = Detection(1, 2.0f, -0.5f);
  clusteringDetection* second = Detection(2, 2.5f, -0.5f);
  clusteringDetection* slow = Detection(3, 1.0f, 0.0f, 0.01f, 0.0025f, &this->slow);
  trackEntry track(1, pool);
  track.addDetection(first, 1);
  track.addDetection(second, 1);
  track.addDetection(slow, 1);

  // Under layout {2, 1}, nodes 0 to 2 predict, 3 to 5 use detection slot 0 and 6 to 8 slot 1, with
  // node % 3 as the mode. Mode 0 looks in the slow list, which has one entry, so node 6 finds
  // nothing.
  const std::pair<uint32_t, clusteringDetection*> cases[] = {
      {2, nullptr}, {3, slow}, {4, first}, {5, first}, {6, nullptr}, {7, second}, {8, second}};
  for (const auto& [node, expected] : cases) {
    track.setBestNode(node);
    // Tells the kind of node, not whether a detection exists: node 6 gives true with a null
    // pointer.
    EXPECT_EQ(track.hasNewBestNodeDetection(), node >= 3) << node;
    EXPECT_EQ(track.getNewBestNodeDetection(), expected) << node;
  }
  // With one detection group, node 7 predicts although slot 1 holds a detection.
  trackEntry::ninf_ = {1, 1};
  track.setBestNode(7);
  track.setExternalBestNode(7);
  EXPECT_EQ(track.getNewBestNodeDetection(), nullptr);
  EXPECT_EQ(track.getNewExternalBestNodeDetection(), nullptr);
  trackEntry::ninf_ = {2, 1};
  EXPECT_EQ(trackEntry::pdType2modes(0), (trackEntry::ModeList{mht::STILL_SLOW}));
  EXPECT_EQ(trackEntry::pdType2modes(7), (trackEntry::ModeList{mht::STILL_FAST, mht::WALK_FAST}));
}

TEST_F(TrackEntryTest, NodeActivationKeepsTheCount) {
  trackEntry track(1, pool);
  track.activateNode(4);
  track.activateNode(4);
  track.activateNode(0);
  EXPECT_EQ(track.numActiveNodes, 2u);
  EXPECT_EQ(track.getActiveNodesVec(), (trackEntry::NodeIndices{0, 4}));
  track.killNode(4);
  track.killNode(4);
  EXPECT_EQ(track.numActiveNodes, 1u);
  // Killing the track leaves the flags but zeroes the count.
  track.kill();
  EXPECT_EQ(track.numActiveNodes, 0u);
  EXPECT_TRUE(track.getNode(0).active);
  EXPECT_THROW(track.activateNode(9), std::out_of_range);
}

TEST_F(TrackEntryTest, AssigningANewTrackReleasesTheOldDetectionsOnce) {
  clusteringDetection* d = Detection(1, 2.0f, -0.5f);
  const uint32_t free = pool->freeCount;
  trackEntry track(1, pool);
  track.addDetection(d, 1);

  trackEntry moved(std::move(track));
  EXPECT_EQ(moved.numDets(), 1u);
  // The moved-from track must be empty, or its destructor would release the detection a second
  // time.
  EXPECT_EQ(track.numDets(), 0u);

  moved = trackEntry(9, pool);
  EXPECT_EQ(moved.trackId, 9u);
  EXPECT_EQ(d->mark, 0u);
  EXPECT_EQ(pool->freeCount, free + 1);
}

TEST_F(TrackEntryTest, APoolOfTracksReleasesWhatItsRecordsHold) {
  auto* tracks = MemoryPool_linkedlist<trackEntry>::create(2, MEMORY_DEFAULT);
  trackEntry* track = tracks->take();
  *track = trackEntry(1, pool);
  clusteringDetection* d = Detection(1, 2.0f, -0.5f);
  const uint32_t free = pool->freeCount;
  track->addDetection(d, 1);
  trackEntry::enable_gui_ = true;
  track->createGUI();
  // Reset before the ASSERT, which leaves the test on failure and would keep the static flag on
  // for later tests.
  trackEntry::enable_gui_ = false;
  ASSERT_NE(track->gui, nullptr);
  EXPECT_EQ(track->gui->accMetric[0], trackEntry_gui::kNoValue);

  // The leak checker sees the display record freed; the detection goes home.
  MemoryPool_linkedlist<trackEntry>::destroy(tracks);
  // The record was not given back to its pool, so destroying that pool has to release what the
  // record holds.
  EXPECT_EQ(pool->freeCount, free + 1);
}

}  // namespace
