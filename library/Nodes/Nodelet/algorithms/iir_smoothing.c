#include "iir_smoothing.h"

#include "fixed_point.h"
#include "warm_up.h"

void iir_smoothing_set_parameters(iir_smoothing_context_t *ctx, const rw_config_t *cfg) {
  ctx->init_frames = cfg->IIRInitFilter;
}

void iir_smoothing_prepare_frame(iir_smoothing_context_t *ctx, const rw_config_t *cfg) {
  (void)cfg;
  warm_up_count_frame(&ctx->init_frames);
}

static int16_t smooth(const uint8_t *coeffs, int16_t *state, int16_t sample) {
  /* Doubling wraps at 16 bits rather than saturating: 20000 becomes -25536. */
  const int16_t doubled = (int16_t)(uint16_t)((uint16_t)sample << 1);
  *state = iir_filter(coeffs, &doubled, state);
  return *state;
}

void iir_smoothing_process(iir_smoothing_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample) {
  nodelet_iq_t *state = &ctx->smoothed[sample->range_bin];
  if (warm_up_take(ctx->init_frames, state, sample)) {
    return;
  }
  const uint8_t weight_a = cfg->IIRWeightA;
  /* A = 8 and B = 2 give {8, 4, 6}: the old state counts 6/8, the doubled sample 2/8. */
  const uint8_t coeffs[3] = {weight_a, (uint8_t)(weight_a >> 1), (uint8_t)(weight_a - cfg->IIRWeightB)};
  sample->i = smooth(coeffs, &state->i, sample->i);
  sample->q = smooth(coeffs, &state->q, sample->q);
}
