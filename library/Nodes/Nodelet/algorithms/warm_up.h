#ifndef NODELET_WARM_UP_H
#define NODELET_WARM_UP_H
/* The warm-up shared by the stages with per-bin state: a countdown lowered
 * before every frame; while it is still non-zero a sample only loads its
 * bin's state and leaves as zero. */
#include "nodelet.h"

static inline void warm_up_count_frame(uint8_t *init_frames) {
  if (*init_frames) {
    --*init_frames;
  }
}

/* Non-zero when the sample was taken for warm-up. */
static inline int warm_up_take(uint8_t init_frames, nodelet_iq_t *state, nodelet_sample_t *sample) {
  if (!init_frames) {
    return 0;
  }
  state->i = sample->i;
  state->q = sample->q;
  sample->i = 0;
  sample->q = 0;
  return 1;
}

#endif
