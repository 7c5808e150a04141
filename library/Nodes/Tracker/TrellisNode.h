#pragma once
// One motion hypothesis of a track.
#include <cstdint>

#include "Nodes/Tracker/TrackerTypes.h"

struct TrellisNode {
  bool active = false;
  uint32_t lastUpdateFrame = 0;  // a prediction node inherits its predecessor's
  mht::StateVector state = mht::StateVector::Zero();  // range m, radial speed m/s, radial acceleration m/s^2
  mht::Covariance covariance = mht::Covariance::Zero();
  float accLLR = 0.0f;
  float accMetric = 0.0f;  // smaller is better; the best node of a frame has 0
};
