/*
 * Counts steps without presence after one with it: with limit 3, the third in a row allows
 * updating again.
 */
#include "Nodes/AppNodes/NoiseMapController.h"

void NoiseMapController::update(hxaStates a, hxaStates b) { countStep(a == 0 || b == 0); }

void NoiseMapController::countStep(bool presence) {
  if (presence) {
    updateAllowed = false;
    count = 0;
    return;
  }
  if (!updateAllowed) {
    ++count;
    if (count >= limit) {
      updateAllowed = true;
    }
  }
}
