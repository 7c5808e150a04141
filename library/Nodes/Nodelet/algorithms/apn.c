/*
 * Rotates and scales samples against a reference bin. The prepare step runs once per frame and
 * counts down the capture period; the process step refreshes the reference when its bin arrives,
 * then corrects each sample with it. The context keeps reference and target between frames.
 */
#include "apn.h"

#include "fixed_point.h"

enum { APN_CAPTURE_FRAMES = 3 };

/* The largest 16-bit value whose square does not exceed e, bit by bit. */
static uint16_t magnitude_of(int16_t i, int16_t q) {
  const uint32_t energy = iq_power(i, q);
  uint32_t root = 0;
  for (uint32_t bit = 0x8000; bit != 0; bit >>= 1) {
    const uint32_t trial = root | bit;
    if (trial * trial <= energy) {
      root = trial;
    }
  }
  return (uint16_t)root;
}

void apn_set_parameters(apn_context_t *ctx, const rw_config_t *cfg) {
  if (cfg->Enable) {
    ctx->capture_frames = APN_CAPTURE_FRAMES;
  }
}

void apn_prepare_frame(apn_context_t *ctx, const rw_config_t *cfg) {
  /* Counts before the samples arrive: 3 becomes 2, then 1, then 0, so two frames capture. */
  if (cfg->Enable && ctx->capture_frames > 0) {
    --ctx->capture_frames;
  }
}

void apn_process(apn_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample) {
  if (!cfg->Enable) {
    return;
  }
  const int32_t i = sample->i;
  const int32_t q = sample->q;
  int32_t m = ctx->magnitude;
  if (sample->range_bin == cfg->RefBin) {
    m = magnitude_of(sample->i, sample->q);
    ctx->ref_i = sample->i;
    ctx->ref_q = sample->q;
    ctx->magnitude = (uint16_t)m;
    if (ctx->capture_frames) {
      ctx->magnitude_target = (uint16_t)m;
    }
  }
  if (m == 0) {
    return;
  }
  const int32_t target = ctx->magnitude_target;
  /* Each product fits; their sum reaches 2^31 only for full-scale inputs. */
  const int32_t in_phase = wrap_add_i32(i * ctx->ref_i, q * ctx->ref_q);
  const int32_t quadrature = wrap_sub_i32(q * ctx->ref_i, i * ctx->ref_q);
  /* A reference of (3, 4) has m = 5; with target 10 it becomes (25 / 5 * 10 / 5, 0) = (10, 0). */
  sample->i = (int16_t)(wrap_mul_i32(in_phase / m, target) / m);
  sample->q = (int16_t)(wrap_mul_i32(quadrature / m, target) / m);
}
