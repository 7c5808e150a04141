/* Distance filter: follows the detection that holds the presence state. */
#include <math.h>

#include "quiral_state_machine.h"

static float bin_distance(const quiral_state_machine_t *sm, int bin) { return (float)bin * sm->step + sm->offset; }

void set_estimate_to_bin(quiral_state_machine_t *sm, int bin) { sm->estimate = bin_distance(sm, bin); }

void apply_filter(quiral_state_machine_t *sm, int bin, float coefficient) {
  sm->estimate = (1.0f - coefficient) * sm->estimate + coefficient * bin_distance(sm, bin);
}

/* The estimate starts from the offset and step held before the call (those of
 * the state machine's initialisation), then the filter takes its own. */
void quiral_track_filter_init(quiral_state_machine_t *sm, float offset, float step, float coefficient3,
                              float coefficient4) {
  set_estimate_to_bin(sm, 0);
  sm->offset = offset;
  sm->step = step;
  sm->coefficient3 = coefficient3;
  sm->coefficient4 = coefficient4;
}

/* Bins are 0-based; a bin of 0 stands for no bin. */
void quiral_track_filter_run(quiral_state_machine_t *sm, uint32_t state, uint8_t major_bin, uint8_t minor_bin,
                             float *out, float fallback) {
  const bool restart = sm->estimate == 0.0f || sm->changed;
  switch (state) {
    case QUIRAL_STATE_INITIALISING:
    case QUIRAL_STATE_DECIDING:
    case QUIRAL_STATE_NO_PRESENCE: sm->estimate = 0.0f; break;
    case QUIRAL_STATE_PRESENCE_IN_WINDOW:
      if (restart) {
        if (minor_bin != 0) {
          set_estimate_to_bin(sm, minor_bin);
        }
      } else if (sm->major_in_window) {
        apply_filter(sm, major_bin, sm->coefficient3);
      } else if (sm->minor_in_window) {
        apply_filter(sm, minor_bin, sm->coefficient3);
      }
      break;
    case QUIRAL_STATE_PRESENCE_FAR:
      if (restart) {
        if (major_bin != 0) {
          set_estimate_to_bin(sm, major_bin);
        }
      } else if (sm->major_far) {
        apply_filter(sm, major_bin, sm->coefficient4);
      }
      break;
    default: break;
  }
  const float value = sm->estimate == 0.0f ? fallback : sm->estimate;
  *out = roundf(value * 1000.0f) / 1000.0f;
}
