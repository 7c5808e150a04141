#ifndef NODELET_RANGE_DECIMATION_H
#define NODELET_RANGE_DECIMATION_H
/*
 * Range decimation by DecimFactor, accumulated over several process calls:
 * the driver passes every contributing input bin in range_bin (and the
 * filter tap in detection_bin), then sets range_bin to the output bin.
 *   range_decimation: the mean of each group of DecimFactor bins (taps
 *     0 .. DecimFactor-1 over input bins g*DecimFactor + tap);
 *   range_decimation_occupancy: the centred 11-tap filter DecimFilter at
 *     every DecimFactor-th bin, divided by NormFactor (taps 0 .. 10 over
 *     input bins g*DecimFactor + tap - 5).
 * Input bins below 0, from 128 up and from RangeBins up are not passed.
 * DecimFactor and NormFactor are divisors and must not be 0.
 */
#include "nodelet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct range_decimation_context {
  int32_t acc_i;
  int32_t acc_q;
} range_decimation_context_t;

typedef struct range_decimation_occupancy_context {
  int32_t acc_i;
  int32_t acc_q;
} range_decimation_occupancy_context_t;

void range_decimation_set_parameters(range_decimation_context_t *ctx, const rw_config_t *cfg);
void range_decimation_prepare_frame(range_decimation_context_t *ctx, const rw_config_t *cfg);
void range_decimation_process(range_decimation_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample);

void range_decimation_occupancy_set_parameters(range_decimation_occupancy_context_t *ctx, const rw_config_t *cfg);
void range_decimation_occupancy_prepare_frame(range_decimation_occupancy_context_t *ctx, const rw_config_t *cfg);
void range_decimation_occupancy_process(range_decimation_occupancy_context_t *ctx, const rw_config_t *cfg,
                                        nodelet_sample_t *sample);

#ifdef __cplusplus
}
#endif

#endif
