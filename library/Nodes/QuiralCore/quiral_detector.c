/* Peak search per detection class over the bins of the detection zone, in
 * increasing bin order: each class reports the first peak above its
 * thresholds. */
#include <string.h>

#include "quiral_core.h"

enum { SEARCH_BELOW = 0, SEARCH_RISING = 1, SEARCH_PEAK_PASSED = 2 };

void quiral_detector_reset(quiral_v2_state *state) {
  memset(state->result, 0, sizeof state->result);
  memset(state->search_state, 0, sizeof state->search_state);
}

static void peak_search(quiral_v2_state *state, uint32_t row, uint32_t detection_class, uint8_t bin) {
  const uint32_t power = (uint32_t)state->sample.i;
  const uint32_t threshold = parameters_threshold(state, row, detection_class, bin);
  quiral_detection_t *result = &state->result[detection_class];
  uint8_t *search = &state->search_state[detection_class];
  switch (*search) {
    case SEARCH_BELOW:
      if (power > threshold) {
        result->bin = bin;
        result->power = power;
        *search = SEARCH_RISING;
      }
      break;
    case SEARCH_RISING:
      if (power < result->power) {
        *search = SEARCH_PEAK_PASSED;
      } else if (power > threshold) {
        result->bin = bin; /* an equal power moves the peak to the later bin */
        result->power = power;
      } else {
        *search = SEARCH_BELOW; /* the next bin's threshold was higher */
      }
      break;
    default:
      break;
  }
}

void quiral_detector_look_for_detections_in_sample(quiral_v2_state *state, uint8_t bin) {
  /* Deciding (state 1) uses the thresholds of state 4. */
  const uint32_t row = state->presence_state == 1 ? 4 : state->presence_state;
  const uint32_t first_class =
      row == 2 && parameters_enableNoPresenceMinorDetections(state) == 0 ? QUIRAL_CLASS_MAJOR : QUIRAL_CLASS_MINOR;
  peak_search(state, row, first_class, bin);
  if (first_class == QUIRAL_CLASS_MINOR) {
    peak_search(state, row, QUIRAL_CLASS_MAJOR, bin);
  }
}

void quiral_detector_look_for_detections_in_sample_j5(quiral_v2_state *state, uint8_t bin) {
  peak_search(state, 2, QUIRAL_CLASS_MAJOR, bin);
}

void quiral_detector_get_result(quiral_v2_state *state) {
  for (uint32_t c = 0; c < QUIRAL_NUM_CLASSES; ++c) {
    state->result[c].detected = state->search_state[c] != SEARCH_BELOW;
  }
}

bool quiral_detector_has_detections(const quiral_v2_state *state) {
  return state->result[QUIRAL_CLASS_MINOR].detected || state->result[QUIRAL_CLASS_MAJOR].detected;
}
