/*
 * Keeps the last detection of a track together with the counts of its window: w grows on each
 * update, while k counts hits until the track is established and misses afterwards. An
 * unestablished track that sees hit, miss, hit gains 3 in w and 2 in k; nothing here resets them.
 */
#include "Nodes/AppNodes/CrudeTrackEntry.h"

#include <atomic>
#include <cmath>

#include "Core/SaturatingCast.h"
#include "Nodes/DSP/ClusteringDetection.h"

float RadialSpeedOf(const clusteringDetection& detection) {
  return detection.map != nullptr ? detection.getRadSpeed() : 0.0f;
}

int32_t RangeBinOf(const clusteringDetection& detection) {
  const RDMapInfo* map = detection.map;
  if (map == nullptr || !(map->binLength > 0.0f)) {
    return 0;
  }
  // With range 1.3, offset 0.1 and bin length 0.5 the quotient 2.4 gives bin 2.
  return Halvex::Corvane::SaturatingCast<int32_t>(std::round((detection.range - map->rangeOffset) / map->binLength));
}

CrudeTrackEntry::CrudeTrackEntry(uint32_t trackId, double time, const clusteringDetection& detection)
    : id(trackId), lastTime(time) {
  take(detection);
}

void CrudeTrackEntry::take(const clusteringDetection& detection) {
  rangeBin = RangeBinOf(detection);
  range = detection.range;
  radialSpeed = RadialSpeedOf(detection);
  snrRatio = detection.power / detection.noisePower;
}

void CrudeTrackEntry::update(double time, const clusteringDetection& detection) {
  lastTime = time;
  take(detection);
  ++w;
  if (!established) {
    ++k;
  }
  ++updates;
}

// A miss keeps lastTime and the values of the last detection.
void CrudeTrackEntry::emptyUpdate() {
  ++w;
  if (established) {
    ++k;
  }
  ++updates;
}

uint32_t CrudeTrackEntry::createNewTrackID() {
  // Detectors of flows running on other threads draw from the same counter.
  static std::atomic<uint32_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}
