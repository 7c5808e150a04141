#pragma once
// One cluster of threshold crossings: power- or SNR-weighted centre, circular
// Doppler mean across the +-span/2 wrap, range extent around the peak and
// weighted variances. Built with addDetection, closed by clusterFinished.
#include <cstdint>

#include "Nodes/DSP/RDMapCoord.h"
#include "Nodes/DSP/RDMapInfo.h"

class clusteringDetection {
 public:
  explicit clusteringDetection(RDMapInfo* mapInfo) : map(mapInfo) {}
  clusteringDetection(RDMapInfo* mapInfo, unsigned clusterId, float clusterRange, float clusterDoppler,
                      float clusterPower, float clusterNoisePower, float clusterVarRange, float clusterVarDoppler)
      : id(clusterId),
        map(mapInfo),
        range(clusterRange),
        doppler(clusterDoppler),
        power(clusterPower),
        noisePower(clusterNoisePower),
        varRange(clusterVarRange),
        varDoppler(clusterVarDoppler) {}

  void addDetection(const RDMapCoordBase& detection, float dopplerTolerance, float powerRatioLimit);
  // Whether a crossing near the peak's Doppler and power widens the range extent.
  bool shouldUpdateMinMaxRange(float crossingDoppler, float crossingPower, float dopplerTolerance,
                               float powerRatioLimit) const;
  // Assigns the next id and turns the sums into means and clamped variances.
  void clusterFinished();
  void saturateVariances();
  // m/s; an approaching target (negative Doppler) has positive speed.
  float getRadSpeed() const;
  float getVarRadSpeed() const;

  clusteringDetection* next = nullptr;
  clusteringDetection* prev = nullptr;
  uint32_t id = 0;
  // Free for consumers of cluster lists, e.g. to count associations.
  uint8_t mark = 0;
  RDMapInfo* map = nullptr;
  uint32_t detectionCount = 0;
  float range = 0.0f;
  float doppler = 0.0f;
  float power = 0.0f;
  float noisePower = 0.0f;
  float meanCos = 0.0f;
  float meanSin = 0.0f;
  float minRange = 0.0f;
  float maxRange = 0.0f;
  float varRange = 0.0f;
  float varDoppler = 0.0f;
  float weightSum = 0.0f;
  float peakPower = 0.0f;
  float rangeAtPeak = 0.0f;
  float dopplerAtPeak = 0.0f;
  float noiseAtPeak = 0.0f;

  // Process-wide, shared by every node of every flow: ids increase over the
  // life of the process, and the last node to set the estimator wins.
  static uint32_t clusterIDCounter_;
  static bool usePowerForClusterCentreEstimation;
};
