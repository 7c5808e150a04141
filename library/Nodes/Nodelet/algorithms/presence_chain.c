/*
 * Drives the stages over one radar frame, finishing a bin completely before starting the next.
 * Filter histories live in the chain structure, so the same chain must be passed for consecutive
 * frames, after one initialisation. The detector's latched result reaches the presence logic
 * through the last record.
 */
#include "presence_chain.h"

#include <string.h>

/* Input bins from 128 up are outside what the chip's decimation addresses. */
enum { DECIMATION_INPUT_LIMIT = 128 };

void presence_chain_init(presence_chain_t *chain, const rw_config_t *cfg) {
  memset(chain, 0, sizeof *chain);
  range_decimation_set_parameters(&chain->decimation, cfg);
  staticremoval_set_parameters(&chain->static_removal, cfg);
  iir_smoothing_set_parameters(&chain->smoothing, cfg);
  detector_set_parameters(&chain->detector, cfg);
  app_logic_occupancy_set_parameters(&chain->presence, cfg);
}

static void decimate(presence_chain_t *chain, const rw_config_t *cfg, const int16_t *radar, nodelet_sample_t *record,
                     uint8_t output_bin) {
  const uint8_t factor = cfg->DecimFactor;
  /* The tap number borrows detection_bin during accumulation, so the record's own value is put
     back afterwards. */
  const uint8_t kept_tap = record->detection_bin;
  for (uint8_t tap = 0; tap < factor; ++tap) {
    const uint8_t bin = (uint8_t)(factor * output_bin + tap);
    if (bin >= DECIMATION_INPUT_LIMIT || bin >= cfg->RangeBins) {
      continue;
    }
    record->i = radar[bin];
    record->q = radar[cfg->RangeBins + bin];
    record->range_bin = bin;
    record->detection_bin = tap;
    range_decimation_process(&chain->decimation, cfg, record);
  }
  record->detection_bin = kept_tap;
  record->range_bin = output_bin;
}

uint8_t presence_chain_process_frame(presence_chain_t *chain, const rw_config_t *cfg, const int16_t *radar) {
  /* As in a flow: a factor of 0 divides nothing, and then no bin is decimated. */
  unsigned samples = cfg->DecimFactor ? cfg->RangeBins / cfg->DecimFactor : cfg->RangeBins;
  /* The later stages hold state for 24 bins: 60 bins by 3 give 20 samples, but 100 by 3 give 33
     and are cut to 24. */
  if (samples > NODELET_MAX_BINS) {
    samples = NODELET_MAX_BINS;
  }
  range_decimation_prepare_frame(&chain->decimation, cfg);
  staticremoval_prepare_frame(&chain->static_removal, cfg);
  iir_smoothing_prepare_frame(&chain->smoothing, cfg);
  detector_prepare_frame(&chain->detector, cfg);
  for (unsigned bin = 0; bin < samples; ++bin) {
    decimate(chain, cfg, radar, &chain->decimated[bin], (uint8_t)bin);
    /* Work on a copy, so that the later stages do not overwrite the kept decimation record. */
    nodelet_sample_t sample = chain->decimated[bin];
    staticremoval_process(&chain->static_removal, cfg, &sample);
    iir_smoothing_process(&chain->smoothing, cfg, &sample);
    detector_process(&chain->detector, cfg, &sample);
    chain->last = sample;
  }
  /* Runs after the bin loop because the detection is settled only at the last sample. */
  app_logic_occupancy_prepare_frame(&chain->presence, cfg);
  app_logic_occupancy_process(&chain->presence, cfg, &chain->last);
  return chain->last.detection;
}
