/*
 * Adds each detection's power to a range bin of its speed zone and answers sums over a window of
 * bins. The tables must be sized by initialize before a list is run; each run zeroes them first,
 * so queries see only the latest list. After stop the tables are empty and need initialize again.
 */
#include "Nodes/Tracker/DetectionLogicModule.h"

#include <algorithm>
#include <cmath>

#include "Nodes/DSP/RDMapCoord.h"

float DetectionLogicModule::stationary_speed_lim_ = 0.0f;

DetectionLogicModule::DetectionLogicModule(uint32_t bins, float offset) : numRangeBins(bins), rangeOffset(offset) {}

void DetectionLogicModule::initialize() {
  for (auto& sums : powerSums) {
    sums.assign(numRangeBins, 0.0f);
  }
}

void DetectionLogicModule::stop() {
  for (auto& sums : powerSums) {
    // Swapping with a temporary releases the memory, which clear would keep.
    std::vector<float>().swap(sums);
  }
}

void DetectionLogicModule::clearPowerSumVecs() {
  for (auto& sums : powerSums) {
    std::fill(sums.begin(), sums.end(), 0.0f);
  }
}

void DetectionLogicModule::runDetectionLogic(const LinkedList_inv_xt<clusteringDetection>& list) {
  clearPowerSumVecs();
  for (const clusteringDetection* d = list.head; d != nullptr; d = d->next) {
    const unsigned bin = RDMapCoordInterp::calcRangeBin(std::max(d->range - rangeOffset, 1e-5f), RANGE_BIN_ROUND);
    // With no bins the last index wraps and the lookup refuses it.
    const uint32_t index = std::min<uint32_t>(bin, numRangeBins - 1);
    powerSums[findTargetDirection(d->getRadSpeed())].at(index) += d->power;
  }
}

uint32_t DetectionLogicModule::findTargetDirection(float radialSpeed) {
  // The comparison is strict, so with a limit of 0 nothing counts as standstill and a speed of
  // exactly 0 falls into zone 2.
  if (std::fabs(radialSpeed) < stationary_speed_lim_) {
    return 1;
  }
  return radialSpeed < 0.0f ? 0 : 2;
}

float DetectionLogicModule::getPowerSumAroundRange(uint32_t zone, float range, float rangeDiff) const {
  const uint32_t first = RDMapCoordInterp::calcRangeBin(range - rangeOffset - rangeDiff, RANGE_BIN_ROUND);
  const uint32_t last =
      std::min<uint32_t>(RDMapCoordInterp::calcRangeBin(range - rangeOffset + rangeDiff, RANGE_BIN_ROUND),
                         numRangeBins - 1);
  return getPowerSum(zone, first, last);
}

float DetectionLogicModule::getPowerSum(uint32_t zone, uint32_t firstBin, uint32_t lastBin) const {
  // A window that starts beyond the last bin arrives here with firstBin above lastBin, because
  // only its end was cut, and yields 0.
  if (zone >= kNumZones || firstBin > lastBin) {
    return 0.0f;
  }
  float sum = 0.0f;
  for (uint32_t bin = firstBin; bin <= lastBin; ++bin) {
    sum += powerSums[zone].at(bin);
  }
  return sum;
}
