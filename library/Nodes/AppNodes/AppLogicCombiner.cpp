/*
 * Chooses one of three reports by combineMode and returns a reference to it, noting the choice in
 * selectedSource, so the result lives only as long as the report behind it.
 */
#include "Nodes/AppNodes/AppLogicCombiner.h"

#include <stdexcept>

const truePresenceOutputImpl& AppLogicCombiner::combineTruePresenceOutputs(uint32_t counter,
                                                                           const truePresenceOutputImpl& report0,
                                                                           const truePresenceOutputImpl& report1,
                                                                           const truePresenceOutputImpl& report2) {
  switch (combineMode) {
    case 0:
      if (report0.getPresenceState() != 0) {
        selectedSource = 0;
        return report0;
      }
      // With reports 1 and 2 both present, 2 wins.
      if (report2.getPresenceState() != 0) {
        selectedSource = 2;
        return report2;
      }
      if (report1.getPresenceState() != 0) {
        selectedSource = 1;
        return report1;
      }
      // No source is present: selectedSource keeps its earlier value, and of ownOutput just the
      // counter changes.
      ownOutput.setCounter(counter);
      return ownOutput;
    case 1:
      selectedSource = 0;
      return report0;
    case 2:
      selectedSource = 1;
      return report1;
    case 3:
      selectedSource = 2;
      return report2;
    default:
      throw std::runtime_error("Not implemented");
  }
}
