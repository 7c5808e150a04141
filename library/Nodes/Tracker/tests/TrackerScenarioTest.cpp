// The tracker over the scripted recording's truth: nobody for frames 0-39,
// a walker approaching from 4.40 m at 0.6 m/s for frames 40-119 and leaving
// again for 120-199, gone from 200; plus a second person sitting at 1.2 m on
// the slow map for frames 60-159 and fast clutter outside the speed limits
// throughout. Frame i is taken at 1000 + 50 i ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "Nodes/tests/ScriptedClusterRecording.h"
#include "TrackerRig.h"

namespace {

using Halvex::Corvane::testing::kWalkerLeaves;
using Halvex::Corvane::testing::ScriptedTimestamp;
using Halvex::Corvane::testing::ScriptedWalker;
using tracker_testing::TrackerRig;

constexpr uint32_t kFrames = 230;

double FrameTime(uint32_t frame) { return static_cast<double>(ScriptedTimestamp(static_cast<int>(frame))) / 1000.0; }

bool SitterPresent(uint32_t frame) { return frame >= 60 && frame < 160; }

TEST(TrackerScenarioTest, AWalkerAndASitterGetOneTrackEachAndClutterNone) {
  TrackerRig rig;
  std::map<uint32_t, std::vector<mht::TrellisState>> statesById;
  std::map<uint32_t, uint32_t> lastSeenFrame;
  std::vector<uint32_t> deleted;
  uint32_t walkerId = 0;
  uint32_t sitterId = 0;
  uint32_t id = 0;
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    const auto walker = ScriptedWalker(static_cast<int>(frame));
    if (walker) {
      rig.Add(1, ++id, walker->range, walker->speed);
      // The slow map sees the walker too, beyond its speed limit.
      rig.Add(0, ++id, walker->range, walker->speed);
    }
    if (SitterPresent(frame)) {
      rig.Add(0, ++id, 1.2f + 0.01f * static_cast<float>(frame % 3), 0.05f);
    }
    rig.Add(1, ++id, 6.0f, 2.5f);   // faster than the fast map's limit
    rig.Add(0, ++id, 3.0f, -0.8f);  // faster than the slow map's limit
    rig.Step(FrameTime(frame));

    for (auto& list : rig.lists) {
      EXPECT_TRUE(list.empty());
    }
    deleted.insert(deleted.end(), rig.tracker.deletedTrackIds.begin(), rig.tracker.deletedTrackIds.end());
    for (trackEntry* track : rig.Tracks()) {
      auto& states = statesById[track->trackId];
      if (states.empty() || states.back() != track->getTrellisState()) {
        states.push_back(track->getTrellisState());
      }
      lastSeenFrame[track->trackId] = frame;
      const float range = trackEntry::getRange(track->getExternalBestNode().state);
      if (walkerId == 0 && walker && std::fabs(range - walker->range) < 0.1f) {
        walkerId = track->trackId;
      } else if (sitterId == 0 && SitterPresent(frame) && std::fabs(range - 1.2f) < 0.1f) {
        sitterId = track->trackId;
      }
      if (track->trackId == walkerId) {
        if (walker) {
          EXPECT_NEAR(range, walker->range, 0.1f) << "frame " << frame;
        }
      } else if (track->trackId != sitterId) {
        ADD_FAILURE() << "track " << track->trackId << " at " << range << " m in frame " << frame;
      }
    }
  }
  ASSERT_NE(walkerId, 0u);
  ASSERT_NE(sitterId, 0u);
  EXPECT_NE(walkerId, sitterId);
  EXPECT_EQ(statesById[walkerId], (std::vector<mht::TrellisState>{mht::UnA_M2, mht::Tent_M2, mht::Norm_M2}));
  EXPECT_EQ(statesById[sitterId].front(), mht::UnA_M0);
  // Deleted some frames after the walker has gone.
  EXPECT_GE(lastSeenFrame[walkerId], static_cast<uint32_t>(kWalkerLeaves));
  EXPECT_LT(lastSeenFrame[walkerId], static_cast<uint32_t>(kWalkerLeaves) + 15u);
  EXPECT_EQ(std::count(deleted.begin(), deleted.end(), walkerId), 1);
  EXPECT_EQ(std::count(deleted.begin(), deleted.end(), sitterId), 1);
  EXPECT_TRUE(rig.tracker.trackList.empty());
  EXPECT_EQ(rig.detectionPool->freeCount, rig.detectionPool->capacity);
}

}  // namespace
