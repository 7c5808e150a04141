#pragma once
// Picks one of three presence reports by combine mode: 0 the first present
// of sources 0, 2, 1 (else its own empty report), 1 to 3 a fixed source.
#include <cstdint>

#include "Nodes/AppNodes/PresenceReport.h"

class AppLogicCombiner {
 public:
  int32_t combineMode = 1;
  bool enableDebug = false;
  truePresenceOutputImpl ownOutput;
  int32_t selectedSource = 0;

  // Runtime error "Not implemented" for a mode outside 0 to 3.
  const truePresenceOutputImpl& combineTruePresenceOutputs(uint32_t counter, const truePresenceOutputImpl& report0,
                                                           const truePresenceOutputImpl& report1,
                                                           const truePresenceOutputImpl& report2);
};
