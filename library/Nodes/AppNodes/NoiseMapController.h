#pragma once
// Tells when the noise map of one range-Doppler type may adapt again: after
// `limit` detector steps in a row without presence (0: the first such step).
#include <cstdint>

#include "Nodes/AppNodes/PresenceReport.h"

class NoiseMapController {
 public:
  void update(hxaStates a, hxaStates b);
  // One step of the detector: presence (or a detection) stops updating,
  // steps without count towards the limit.
  void countStep(bool presence);

  uint32_t count = 0;
  uint32_t limit = 0;
  bool updateAllowed = true;
};
