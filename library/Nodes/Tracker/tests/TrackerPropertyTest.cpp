// Seeded random detection streams, with unusable variances, duplicate ids
// and a pool too small for the busiest frames, keep the tracker's books
// balanced after every step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "TrackerRig.h"

namespace {

using tracker_testing::TrackerRig;

float PickVariance(std::mt19937& random) {
  const float odd[] = {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       1e30f};
  std::uniform_int_distribution<int> kind(0, 9);
  const int k = kind(random);
  return k < 4 ? odd[k] : std::uniform_real_distribution<float>(1e-4f, 0.05f)(random);
}

// The pool's free chain holds freeCount distinct records, none of them held
// by a track, and each held detection counts exactly the tracks holding it.
void ExpectDetectionBooksBalanced(const TrackerRig& rig, uint32_t poolSize, uint32_t frame) {
  std::map<const clusteringDetection*, uint32_t> holders;
  for (const trackEntry* track : rig.Tracks()) {
    for (const auto& slots : track->detections) {
      for (const clusteringDetection* d : slots) {
        ++holders[d];
      }
    }
  }
  for (const auto& [detection, count] : holders) {
    ASSERT_EQ(detection->mark, count) << "frame " << frame;
  }
  std::set<const clusteringDetection*> free;
  for (const clusteringDetection* d = rig.detectionPool->head; d != nullptr; d = d->next) {
    ASSERT_TRUE(free.insert(d).second) << "a record twice in the free chain, frame " << frame;
    ASSERT_EQ(holders.count(d), 0u) << "a held record in the free chain, frame " << frame;
  }
  ASSERT_EQ(free.size(), rig.detectionPool->freeCount) << "frame " << frame;
  ASSERT_EQ(free.size() + holders.size(), poolSize) << "frame " << frame;
}

class TrackerPropertyTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TrackerPropertyTest, EveryStepLeavesListsEmptyPoolsBalancedAndStatesFinite) {
  constexpr uint32_t kPoolSize = 24;
  TrackerRig rig(kPoolSize);
  rig.trellis.maxDetsInParallel = {2, 2, 2};
  rig.tracker.maxTracksPerDetection = {2, 2, 2};
  // Display records on for even seeds, off again however the test ends.
  struct DisplaySwitch {
    explicit DisplaySwitch(bool on) { trackEntry::enable_gui_ = on; }
    ~DisplaySwitch() { trackEntry::enable_gui_ = false; }
  } display(GetParam() % 2 == 0);
  std::mt19937 random(GetParam());
  std::uniform_int_distribution<uint32_t> count(0, 40);
  std::uniform_int_distribution<uint32_t> pdType(0, 1);
  std::uniform_int_distribution<uint32_t> id(1, 30);
  std::uniform_real_distribution<float> range(0.0f, 8.0f);
  std::uniform_real_distribution<float> speed(-1.0f, 1.0f);
  std::uniform_int_distribution<int> special(0, 19);

  uint32_t highestId = 0;
  std::set<uint32_t> seen;
  for (uint32_t frame = 0; frame < 300; ++frame) {
    // Two walkers give the tracks something to follow among the noise.
    for (float start : {2.0f, 6.0f}) {
      const float r = start + 0.5f * std::sin(0.03f * static_cast<float>(frame));
      rig.Add(1, id(random), r, 0.6f * std::cos(0.03f * static_cast<float>(frame)));
    }
    const uint32_t n = count(random);
    for (uint32_t i = 0; i < n; ++i) {
      float r = range(random);
      const int s = special(random);
      if (s == 0) {
        r = std::numeric_limits<float>::quiet_NaN();
      } else if (s == 1) {
        r = std::numeric_limits<float>::infinity();
      }
      rig.Add(pdType(random), id(random), r, speed(random), PickVariance(random), PickVariance(random));
    }
    rig.Step(1.0 + 0.05 * frame);

    ASSERT_TRUE(rig.lists[0].empty() && rig.lists[1].empty()) << "frame " << frame;
    ExpectDetectionBooksBalanced(rig, kPoolSize, frame);
    if (HasFatalFailure()) {
      return;
    }
    ASSERT_EQ(rig.trackPool->freeCount + rig.tracker.trackList.count, rig.tracker.maxTracksAllowed);
    for (const trackEntry* track : rig.Tracks()) {
      ASSERT_LE(track->bestNode, 8u);
      ASSERT_LE(track->externalBestNode, 8u);
      // Ids are handed out in increasing order and never reused.
      if (seen.insert(track->trackId).second) {
        ASSERT_GT(track->trackId, highestId) << "frame " << frame;
        highestId = track->trackId;
      }
      for (const TrellisNode& node : track->nodes) {
        if (node.active) {
          ASSERT_FALSE(node.state.hasNaN()) << "track " << track->trackId << " frame " << frame;
        }
      }
    }
  }
  EXPECT_GT(rig.tracker.trackIdCounter, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TrackerPropertyTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
