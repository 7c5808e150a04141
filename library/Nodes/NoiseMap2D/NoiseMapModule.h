#pragma once
// The background estimate behind the noise map: per range bin, cells for the
// Doppler bins of two intervals (positive side first, then negative), each
// smoothed toward the power it sees, limited per update and relative to a
// noise floor; the noise floor itself is the smoothed mean power of a band
// of range bins and Doppler bins. Decibel settings are converted to linear
// power ratios by initialise.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gsl/span>

#include "Nodes/NoiseMap2D/UnitCircleHelper.h"

namespace Halvex::Algorithms {

// One smoothing coefficient ramped geometrically from start to end over
// `rampLength` updates.
struct smoothingConfig {
  uint64_t k = 0;
  int32_t rampLength = 0;
  float current = 0.0f;
  float start = 0.0f;
  float end = 0.0f;
  float base = 0.0f;
};

// [min, max]
using Limits = std::array<float, 2>;

class NoiseMapModule {
 public:
  // Sizes the cells (all 0), converts the dB settings and sets the ramps.
  void initialise(std::size_t rangeBins);
  // One update of range bin r from its power row (transform order, at least
  // as long as the highest interval bin). The Doppler bin count is not used.
  void update(gsl::span<const float> values, std::size_t rangeBin, std::size_t dopplerCount, bool frozen);
  // The first frame: cells start at the scaled power (or scaled floor).
  void update_preinit(gsl::span<const float> values, std::size_t rangeBin, std::size_t dopplerCount);
  void updateNoiseFloor(gsl::span<const float> values, std::size_t rangeBin);
  // Steps the ramp; a negative ramp length raises the numeric overflow error.
  static void updateSmoothingCoefficient(smoothingConfig& config);

  void updateDynamicNoiseMap(gsl::span<const float> values, float* cells, uint32_t first, uint32_t last) const;
  void update_preinit(gsl::span<const float> values, float* cells, uint32_t first, uint32_t last) const;
  static float updateNoisefloorSum(gsl::span<const float> values, uint32_t first, uint32_t last);

  // Bins of one interval; none when low exceeds high.
  static std::size_t IntervalLength(uint32_t low, uint32_t high) { return low > high ? 0 : high - low + 1; }
  std::size_t cellsPerRangeBin() const;
  gsl::span<const float> row(std::size_t rangeBin) const;

  DopplerIntervals mapIntervals{};
  DopplerIntervals noiseFloorIntervals{};
  DopplerIntervals frozenIntervals{};
  bool skipFrozen = false;
  int32_t noiseFloorFirstBin = 0;
  int32_t noiseFloorLastBin = 0;
  float preInitScale = 0.0f;
  float initialNoiseFloor = 0.0f;
  Limits noiseFloorLimits{-100.0f, 100.0f};
  Limits mapLimits{};
  Limits mapStepLimits{};
  Limits noiseFloorStepLimits{};
  smoothingConfig mapSmoothing;
  smoothingConfig noiseFloorSmoothing;
  std::vector<float> cells;
  std::size_t rangeBins = 0;
  float noiseFloor = 0.0f;
  float noiseFloorAccumulator = 0.0f;

 private:
  // Writes the two sides of `intervals` to range bin r's cells: the negative
  // side after the map's positive cells, the positive side from the start.
  template <typename Step>
  void forEachSide(std::size_t rangeBin, const DopplerIntervals& intervals, Step step);
};

}  // namespace Halvex::Algorithms
