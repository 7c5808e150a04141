/*
 * Subtracts a per-bin background that follows the input slowly, with state kept across frames; the
 * prepare call must run once per frame to advance the warm-up.
 */
#include "staticremoval.h"

#include "fixed_point.h"
#include "warm_up.h"

/* Shifts beyond 15 give the same 0 or -1 as 15 for a 16-bit value. */
enum { MAX_SAMPLE_SHIFT = 15 };

static int16_t remove_static(int16_t *background, int16_t sample, uint8_t weight, uint8_t shift) {
  /* Taken before the background absorbs this sample; the subtraction wraps at 16 bits. */
  const int16_t difference = (int16_t)(uint16_t)((uint16_t)sample - (uint16_t)*background);
  int16_t output = difference;
  if (shift) {
    /* With shift 2, a difference of 80 gives 20, while 600 gives 150 and is limited to 127. */
    output = clamp_i16_to_i8((int16_t)(difference >> (shift > MAX_SAMPLE_SHIFT ? MAX_SAMPLE_SHIFT : shift)), INT8_MIN,
                             INT8_MAX);
  }
  /* Weight 8, background 100 and sample 180 give 880, then 884 / 8 = 110 as the new background. */
  const int32_t sum = *background * (int32_t)(uint8_t)(weight - 1) + sample;
  *background = clamp_i32_to_i16(round_away(sum, weight >> 1) / weight);
  return output;
}

void staticremoval_set_parameters(staticremoval_context_t *ctx, const rw_config_t *cfg) {
  ctx->init_frames = cfg->StaticRemovalInitFrames;
}

void staticremoval_prepare_frame(staticremoval_context_t *ctx, const rw_config_t *cfg) {
  (void)cfg;
  warm_up_count_frame(&ctx->init_frames);
}

void staticremoval_process(staticremoval_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample) {
  nodelet_iq_t *background = &ctx->background[sample->range_bin];
  if (warm_up_take(ctx->init_frames, background, sample)) {
    return;
  }
  const uint8_t weight = cfg->StaticRemovalWeightFactor;
  const uint8_t shift = cfg->StaticRemovalSampleShift;
  sample->i = remove_static(&background->i, sample->i, weight, shift);
  sample->q = remove_static(&background->q, sample->q, weight, shift);
}
