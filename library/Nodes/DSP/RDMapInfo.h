#pragma once
// Geometry of one range-Doppler map: the range and Doppler axes with their
// index/physical-unit conversions and the variance limits of its clusters.
// Doppler indices are centred: index N/2 is zero Doppler. Nothing here
// guards against zero divisors; a map without a span or bin length yields
// infinities, as the arithmetic says.
#include <cstdint>

// Speed of light and pi as the detection and tracking code computes with them.
constexpr float kSpeedOfLight = 3e8f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

struct RDMapInfo {
  uint32_t pdTypeIndex = 0;
  float rangeOffset = 0.0f;  // m, range of bin 0
  float binLength = 0.0f;    // m per range bin
  float carrierFrequency = 0.0f;
  float coherentTime = 0.0f;  // s spanned by the Doppler transform
  float dopplerSpan = 0.0f;   // Hz, pulse repetition frequency after frame decimation
  float pulseWidth = 0.0f;    // s
  uint32_t dopplerLength = 0;
  uint32_t dopplerLengthLog2 = 0;
  uint32_t rangeBinCount = 0;
  uint32_t frameCounter = 0;
  uint32_t decimationFactor = 1;
  float varRangeMin = 0.0f;
  float varRangeMax = 0.0f;
  float varDopplerMin = 0.0f;
  float varDopplerMax = 0.0f;

  float ixToRange(unsigned ix) const;
  float ixToDoppler(unsigned ix) const;
  float getDopplerStep() const;
  // Nearest bin, clamped to the map.
  unsigned rangeToIx(float range) const;
  unsigned dopplerToIx(float doppler) const;
  float getRangeRes() const;
  float getDopplerRes() const;
  float getRadSpeedRes() const;

  void setVarMinMax(float rangeMin, float rangeMax, float dopplerMin, float dopplerMax);
  void setDecimationFactor(unsigned factor) { decimationFactor = factor; }
  void setPulseWidth(float width) { pulseWidth = width; }
};
