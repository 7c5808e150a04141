#pragma once
// Detections with chosen range, speed and variances on a map of known
// resolutions, from a pool released at the end of the test.
#include <cstdint>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/MemoryModel.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/DSP/RDMapCoord.h"
#include "Nodes/DSP/RDMapInfo.h"
#include "Nodes/Tracker/TrackEntry.h"

namespace tracker_testing {

using DetectionPool = MemoryPool_linkedlist<clusteringDetection>;

// 60 GHz carrier (speed = -Doppler x 0.0025 m/s per Hz); range resolution
// 0.15 m, radial-speed resolution 0.025 m/s.
inline RDMapInfo Map(uint32_t pdType) {
  RDMapInfo map;
  map.pdTypeIndex = pdType;
  map.carrierFrequency = 60e9f;
  map.coherentTime = 0.1f;
  map.pulseWidth = 1e-9f;
  map.decimationFactor = 1;
  return map;
}

inline float DopplerForSpeed(const RDMapInfo& map, float radSpeed) {
  return -radSpeed * 2.0f * map.carrierFrequency / kSpeedOfLight;
}

// Sets the process-wide baseband range-bin length for a test.
struct RangeBinLength {
  explicit RangeBinLength(float metres) : saved(RDMapCoordInterp::rangeBinDistance_baseband_) {
    RDMapCoordInterp::rangeBinDistance_baseband_ = metres;
  }
  ~RangeBinLength() { RDMapCoordInterp::rangeBinDistance_baseband_ = saved; }
  float saved;
};

// The two PD types and the trellis layout the tracker node sets, put back
// to the defaults at the end of the test.
struct TwoPdTypeLayout {
  TwoPdTypeLayout() {
    trackEntry::setNumPDTypes(2);
    trackEntry::ninf_ = {2, 1};
  }
  ~TwoPdTypeLayout() {
    trackEntry::setNumPDTypes(0);
    trackEntry::ninf_ = {1, 0};
  }
};

// A record from the pool made a detection on `map` with the range (m),
// radial speed (m/s) and their variances (m^2, (m/s)^2); null when the pool
// is exhausted.
inline clusteringDetection* TakeDetection(DetectionPool& pool, RDMapInfo* map, uint32_t id, float range,
                                          float radSpeed, float varRange, float varRadSpeed) {
  clusteringDetection* d = pool.take();
  if (d == nullptr) {
    return nullptr;
  }
  const float speedPerHz = kSpeedOfLight / (2.0f * map->carrierFrequency);
  *d = clusteringDetection(map, id, range, DopplerForSpeed(*map, radSpeed), 10.0f, 1.0f, varRange,
                           varRadSpeed / (speedPerHz * speedPerHz));
  return d;
}

struct PoolFixture : TwoPdTypeLayout {
  PoolFixture() : pool(DetectionPool::create(16, MEMORY_DEFAULT)) {}
  ~PoolFixture() { DetectionPool::destroy(pool); }

  // A detection of PD type 1 unless the map says otherwise.
  clusteringDetection* Detection(uint32_t id, float range, float radSpeed, float varRange = 0.01f,
                                 float varRadSpeed = 0.0025f, RDMapInfo* onMap = nullptr) {
    return TakeDetection(*pool, onMap != nullptr ? onMap : &fast, id, range, radSpeed, varRange, varRadSpeed);
  }

  // A detection list of the given records, in order.
  template <typename... Records>
  static LinkedList_inv_xt<clusteringDetection> List(Records*... records) {
    LinkedList_inv_xt<clusteringDetection> list;
    (list.append(records), ...);
    return list;
  }

  RDMapInfo slow = Map(0);
  RDMapInfo fast = Map(1);
  DetectionPool* pool;
};

}  // namespace tracker_testing
