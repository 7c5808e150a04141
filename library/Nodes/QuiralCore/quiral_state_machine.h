#ifndef QUIRAL_STATE_MACHINE_H
#define QUIRAL_STATE_MACHINE_H
/*
 * The Quiral presence state machine and its distance filter: M-of-N tests over
 * three 512-frame bit histories (no detection, detection inside a distance
 * window, major detection far away) decide among five presence states; the
 * filter follows the distance of the detection that holds the state.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUIRAL_MN_HISTORY_BITS 512

typedef enum quiral_state {
  QUIRAL_STATE_INITIALISING = 0,
  QUIRAL_STATE_DECIDING = 1,
  QUIRAL_STATE_NO_PRESENCE = 2,
  QUIRAL_STATE_PRESENCE_IN_WINDOW = 3,
  QUIRAL_STATE_PRESENCE_FAR = 4,
} quiral_state_t;

#define QUIRAL_STATE_COUNT 5

typedef struct mn_buffer {
  uint8_t bits[QUIRAL_MN_HISTORY_BITS / 8]; /* bit k in byte k / 8, position k % 8 */
  uint16_t write_index;
} mn_buffer_t;

/* Rule for a transition: at least M of the last N frames (read as uint16). */
typedef struct quiral_mn_rule {
  int16_t M;
  int16_t N;
} quiral_mn_rule_t;

/* Distance window of a transition, metres. */
typedef struct quiral_range {
  float low;
  float high;
} quiral_range_t;

typedef struct quiral_state_machine {
  uint32_t state;
  uint32_t countdown;
  mn_buffer_t no_detection_history;
  mn_buffer_t window_history;
  mn_buffer_t far_history;
  quiral_mn_rule_t mn[QUIRAL_STATE_COUNT][QUIRAL_STATE_COUNT];    /* [from][to] */
  quiral_range_t range[QUIRAL_STATE_COUNT][QUIRAL_STATE_COUNT];   /* [from][to] */
  uint32_t far_first[QUIRAL_STATE_COUNT]; /* 1 = test state 4 before state 3 */
  uint8_t minor_in_window;
  uint8_t major_in_window;
  uint8_t major_far;
  float offset; /* distance of bin 0 */
  float step;   /* distance per bin */
  float estimate; /* filtered distance; 0 = none */
  float coefficient3;
  float coefficient4;
  uint8_t changed;
  uint16_t window_sum;
  uint16_t no_detection_sum;
  float confidence;
  float confidence_at_transition;
  uint8_t frames_since_transition;
} quiral_state_machine_t;

void mn_buffer_reset(mn_buffer_t *history);
void mn_buffer_push(mn_buffer_t *history, int bit);
bool mn_buffer_test(const mn_buffer_t *history, uint16_t M, uint16_t N);
uint16_t mn_buffer_get_sum(const mn_buffer_t *history, uint16_t N);

void quiral_state_machine_init(quiral_state_machine_t *sm, uint32_t countdown,
                               const quiral_mn_rule_t mn[QUIRAL_STATE_COUNT][QUIRAL_STATE_COUNT],
                               const quiral_range_t range[QUIRAL_STATE_COUNT][QUIRAL_STATE_COUNT],
                               const uint32_t far_first[QUIRAL_STATE_COUNT], float offset, float step);
void quiral_state_machine_run(quiral_state_machine_t *sm, bool major, bool minor, uint8_t minor_bin, int major_bin,
                              uint32_t *state_out, float *confidence_out);
bool quiral_state_machine_is_no_presence_stable(const quiral_state_machine_t *sm);

void quiral_track_filter_init(quiral_state_machine_t *sm, float offset, float step, float coefficient3,
                              float coefficient4);
void quiral_track_filter_run(quiral_state_machine_t *sm, uint32_t state, uint8_t major_bin, uint8_t minor_bin,
                             float *out, float fallback);
void set_estimate_to_bin(quiral_state_machine_t *sm, int bin);
void apply_filter(quiral_state_machine_t *sm, int bin, float coefficient);

#ifdef __cplusplus
}
#endif

#endif
