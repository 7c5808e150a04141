/*
 * Blends each sample with the stored state as (1 - c) * x + c * state, so a larger c follows the
 * input more slowly.
 */
#include "Nodes/AppNodes/SmoothingFilters.h"

#include <algorithm>
#include <cmath>

float smoothingFilter::updateValue(float x) {
  state = (1.0f - c) * x + c * state;
  return state;
}

float smoothingAndSaturationFilter::updateValue(float x) {
  // The held value is what gets stored, so the next blend starts within the levels.
  state = std::max(low, std::min(high, (1.0f - c) * x + c * state));
  return state;
}

void smoothingAndSaturationFilter::setSaturationLevels(float lowLevel, float highLevel) {
  low = lowLevel;
  high = highLevel;
}

float smoothingAndSaturationFilter::saturate() const { return std::max(low, std::min(high, state)); }

float smoothingFilterWithDynamicCoeff::updateValue(float x) {
  if (!initialised) {
    state = 0.0f;
    initialised = true;
  }
  ++n;
  updateSmoothCoeff();
  state = (1.0f - c) * x + c * state;
  return state;
}

void smoothingFilterWithDynamicCoeff::setInitState(float x) {
  state = x;
  initialised = true;
}

void smoothingFilterWithDynamicCoeff::updateSmoothCoeff() {
  // With base 0.9 and ramp 4, c runs 0.6561, 0.729 to the 4/3... that is 0.9^4, 0.9^2, 0.9^(4/3),
  // then stays 0.9.
  c = n < ramp ? std::pow(base, static_cast<float>(ramp) / static_cast<float>(n)) : base;
}

void smoothingFilterWithDynamicCoeff::reset() {
  n = 0;
  initialised = false;
}
