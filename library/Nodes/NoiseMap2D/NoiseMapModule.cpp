/*
 * Tracks the noise power of selected Doppler cells in each range bin, together with one overall
 * noise floor. After initialise has turned the decibel settings into linear factors,
 * update_preinit seeds the cells and the floor, and update then smooths new power values into them
 * within limits. The floor is recomputed when its last range bin arrives, so rows up to and
 * including that bin are bounded by the previous floor and later rows by the new one. Range bins
 * therefore have to come in order, starting at 0.
 */
#include "Nodes/NoiseMap2D/NoiseMapModule.h"

#include <algorithm>
#include <cmath>

#include <boost/numeric/conversion/cast.hpp>

namespace Halvex::Algorithms {
namespace {

float FromDecibels(float decibels) { return std::pow(10.0f, decibels / 10.0f); }

void FromDecibels(Limits& limits) {
  limits[0] = FromDecibels(limits[0]);
  limits[1] = FromDecibels(limits[1]);
}

// To [low, high], tested against high first (std::clamp needs low <= high).
inline float Bound(float value, float low, float high) { return value > high ? high : (value < low ? low : value); }

// Runs for every map cell, so it is inlined into the loops (not called through
// the library's symbol table): against a positive reference the bounds are
// multiplied out rather than the value divided by the reference.
inline float Saturate(float value, float reference, const Limits& limits) {
  // Multiplying the bounds out keeps the comparison's direction only for a positive reference.
  // With limits 0.5 and 2 and reference 4, a value of 10 becomes 8.
  if (reference > 0.0f) {
    return Bound(value, reference * limits[0], reference * limits[1]);
  }
  // With a zero reference and finite limits the result is zero: a nonzero value gives an infinite
  // ratio and is replaced by 0 times a limit, while 0 / 0 is NaN, fails both tests and returns the
  // value itself.
  const float ratio = value / reference;
  if (ratio > limits[1]) {
    return reference * limits[1];
  }
  if (ratio < limits[0]) {
    return reference * limits[0];
  }
  return value;
}

void SetRampBase(smoothingConfig& config) {
  // Chosen so that rampLength multiplications lead from start to end. From 0.8 to 0.1 in 3 steps
  // the base is 0.5, giving 0.4, 0.2 and then 0.1.
  config.base = std::pow(config.end / config.start, 1.0f / static_cast<float>(config.rampLength));
}

}  // namespace

std::size_t NoiseMapModule::cellsPerRangeBin() const {
  return IntervalLength(mapIntervals[0], mapIntervals[1]) + IntervalLength(mapIntervals[2], mapIntervals[3]);
}

gsl::span<const float> NoiseMapModule::row(std::size_t rangeBin) const {
  const std::size_t n = cellsPerRangeBin();
  return gsl::span<const float>(cells).subspan(rangeBin * n, n);
}

// Converts the settings in place, so it may run only once for a given set of decibel values; a
// second call would convert linear factors again.
void NoiseMapModule::initialise(std::size_t bins) {
  rangeBins = bins;
  cells.assign(bins * cellsPerRangeBin(), 0.0f);
  preInitScale = FromDecibels(preInitScale);
  initialNoiseFloor = FromDecibels(initialNoiseFloor);
  FromDecibels(noiseFloorLimits);
  FromDecibels(mapLimits);
  FromDecibels(mapStepLimits);
  FromDecibels(noiseFloorStepLimits);
  SetRampBase(mapSmoothing);
  SetRampBase(noiseFloorSmoothing);
}

// A row stores the cells of the second map interval first and those of the first interval behind
// them. With map intervals 1 to 3 and 60 to 63, bins 60 to 63 come before bins 1 to 3.
template <typename Step>
void NoiseMapModule::forEachSide(std::size_t rangeBin, const DopplerIntervals& intervals, Step step) {
  float* rowCells = cells.data() + rangeBin * cellsPerRangeBin();
  const std::size_t positiveCells = IntervalLength(mapIntervals[2], mapIntervals[3]);
  step(rowCells + positiveCells, intervals[0], intervals[1]);
  step(rowCells, intervals[2], intervals[3]);
}

void NoiseMapModule::update(gsl::span<const float> values, std::size_t rangeBin, std::size_t, bool frozen) {
  // Bin 0 marks a new frame, so both smoothing ramps advance once per frame and not once per row.
  if (rangeBin == 0) {
    updateSmoothingCoefficient(mapSmoothing);
    updateSmoothingCoefficient(noiseFloorSmoothing);
  }
  // Even when a frozen row is skipped, its values still count toward the noise floor below.
  if (!(frozen && skipFrozen)) {
    forEachSide(rangeBin, frozen ? frozenIntervals : mapIntervals, [&](float* target, uint32_t first, uint32_t last) {
      updateDynamicNoiseMap(values, target, first, last);
    });
  }
  updateNoiseFloor(values, rangeBin);
}

void NoiseMapModule::update_preinit(gsl::span<const float> values, std::size_t rangeBin, std::size_t) {
  forEachSide(rangeBin, mapIntervals,
              [&](float* target, uint32_t first, uint32_t last) { update_preinit(values, target, first, last); });
  noiseFloor = initialNoiseFloor;
}

void NoiseMapModule::updateDynamicNoiseMap(gsl::span<const float> values, float* target, uint32_t first,
                                           uint32_t last) const {
  // Locals, so that the cell writes cannot be taken to change them.
  const float c = mapSmoothing.current;
  const Limits step = mapStepLimits;
  const float* power = values.data();
  const auto updateCells = [&](auto saturateToFloor) {
    for (std::size_t i = first; i <= last && first <= last; ++i) {
      float& cell = target[i - first];
      const float old = cell;
      // With c = 0.25, an old value of 4 and a power of 20 this gives 3 + 5 = 8; an upper step
      // limit of 1.5 then holds it at 6. The floor's bounds are applied last and so override the
      // step limit.
      float value = (1.0f - c) * old + c * power[i];
      value = Saturate(value, old, step);
      cell = saturateToFloor(value);
    }
  };
  // The floor's bounds are the same for the whole row: worked out once, as
  // Saturate would for every cell.
  const float floor = noiseFloor;
  if (floor > 0.0f) {
    const float high = floor * mapLimits[1];
    const float low = floor * mapLimits[0];
    updateCells([high, low](float value) { return Bound(value, low, high); });
  } else {
    updateCells([this, floor](float value) { return Saturate(value, floor, mapLimits); });
  }
}

void NoiseMapModule::update_preinit(gsl::span<const float> values, float* target, uint32_t first,
                                    uint32_t last) const {
  for (std::size_t i = first; i <= last && first <= last; ++i) {
    // The scaled initial floor is the least a cell starts with, even where the measured power is
    // zero.
    target[i - first] = std::max(preInitScale * initialNoiseFloor, preInitScale * values[i]);
  }
}

float NoiseMapModule::updateNoisefloorSum(gsl::span<const float> values, uint32_t first, uint32_t last) {
  float sum = 0.0f;
  for (std::size_t i = first; i <= last && first <= last; ++i) {
    sum += values[i];
  }
  return sum;
}

void NoiseMapModule::updateNoiseFloor(gsl::span<const float> values, std::size_t rangeBin) {
  const auto bin = static_cast<int64_t>(rangeBin);
  if (bin < noiseFloorFirstBin || bin > noiseFloorLastBin) {
    return;
  }
  noiseFloorAccumulator += updateNoisefloorSum(values, noiseFloorIntervals[0], noiseFloorIntervals[1]);
  noiseFloorAccumulator += updateNoisefloorSum(values, noiseFloorIntervals[2], noiseFloorIntervals[3]);
  // The sum grows over the rows and is evaluated at the last bin. The mean divides by the full
  // number of rows, so each bin of the range has to be delivered once per frame.
  if (bin != noiseFloorLastBin) {
    return;
  }
  const std::size_t dopplerBins = IntervalLength(noiseFloorIntervals[0], noiseFloorIntervals[1]) +
                                  IntervalLength(noiseFloorIntervals[2], noiseFloorIntervals[3]);
  const float mean = noiseFloorAccumulator / static_cast<float>(static_cast<std::size_t>(noiseFloorLastBin -
                                                                                         noiseFloorFirstBin + 1) *
                                                                dopplerBins);
  noiseFloorAccumulator = 0.0f;
  const float c = noiseFloorSmoothing.current;
  float value = (1.0f - c) * noiseFloor + c * mean;
  // Limits the change against the previous floor first, then the result against the initial floor,
  // which has the final say.
  value = Saturate(value, noiseFloor, noiseFloorStepLimits);
  noiseFloor = Saturate(value, initialNoiseFloor, noiseFloorLimits);
}

void NoiseMapModule::updateSmoothingCoefficient(smoothingConfig& config) {
  ++config.k;
  // Throws if rampLength does not fit, for example when negative, instead of wrapping to a huge
  // ramp.
  const auto ramp = boost::numeric_cast<uint64_t>(config.rampLength);
  if (config.k < ramp) {
    config.current = config.start * std::pow(config.base, static_cast<float>(config.k));
  } else {
    config.current = config.end;
  }
}

}  // namespace Halvex::Algorithms
