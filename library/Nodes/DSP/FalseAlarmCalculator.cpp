#include "Nodes/DSP/FalseAlarmCalculator.h"

#include <cmath>
#include <limits>

namespace {

constexpr float kFirstThreshold_dB = 5.0f;
constexpr float kLastThreshold_dB = 24.0f;
constexpr float kThresholdStep_dB = 0.1f;

// C(n, k) through log-gamma; a NaN coefficient counts as 0.
double BinomialCoefficient(double n, double k) {
  const double c = std::exp(std::lgamma(n + 1.0) - std::lgamma(n - k + 1.0) - std::lgamma(k + 1.0));
  return std::isnan(c) ? 0.0 : c;
}

}  // namespace

float FalseAlarmCalculator::calculateMinThreshold(float pfa, float minCount, unsigned cells) {
  // The grid is stepped in float, as the thresholds tables were always built.
  const double lastCount = static_cast<double>(minCount - 1.0f) + 0.1;
  const double n = static_cast<double>(cells);
  for (float g = kFirstThreshold_dB; g <= kLastThreshold_dB; g += kThresholdStep_dB) {
    const float threshold = std::pow(10.0f, g / 10.0f);
    if (lastCount < 0.0) {
      // At least a negative count of cells always exceeds: only a limit above 1 is met.
      if (pfa > 1.0f) {
        return threshold;
      }
      continue;
    }
    const float p = std::exp(-0.5f * threshold);
    const double q = 1.0 - static_cast<double>(p);
    // Probability that fewer than minCount cells exceed the threshold.
    double below = 0.0;
    for (double k = 0.0; k <= lastCount; k += 1.0) {
      below += BinomialCoefficient(n, k) * std::pow(static_cast<double>(p), k) * std::pow(q, n - k);
    }
    if (pfa > 1.0f - static_cast<float>(below)) {
      return threshold;
    }
  }
  return std::numeric_limits<float>::infinity();
}
