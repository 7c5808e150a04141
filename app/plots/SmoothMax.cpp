/*
 * Passes each input through a maximum over the last ten, a value that jumps up and decays
 * exponentially, and an output with its own rise time and hysteresis. The negative start values
 * make the first call take the maximum directly, so its huge time step has no effect.
 */
#include "SmoothMax.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace Halvex {

namespace {

constexpr double kSmallestMaximum = 1e-12;
constexpr double kShortestTimeConstant = 0.001;

// Weight of the previous value after dt seconds with the time constant tau.
double retention(double dt, double tau) { return tau > kShortestTimeConstant ? std::exp(-dt / tau) : 0.0; }

}  // namespace

double SmoothMax::calculateDeltaTime() {
  const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  const double dt = now - lastTime;
  lastTime = now;
  return dt;
}

double SmoothMax::update(double value) {
  valueWindow.push_back(value);
  const double maximum = std::max(*std::max_element(valueWindow.begin(), valueWindow.end()), kSmallestMaximum);
  const double dt = fixedDeltaTime > 0.0 ? fixedDeltaTime : calculateDeltaTime();

  if (maximum > smoothedValue) {
    smoothedValue = maximum;
  } else {
    // With dt 0.1 and decayTime 0.5, a is about 0.82, so 40 falls toward 20 as far as 36.4.
    const double a = retention(dt, decayTime);
    smoothedValue = maximum * (1.0 - a) + smoothedValue * a;
  }

  const double s = smoothedValue;
  if (outputValue < 0.0) {
    outputValue = s;
  } else if (s > outputValue) {
    const double b = retention(dt, riseTime);
    outputValue = outputValue * b + (1.0 + hysteresis) * (1.0 - b) * s;
  } else if (outputValue * (1.0 - hysteresis) > s) {
    // With hysteresis 0.1, an output of 50 holds until s drops below 45; s = 40 then gives 44.4.
    outputValue = s / (1.0 - hysteresis);
  }
  return outputValue;
}

}  // namespace Halvex
