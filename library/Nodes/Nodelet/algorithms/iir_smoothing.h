#ifndef NODELET_IIR_SMOOTHING_H
#define NODELET_IIR_SMOOTHING_H
/*
 * IIR smoothing per range bin: state = (state * (A - B) + 2 * sample * B) / A
 * with A = IIRWeightA (a power of two) and B = IIRWeightB (0 .. A); the gain
 * is 2. The first IIRInitFilter - 1 frames only load the state and output
 * zero. Holds state for bins 0 .. 23 only.
 */
#include "nodelet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct iir_smoothing_context {
  uint8_t init_frames; /* warm-up countdown */
  nodelet_iq_t smoothed[NODELET_MAX_BINS];
} iir_smoothing_context_t;

void iir_smoothing_set_parameters(iir_smoothing_context_t *ctx, const rw_config_t *cfg);
void iir_smoothing_prepare_frame(iir_smoothing_context_t *ctx, const rw_config_t *cfg);
void iir_smoothing_process(iir_smoothing_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample);

#ifdef __cplusplus
}
#endif

#endif
