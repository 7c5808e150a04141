#pragma once
// First-order smoothing filters; the coefficient weighs the old value.
#include <cstdint>

class smoothingFilter {
 public:
  explicit smoothingFilter(float coefficient = 0.0f) : c(coefficient) {}
  float updateValue(float x);
  void reset() { state = 0.0f; }

  float c;
  float state = 0.0f;
};

class smoothingAndSaturationFilter {
 public:
  smoothingAndSaturationFilter(float coefficient = 0.0f, float lowLevel = 0.0f, float highLevel = 0.0f)
      : c(coefficient), low(lowLevel), high(highLevel) {}
  float updateValue(float x);
  void setSaturationLevels(float lowLevel, float highLevel);
  // The state held to the levels, without storing it.
  float saturate() const;

  float c;
  float state = 0.0f;
  float low;
  float high;
};

// Starts fast and settles: over the first `ramp` updates the coefficient
// grows from base^ramp towards base, so early values are followed closely.
class smoothingFilterWithDynamicCoeff {
 public:
  smoothingFilterWithDynamicCoeff(float baseCoefficient = 0.0f, uint32_t rampLength = 0)
      : base(baseCoefficient), ramp(rampLength) {}
  float updateValue(float x);
  void setInitState(float x);
  void updateSmoothCoeff();
  void reset();

  float c = 0.0f;
  float state = 0.0f;
  uint32_t n = 0;
  float base;
  uint32_t ramp;
  bool initialised = false;
};
