#pragma once
// A tracker module with its trellis and companions wired as the tracker node
// wires them, configured for a person walking at about 0.6 m/s (walk-fast,
// fast map) and people sitting still (slow and fast maps), with pools and
// per-frame detection lists.
#include <cstdint>
#include <set>
#include <vector>

#include "Nodes/Tracker/DetectionLogicModule.h"
#include "Nodes/Tracker/KalmanModule.h"
#include "Nodes/Tracker/ModeChangeLogicModule.h"
#include "Nodes/Tracker/TrackStatusModule.h"
#include "Nodes/Tracker/TrackerModule.h"
#include "Nodes/Tracker/TrellisModule.h"
#include "Nodes/Tracker/WalkTest.h"
#include "TrackerModuleSettings.h"
#include "TrackerTestSupport.h"

namespace tracker_testing {

using TrackPool = MemoryPool_linkedlist<trackEntry>;

// Same-mode transitions only, equally likely, in every trellis state.
inline void AllowSameModeTransitions(TrellisModule& trellis, float probability = 0.5f) {
  for (auto& table : trellis.trProb) {
    for (uint32_t from = 0; from < 6; ++from) {
      for (uint32_t to = 0; to < 6; ++to) {
        table[from][to] = from % 3 == to % 3 ? probability : 0.0f;
      }
    }
  }
}

struct TrackerRig {
  explicit TrackerRig(uint32_t detectionRecords = 64, mht::FixedVector<uint32_t, 3> budgets = {4, 4, 4})
      : detectionPool(DetectionPool::create(detectionRecords, MEMORY_DEFAULT)) {
    ConfigureKalman(kalman, {3.0f, 20.0f, 40.0f});  // wide enough for a walker turning round
    ConfigureStatus(status);
    trellis.loadKalmanModule(&kalman);
    trellis.loadTrackStatusModule(&status);
    trellis.loadModeChangeLogicModule(&modeChange);
    trellis.loadWalkTestConfiguration(&walkConfig);
    trellis.maxDetsInParallel = {1, 1, 1};
    trellis.detFilterSpeed = {{0.0f, 0.3f}, {0.0f, 0.3f}, {0.3f, 3.0f}};
    trellis.detFilterInitSpeed = {{0.0f, 0.3f}, {0.0f, 0.3f}, {0.0f, 0.0f}};
    trellis.llrV = {-1.0f, 1.0f};
    AllowSameModeTransitions(trellis);

    tracker.maxTracksVec = budgets;
    tracker.calcMaxTracksAllowed();
    tracker.minMaxAbsRadSpeed = {{0.0f, 0.3f}, {0.0f, 2.0f}, {0.0f, 0.0f}};
    tracker.minMaxRange = {{0.2f, 10.0f}, {0.2f, 10.0f}, {0.0f, 0.0f}};
    tracker.crudeInitThresholds = {{0.3f, 0.3f}, {0.3f, 1.5f}, {0.0f, 0.0f}};
    tracker.crudeThresholds = tracker.crudeInitThresholds;
    trackPool = TrackPool::create(tracker.maxTracksAllowed, MEMORY_DEFAULT);
    tracker.loadMemoryPools(detectionPool, trackPool);
    tracker.loadTrellisModule(&trellis);
    tracker.initialise(2, 0.05f, detectionRecords);
    detectionLogic.initialize();
  }
  ~TrackerRig() {
    tracker.stop();
    for (auto& list : lists) {
      detectionPool->giveBackAll(list);
    }
    // Tracks hold detections: the track pool goes first.
    TrackPool::destroy(trackPool);
    DetectionPool::destroy(detectionPool);
  }
  TrackerRig(const TrackerRig&) = delete;
  TrackerRig& operator=(const TrackerRig&) = delete;

  // A detection from the pool, appended to the list of its PD type; null
  // when the pool is exhausted.
  clusteringDetection* Add(uint32_t pdType, uint32_t id, float range, float radSpeed, float varRange = 0.0025f,
                           float varRadSpeed = 0.0025f) {
    clusteringDetection* d =
        TakeDetection(*detectionPool, pdType == 0 ? &slow : &fast, id, range, radSpeed, varRange, varRadSpeed);
    if (d != nullptr) {
      lists[pdType].append(d);
    }
    return d;
  }

  void Step(double time) { tracker.doTracking(lists, time, detectionLogic); }

  std::vector<trackEntry*> Tracks() const {
    std::vector<trackEntry*> tracks;
    for (trackEntry* t = tracker.trackList.head; t != nullptr; t = t->next) {
      tracks.push_back(t);
    }
    return tracks;
  }

  // Distinct detections the live tracks hold.
  std::size_t HeldDetections() const {
    std::set<const clusteringDetection*> held;
    for (trackEntry* t = tracker.trackList.head; t != nullptr; t = t->next) {
      for (const auto& slots : t->detections) {
        held.insert(slots.begin(), slots.end());
      }
    }
    return held.size();
  }

  TwoPdTypeLayout layout;
  RangeBinLength bins{0.1f};
  RDMapInfo slow = Map(0);
  RDMapInfo fast = Map(1);
  DetectionPool* detectionPool;
  TrackPool* trackPool = nullptr;
  kalmanModule kalman;
  TrackStatusModule status;
  ModeChangeLogicModule modeChange;
  WalkTestConfig walkConfig;
  TrellisModule trellis;
  TrackerModule tracker;
  DetectionLogicModule detectionLogic{100, 0.0f};
  std::vector<LinkedList_inv_xt<clusteringDetection>> lists{2};
};

}  // namespace tracker_testing
