#include "range_decimation.h"

#include "fixed_point.h"

void range_decimation_set_parameters(range_decimation_context_t *ctx, const rw_config_t *cfg) {
  (void)ctx;
  (void)cfg;
}

void range_decimation_prepare_frame(range_decimation_context_t *ctx, const rw_config_t *cfg) {
  (void)ctx;
  (void)cfg;
}

/* Restarts the sum at the group's first bin; every call leaves the running
 * mean, so the group's last call leaves the group's mean. */
static int16_t boxcar_step(int32_t *acc, int16_t value, int restart, uint8_t factor) {
  if (restart) {
    *acc = 0;
  }
  *acc = wrap_add_i32(*acc, value);
  return (int16_t)(*acc / factor);
}

void range_decimation_process(range_decimation_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample) {
  const uint8_t factor = cfg->DecimFactor;
  const int restart = sample->range_bin % factor == 0;
  sample->i = boxcar_step(&ctx->acc_i, sample->i, restart, factor);
  sample->q = boxcar_step(&ctx->acc_q, sample->q, restart, factor);
}

void range_decimation_occupancy_set_parameters(range_decimation_occupancy_context_t *ctx, const rw_config_t *cfg) {
  (void)ctx;
  (void)cfg;
}

void range_decimation_occupancy_prepare_frame(range_decimation_occupancy_context_t *ctx, const rw_config_t *cfg) {
  (void)ctx;
  (void)cfg;
}

enum { DECIM_FILTER_LAST_TAP = 10 };

void range_decimation_occupancy_process(range_decimation_occupancy_context_t *ctx, const rw_config_t *cfg,
                                        nodelet_sample_t *sample) {
  const uint8_t tap = sample->detection_bin;
  const uint8_t bin = sample->range_bin;
  const int32_t coefficient = cfg->decim_filter[tap];
  /* The first output bins miss their first taps (below bin 0), the last
   * output bins their last taps (beyond the frame). */
  const int restart = tap == 0 || bin == 0;
  const int last = tap == DECIM_FILTER_LAST_TAP || bin == (int)cfg->RangeBins - 1;
  const int32_t term_i = coefficient * sample->i;
  const int32_t term_q = coefficient * sample->q;
  ctx->acc_i = restart ? term_i : wrap_add_i32(ctx->acc_i, term_i);
  ctx->acc_q = restart ? term_q : wrap_add_i32(ctx->acc_q, term_q);
  if (last) {
    sample->i = (int16_t)(ctx->acc_i / cfg->NormFactor);
    sample->q = (int16_t)(ctx->acc_q / cfg->NormFactor);
  }
}
