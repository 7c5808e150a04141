/*
 * Runs the C state machine and its track filter on one shared machine record and turns the 1-based
 * bins of the interface into the 0-based bins of the core. The constructor sets up the machine
 * first and the filter second. In each frame RunAndGetState has to come before GetDistance,
 * because it stores the state that GetDistance passes to the filter.
 */
#include "QuiralStateMachine.h"

#include <cmath>

namespace Quiral {

namespace {

// Keeps a number within the enumerators of State, 0 to 4, before it is cast; 7 becomes 4.
uint32_t AtMostFour(uint32_t value) { return value > 4 ? 4 : value; }

}  // namespace

EmbeddedStateMachineWrapper::EmbeddedStateMachineWrapper(StateMachineParameters parameters)
    : parameters_(parameters) {
  quiral_state_machine_init(&machine_, static_cast<uint32_t>(parameters_.initialCountdown), parameters_.mnTable,
                            parameters_.rangeTable, parameters_.farFirst, parameters_.offset, parameters_.step);
  // The machine already holds the offset, so the estimate starts there.
  quiral_track_filter_init(&machine_, parameters_.offset, parameters_.step, parameters_.trackFilterCoefficients[3],
                           parameters_.trackFilterCoefficients[4]);
}

State EmbeddedStateMachineWrapper::RunAndGetState(bool major, bool minor, uint8_t minorBin, uint8_t majorBin,
                                                  float& confidence) {
  uint32_t state = 0;
  // The core counts bins from 0, so bin 11 goes in as 10. A bin of 0 wraps to 255 through the
  // cast.
  quiral_state_machine_run(&machine_, major, minor, static_cast<uint8_t>(minorBin - 1),
                           static_cast<uint8_t>(majorBin - 1), &state, &confidence);
  state_ = static_cast<State>(AtMostFour(state));
  return state_;
}

float EmbeddedStateMachineWrapper::GetDistance(uint8_t majorBin, uint8_t minorBin) {
  float fallback = 0.0f;
  if (parameters_.defaultDistance) {
    // A zone of 10 bins from bin 5 ends at bin 14; with a step of 0.04 and an offset of 0.01 that
    // is 0.57 m, rounded to whole millimetres.
    const int32_t lastBin = parameters_.detectionZoneStart + parameters_.detectionZoneBins - 1;
    fallback = std::round((static_cast<float>(lastBin) * parameters_.step + parameters_.offset) * 1000.0f) / 1000.0f;
  }
  float distance = 0.0f;
  // The major bin comes first here, while the run call above takes the minor bin first; both are
  // uint8_t, so the compiler would not notice a swap.
  quiral_track_filter_run(&machine_, static_cast<uint32_t>(state_), static_cast<uint8_t>(majorBin - 1),
                          static_cast<uint8_t>(minorBin - 1), &distance, fallback);
  return distance;
}

MNSumDebugInfo EmbeddedStateMachineWrapper::getMNSums() {
  return MNSumDebugInfo{0, machine_.window_sum, machine_.no_detection_sum};
}

State EmbeddedStateMachineWrapper::ConvertFromEmbeddedState(quiral_state_t state) {
  return static_cast<State>(AtMostFour(static_cast<uint32_t>(state)));
}

quiral_state_t EmbeddedStateMachineWrapper::ConvertToEmbeddedState(State state) {
  return static_cast<quiral_state_t>(AtMostFour(static_cast<uint32_t>(state)));
}

}  // namespace Quiral
