// The tracker over a scripted recording: nobody for frames 0-39, a walker
// approaching from 4.40 m at 0.6 m/s for frames 40-119 and leaving again for
// 120-199, gone from 200; a second person sitting at 1.2 m on the slow map
// for frames 60-159; and fast clutter outside the speed limits throughout.
// Frame i is taken at 1000 + 50 i ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "TrackerRig.h"

namespace {

using tracker_testing::TrackerRig;

constexpr uint32_t kFrames = 230;
constexpr float kStep = 0.6f * 0.05f;

double FrameTime(uint32_t frame) { return 1.0 + 0.05 * frame; }

bool WalkerPresent(uint32_t frame) { return frame >= 40 && frame < 200; }
float WalkerRange(uint32_t frame) {
  return frame < 120 ? 4.40f - kStep * static_cast<float>(frame - 40)
                     : 4.40f - kStep * 79.0f + kStep * static_cast<float>(frame - 119);
}
float WalkerSpeed(uint32_t frame) { return frame < 120 ? -0.6f : 0.6f; }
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
    if (WalkerPresent(frame)) {
      rig.Add(1, ++id, WalkerRange(frame), WalkerSpeed(frame));
      // The slow map sees the walker too, beyond its speed limit.
      rig.Add(0, ++id, WalkerRange(frame), WalkerSpeed(frame));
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
      if (walkerId == 0 && WalkerPresent(frame) && std::fabs(range - WalkerRange(frame)) < 0.1f) {
        walkerId = track->trackId;
      } else if (sitterId == 0 && SitterPresent(frame) && std::fabs(range - 1.2f) < 0.1f) {
        sitterId = track->trackId;
      }
      if (track->trackId == walkerId) {
        if (WalkerPresent(frame)) {
          EXPECT_NEAR(range, WalkerRange(frame), 0.1f) << "frame " << frame;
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
  EXPECT_GE(lastSeenFrame[walkerId], 200u);
  EXPECT_LT(lastSeenFrame[walkerId], 215u);
  EXPECT_EQ(std::count(deleted.begin(), deleted.end(), walkerId), 1);
  EXPECT_EQ(std::count(deleted.begin(), deleted.end(), sitterId), 1);
  EXPECT_TRUE(rig.tracker.trackList.empty());
  EXPECT_EQ(rig.detectionPool->freeCount, rig.detectionPool->capacity);
}

}  // namespace
