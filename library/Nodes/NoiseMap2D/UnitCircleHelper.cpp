/*
 * Finds the transform bin of a frequency by clamping it to its side of the spectrum, shifting
 * negative values up by the sample rate, and rounding to the nearest bin.
 */
#include "Nodes/NoiseMap2D/UnitCircleHelper.h"

#include <algorithm>
#include <cmath>

namespace Halvex::Algorithms {

float unitCircleHelper::saturateFrequency(float frequency, spectrumSide side) const {
  const float step = fs_ / static_cast<float>(fftSize_);
  switch (side) {
    case NEGATIVE_SIDE:
      // The upper limit of one step keeps this side off bin 0: at 20 Hz and 16 bins, 0 Hz becomes
      // -1.25 Hz, bin 15.
      return std::min(std::max(frequency, -fs_ / 2.0f), -step);
    case POSITIVE_SIDE:
      return std::min(std::max(frequency, 0.0f), fs_ / 2.0f - step);
    default:
      return 0.0f;
  }
}

uint32_t unitCircleHelper::calcDopplerIdx(float frequency, spectrumSide side) const {
  float f = saturateFrequency(frequency, side);
  if (f < 0.0f) {
    f += fs_;  // one turn of the unit circle
  }
  // Adding 0.5 rounds to the nearest bin: -5 Hz was shifted to 15 Hz, and 15 / 20 * 16 = 12.
  const float position = std::floor(f / fs_ * static_cast<float>(fftSize_) + 0.5f);
  const uint32_t last = fftSize_ == 0 ? 0 : fftSize_ - 1;
  // NaN (no sample rate) lands on bin 0; clamping first keeps the conversion defined.
  if (!(position > 0.0f)) {
    return 0;
  }
  return static_cast<uint32_t>(std::min(position, static_cast<float>(last)));
}

DopplerIntervals unitCircleHelper::calcDopplerIdxVector(const std::array<float, 4>& frequencies) const {
  return {calcDopplerIdx(frequencies[0], NEGATIVE_SIDE), calcDopplerIdx(frequencies[1], NEGATIVE_SIDE),
          calcDopplerIdx(frequencies[2], POSITIVE_SIDE), calcDopplerIdx(frequencies[3], POSITIVE_SIDE)};
}

}  // namespace Halvex::Algorithms
