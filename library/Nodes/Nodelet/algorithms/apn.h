#ifndef NODELET_APN_H
#define NODELET_APN_H
/*
 * Phase and amplitude correction: every range bin is rotated by the conjugate
 * phase of the reference bin (RefBin) and scaled by the ratio of a captured
 * target magnitude to the reference bin's current magnitude. Bins below
 * RefBin use the previous frame's reference. Enable 0 passes samples through.
 */
#include "nodelet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct apn_context {
  uint16_t magnitude_target; /* captured during the first two frames */
  uint16_t magnitude;        /* of the latest reference sample */
  int16_t ref_i;
  int16_t ref_q;
  uint8_t capture_frames; /* countdown of frames that still capture the target */
} apn_context_t;

void apn_set_parameters(apn_context_t *ctx, const rw_config_t *cfg);
void apn_prepare_frame(apn_context_t *ctx, const rw_config_t *cfg);
void apn_process(apn_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample);

#ifdef __cplusplus
}
#endif

#endif
