#ifndef NODELET_STATICREMOVAL_H
#define NODELET_STATICREMOVAL_H
/*
 * Static removal: outputs each sample minus a slowly adapting background of
 * its range bin (weight StaticRemovalWeightFactor, a power of two), shifted
 * down by StaticRemovalSampleShift into the signed byte range when that is
 * non-zero. The first StaticRemovalInitFrames - 1 frames only load the
 * background and output zero. Holds state for bins 0 .. 23 only.
 */
#include "nodelet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct staticremoval_context {
  uint8_t init_frames; /* warm-up countdown */
  nodelet_iq_t background[NODELET_MAX_BINS];
} staticremoval_context_t;

void staticremoval_set_parameters(staticremoval_context_t *ctx, const rw_config_t *cfg);
void staticremoval_prepare_frame(staticremoval_context_t *ctx, const rw_config_t *cfg);
void staticremoval_process(staticremoval_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample);

#ifdef __cplusplus
}
#endif

#endif
