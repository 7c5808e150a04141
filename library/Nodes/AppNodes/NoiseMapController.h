#pragma once
// Tells when the noise map of one range-Doppler type may adapt again: after
// `limit` frames in a row without presence (0: the first such frame).
#include <cstdint>

#include "Nodes/AppNodes/PresenceReport.h"

class NoiseMapController {
 public:
  void update(hxaStates a, hxaStates b);
  // One frame of the detector: presence (or a detection) stops updating,
  // frames without count towards the limit.
  void countFrame(bool presence);

  uint32_t count = 0;
  uint32_t limit = 0;
  bool updateAllowed = true;
};
