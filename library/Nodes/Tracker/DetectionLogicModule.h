#pragma once
// Power of a frame's detections per range bin in three speed zones
// (0 approaching, 1 standstill, 2 leaving), rebuilt every frame; the walk
// test compares the power on a target's own side of the spectrum with the
// opposite side.
#include <cstdint>
#include <vector>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/MemoryPool.h"

class DetectionLogicModule {
 public:
  static constexpr uint32_t kNumZones = 3;

  DetectionLogicModule(uint32_t numRangeBins, float rangeOffset);

  // Each zone becomes numRangeBins zeros.
  void initialize();
  void stop();
  void clearPowerSumVecs();
  // Throws std::out_of_range for a non-empty list before initialize or with no bins.
  void runDetectionLogic(const LinkedList_inv_xt<clusteringDetection>& list);

  static uint32_t findTargetDirection(float radialSpeed);
  float getPowerSumAroundRange(uint32_t zone, float range, float rangeDiff) const;
  float getPowerSum(uint32_t zone, uint32_t firstBin, uint32_t lastBin) const;

  uint32_t numRangeBins;
  float rangeOffset;  // m
  std::vector<float> powerSums[kNumZones];

  // m/s; process-wide, the last tracker configured sets it.
  static float stationary_speed_lim_;
};
