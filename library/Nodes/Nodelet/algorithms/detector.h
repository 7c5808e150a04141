#ifndef NODELET_DETECTOR_H
#define NODELET_DETECTOR_H
/*
 * Detectors: at most one detection per frame. Both replace i and q by the
 * power I*I+Q*Q, test it against the bin's detector_thresholds entry (bins
 * 0 .. 23), and once a detection is found repeat it in every later sample of
 * the frame (detection_bin, detection_power, detection = 1).
 *   detector: the first local power maximum above threshold within
 *     [FirstRangeBin, LastRangeBin]; a non-zero StaticRemovalSampleShift
 *     keeps only the low 16 bits of the power.
 *   detector_occupancy: the bin at which DetectorOccupancyM of the last
 *     DetectorOccupancyN threshold tests (from FirstRangeBin on) succeeded;
 *     N must be 1 .. 15.
 */
#include "nodelet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct detector_context {
  uint32_t state; /* 0 searching, 1 climbing a candidate peak, 2 detected */
  uint32_t peak_power;
  uint8_t peak_bin;
} detector_context_t;

#define DETECTOR_OCCUPANCY_WINDOW 15

typedef struct detector_occupancy_context {
  uint8_t window_index;
  uint8_t window[DETECTOR_OCCUPANCY_WINDOW]; /* 1 = above threshold */
  uint32_t detected_power;
  uint8_t detected;
  uint8_t detected_bin;
} detector_occupancy_context_t;

void detector_set_parameters(detector_context_t *ctx, const rw_config_t *cfg);
void detector_prepare_frame(detector_context_t *ctx, const rw_config_t *cfg);
void detector_process(detector_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample);

void detector_occupancy_set_parameters(detector_occupancy_context_t *ctx, const rw_config_t *cfg);
void detector_occupancy_prepare_frame(detector_occupancy_context_t *ctx, const rw_config_t *cfg);
void detector_occupancy_process(detector_occupancy_context_t *ctx, const rw_config_t *cfg,
                                nodelet_sample_t *sample);

#ifdef __cplusplus
}
#endif

#endif
