#pragma once
// Doppler frequencies in Hz to bins of an N-point transform over slow time
// sampled at fs. Negative frequencies lie in the upper half of the bins.
#include <array>
#include <cstdint>

namespace Halvex::Algorithms {

// Bins (negative low, negative high, positive low, positive high); the same
// order serves for the four frequencies they come from.
using DopplerIntervals = std::array<uint32_t, 4>;

enum spectrumSide : int32_t {
  NEGATIVE_SIDE = 0,
  POSITIVE_SIDE = 1,
};

class unitCircleHelper {
 public:
  unitCircleHelper(float sampleRate, uint32_t fftSize) : fs_(sampleRate), fftSize_(fftSize) {}

  // Negative side clamped to [-fs/2, -fs/N], positive side to [0, fs/2 - fs/N].
  float saturateFrequency(float frequency, spectrumSide side) const;
  uint32_t calcDopplerIdx(float frequency, spectrumSide side) const;
  // The first two frequencies on the negative side, the last two on the positive.
  DopplerIntervals calcDopplerIdxVector(const std::array<float, 4>& frequencies) const;

 private:
  float fs_;
  uint32_t fftSize_;
};

}  // namespace Halvex::Algorithms
