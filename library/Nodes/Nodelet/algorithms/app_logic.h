#ifndef NODELET_APP_LOGIC_H
#define NODELET_APP_LOGIC_H
/*
 * Presence logic with hysteresis over the detector's output, one history
 * step per process call. The two-entry M and N arrays hold entry 0 for the
 * absent state (enter after M[0] of the last N[0]) and entry 1 for the
 * present state (leave after M[1] of the last N[1]); an N outside 1 .. the
 * history length counts nothing. The presence goes to detection.
 *   app_logic: a history of detection_bin over 32 calls; a target first seen
 *     in the far zone (not FirstRangeBin, not below AppLogicNearBin and
 *     LastRangeBin) must come AppLogicApproachBins closer first.
 *   app_logic_occupancy: hit flags over 12 calls, a hit being a detection in
 *     [FirstRangeBin, LastRangeBin + AppLogicOccupancyRangeMargin]; writes
 *     only detection, which is 1 while present and in [First, Last].
 */
#include "nodelet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define APP_LOGIC_HISTORY 32
#define APP_LOGIC_OCCUPANCY_HISTORY 12

typedef struct app_logic_context {
  uint8_t presence;
  uint8_t history[APP_LOGIC_HISTORY]; /* detection_bin of the last calls, oldest first */
  int8_t approach_bin; /* first far-zone detection while absent, 0 = none */
} app_logic_context_t;

typedef struct app_logic_occupancy_context {
  uint8_t history[APP_LOGIC_OCCUPANCY_HISTORY]; /* hit flags, oldest first */
  uint8_t presence;
} app_logic_occupancy_context_t;

void app_logic_set_parameters(app_logic_context_t *ctx, const rw_config_t *cfg);
void app_logic_prepare_frame(app_logic_context_t *ctx, const rw_config_t *cfg);
void app_logic_process(app_logic_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample);

void app_logic_occupancy_set_parameters(app_logic_occupancy_context_t *ctx, const rw_config_t *cfg);
void app_logic_occupancy_prepare_frame(app_logic_occupancy_context_t *ctx, const rw_config_t *cfg);
void app_logic_occupancy_process(app_logic_occupancy_context_t *ctx, const rw_config_t *cfg,
                                 nodelet_sample_t *sample);

#ifdef __cplusplus
}
#endif

#endif
