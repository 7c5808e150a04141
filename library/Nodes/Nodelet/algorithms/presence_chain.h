#ifndef NODELET_PRESENCE_CHAIN_H
#define NODELET_PRESENCE_CHAIN_H
/*
 * The chip's presence chain as one C loop, for hosts that want the nodelets
 * without a flow: range decimation -> static removal -> IIR smoothing ->
 * detector for every decimated sample in ascending bin order, then the
 * occupancy presence logic once per frame on the detector's last sample,
 * which carries the frame's detection.
 */
#include "app_logic.h"
#include "detector.h"
#include "iir_smoothing.h"
#include "range_decimation.h"
#include "staticremoval.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct presence_chain {
  range_decimation_context_t decimation;
  staticremoval_context_t static_removal;
  iir_smoothing_context_t smoothing;
  detector_context_t detector;
  app_logic_occupancy_context_t presence;
  nodelet_sample_t decimated[NODELET_MAX_BINS]; /* the decimation stage's records, kept between frames */
  nodelet_sample_t last;                        /* the frame's result after the presence logic */
} presence_chain_t;

/* Zeroes the contexts and runs every stage's set-parameters entry; the block
 * must be complete and attached (rw_config_attach). */
void presence_chain_init(presence_chain_t *chain, const rw_config_t *cfg);

/* One radar frame: row 0 the I, row 1 the Q of cfg->RangeBins input bins
 * (2 * RangeBins values). Decimates to RangeBins / DecimFactor samples, at
 * most NODELET_MAX_BINS; returns the frame's presence output. */
uint8_t presence_chain_process_frame(presence_chain_t *chain, const rw_config_t *cfg, const int16_t *radar);

#ifdef __cplusplus
}
#endif

#endif
