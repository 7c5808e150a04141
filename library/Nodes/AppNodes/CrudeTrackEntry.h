#pragma once
// A crude track of the presence detector: the last detection associated with
// it and an M-of-N window that first establishes it (k counts hits) and then
// deletes it (k counts misses).
#include <cstdint>

class clusteringDetection;

class CrudeTrackEntry {
 public:
  CrudeTrackEntry(uint32_t trackId, double time, const clusteringDetection& detection);

  void update(double time, const clusteringDetection& detection);
  void emptyUpdate();

  // Process-wide and shared by every detector; the first id is 1, since 0
  // stands for "no track" in the frames.
  static uint32_t createNewTrackID();

  uint32_t id;
  uint32_t updates = 1;
  uint8_t deleted = 0;
  uint8_t established = 0;
  double lastTime;
  uint32_t M = 0;
  uint32_t N = 0;
  uint32_t k = 0;
  uint32_t w = 0;
  int32_t rangeBin = 0;
  float range = 0.0f;
  float radialSpeed = 0.0f;
  float snrRatio = 0.0f;

 private:
  void take(const clusteringDetection& detection);
};

// What the presence detector reads of a detection; a detection without a map
// has no speed.
float RadialSpeedOf(const clusteringDetection& detection);
int32_t RangeBinOf(const clusteringDetection& detection);
