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

struct PoolFixture {
  PoolFixture() : pool(DetectionPool::create(16, MEMORY_DEFAULT)) {
    trackEntry::setNumPDTypes(2);
    trackEntry::ninf_ = {2, 1};
  }
  ~PoolFixture() {
    DetectionPool::destroy(pool);
    trackEntry::setNumPDTypes(0);
    trackEntry::ninf_ = {1, 0};
  }

  // A detection of PD type 1 unless the map says otherwise.
  clusteringDetection* Detection(uint32_t id, float range, float radSpeed, float varRange = 0.01f,
                                 float varRadSpeed = 0.0025f, RDMapInfo* onMap = nullptr) {
    RDMapInfo* m = onMap != nullptr ? onMap : &fast;
    clusteringDetection* d = pool->take();
    const float speedPerHz = kSpeedOfLight / (2.0f * m->carrierFrequency);
    *d = clusteringDetection(m, id, range, DopplerForSpeed(*m, radSpeed), 10.0f, 1.0f, varRange,
                             varRadSpeed / (speedPerHz * speedPerHz));
    return d;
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
