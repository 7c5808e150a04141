/* DC map: a per-bin first-order estimate of the static part of each bin,
 * subtracted from the sample before the estimate moves towards it. */
#include "Nodes/Nodelet/algorithms/fixed_point.h"
#include "quiral_core.h"

/* Frames that run the map in copy mode after init. */
#define DCMAP_INIT_FRAMES 3
/* 2^k must stay an 8-bit coefficient; larger exponents would make it 0. */
#define DCMAP_MAX_EXPONENT 7

void dcmap_initialize(quiral_v2_state *state) { state->dcmap_counter = DCMAP_INIT_FRAMES; }

/* A change of slot re-arms the counter so that exactly that frame re-seeds. */
void update_dcmap_init_counter(quiral_v2_state *state) {
  if (state->dcmap_counter != 0) {
    --state->dcmap_counter;
  }
  if (state->active_slot != state->last_slot) {
    state->dcmap_counter = 1;
    state->last_slot = state->active_slot;
  }
}

void dcmap_init(quiral_v2_state *state, uint32_t bin) {
  if (bin < QUIRAL_NUM_BINS) {
    state->dcmap[bin] = state->pre_dc_sample;
  }
}

/* (estimate * (c - 1) + sample +/- c/2) / c, saturated and narrowed to 16 bits. */
static int32_t dcmap_step(int32_t estimate, int32_t sample, uint32_t c) {
  int64_t sum = (int64_t)estimate * (int64_t)(c - 1) + sample;
  sum = sum >= 0 ? sum + c / 2 : sum - c / 2;
  sum /= (int64_t)c;
  const int32_t saturated = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
  return (int16_t)saturated;
}

void dcmap_update(quiral_v2_state *state, uint32_t bin) {
  if (bin >= QUIRAL_NUM_BINS) {
    return;
  }
  uint32_t k = parameters_dc_estim_coeff_factor(state, state->presence_state);
  if (k > DCMAP_MAX_EXPONENT) {
    k = DCMAP_MAX_EXPONENT;
  }
  const uint32_t c = 1u << k;
  quiral_sample32_t *estimate = &state->dcmap[bin];
  estimate->i = dcmap_step(estimate->i, state->pre_dc_sample.i, c);
  estimate->q = dcmap_step(estimate->q, state->pre_dc_sample.q, c);
}

void process_dcmap_filter(quiral_v2_state *state, uint8_t bin) {
  if (bin >= QUIRAL_NUM_BINS) {
    return;
  }
  if (state->dcmap_counter != 0) {
    dcmap_init(state, bin);
    state->sample.i = 0;
    state->sample.q = 0;
    return;
  }
  state->sample.i = wrap_sub_i32(state->sample.i, state->dcmap[bin].i);
  state->sample.q = wrap_sub_i32(state->sample.q, state->dcmap[bin].q);
  dcmap_update(state, bin);
}
