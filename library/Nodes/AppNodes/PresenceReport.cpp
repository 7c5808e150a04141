/*
 * Converts the results of other algorithms into presence reports, through the getters and setters
 * of the interfaces. Sleep states and the states of a presence algorithm each have their own
 * mapping to the presence states, and two further methods fill in fixed values for the initial
 * phase and for testing.
 */
#include "Nodes/AppNodes/PresenceReport.h"

truePresenceOutputImpl::truePresenceOutputImpl(const truePresenceOutput& other) {
  setCounter(other.getCounter());
  setPresenceState(other.getPresenceState());
  setDistance(other.getDistance());
  setDirection(other.getDirection());
  setSignalQuality(other.getSignalQuality());
}

uint32_t truePresenceOutputImpl::toPresenceState(hxaStates state) {
  switch (state) {
    case HXA_MOVEMENT:
    case HXA_STILL:
      return kPresence;
    case HXA_NO_PRESENCE:
      return kPresenceNone;
    case HXA_UNDEFINED:
      return kPresencePassedThrough;
  }
  // Reached only by a value outside the four enumerators, which counts as absence.
  return kPresenceNone;
}

truePresenceOutputImpl truePresenceOutputImpl::createMessageFromSleepOutput(const sleepOutput& source) {
  truePresenceOutputImpl report;
  report.setCounter(source.getCounter());
  report.setDistance(source.getDistance());
  report.setSignalQuality(source.getSignalQuality());
  report.setDirection(kDirectionStationary);
  switch (source.getSleepState()) {
    case 0:
    case 1:
    case 2:
      report.setPresenceState(kPresence);
      break;
    case 3:
      report.setPresenceState(kPresenceNone);
      break;
    case 4:
      report.setPresenceState(kPresenceInitPhase);
      break;
    case 6:
      report.setPresenceState(kPresencePassedThrough);
      break;
    default:
      // The report then keeps its initial presence state 0, which equals kPresenceNone.
      break;  // no presence state for the other sleep states
  }
  return report;
}

// Sets all five fields in place, so a reused report keeps nothing of an earlier frame.
void truePresenceOutputImpl::createInitPhaseMessage(uint32_t counter) {
  setCounter(counter);
  setDistance(0.0f);
  setPresenceState(kPresenceInitPhase);
  setDirection(kDirectionStationary);
  setSignalQuality(kSignalQualityNone);
}

truePresenceOutputImpl truePresenceOutputImpl::testSendTruePresenceReport() {
  truePresenceOutputImpl report;
  report.setCounter(50);
  report.setDistance(5.25f);
  report.setPresenceState(kPresence);
  report.setSignalQuality(kSignalQualityTest);
  report.setDirection(kDirectionApproaching);
  return report;
}
