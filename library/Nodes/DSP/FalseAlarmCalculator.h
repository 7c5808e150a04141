#pragma once
// Per-cell thresholds for k-of-n neighbourhood tests on noise-only cells
// whose power ratio follows an exponential law.

class FalseAlarmCalculator {
 public:
  // The lowest linear threshold T, searched in 0.1 dB steps from 5 to 24 dB,
  // at which the probability that at least `minCount` of `cells` noise cells
  // exceed T is below `pfa`; +infinity when none is.
  static float calculateMinThreshold(float pfa, float minCount, unsigned cells);
};
