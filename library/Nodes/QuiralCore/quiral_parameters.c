/* Accessors of the packed parameter block. Fields are read by value, which the
 * compiler does byte-safely for a packed record. */
#include "quiral_core.h"

#define SUB_SWEEPS (sizeof(((quiral_parameters_t *)0)->sub_sweep) / sizeof(quiral_sub_sweep_t))

uint32_t parameters_enableNoPresenceMinorDetections(const quiral_v2_state *state) {
  return state->parameters->enableNoPresenceMinorDetections;
}

uint32_t parameters_nskipbins_to_detzone(const quiral_v2_state *state) { return state->parameters->nskipbins_to_detzone; }

/* The frame always starts four bins after the chip's first bin. */
uint32_t parameters_nskipbins_to_frame(const quiral_v2_state *state) {
  (void)state;
  return 4;
}

uint32_t parameters_pn_ref_bin(const quiral_v2_state *state) { return state->parameters->pn_ref_bin; }

uint32_t parameters_pn_corr_amp_ref(const quiral_v2_state *state) { return state->parameters->pn_corr_amp_ref; }

/* Sub-sweep settings; an index past the two sub-sweeps reads 0. */
uint32_t parameters_iterations(const quiral_v2_state *state, uint32_t sub_sweep) {
  return sub_sweep < SUB_SWEEPS ? state->parameters->sub_sweep[sub_sweep].iterations : 0;
}

uint32_t parameters_pps(const quiral_v2_state *state, uint32_t sub_sweep) {
  return sub_sweep < SUB_SWEEPS ? state->parameters->sub_sweep[sub_sweep].pps : 0;
}

uint32_t parameters_sample_quant(const quiral_v2_state *state, uint32_t sub_sweep) {
  return sub_sweep < SUB_SWEEPS ? state->parameters->sub_sweep[sub_sweep].sample_quant : 0;
}

uint32_t parameters_sub_sweep_number(const quiral_v2_state *state, uint32_t sub_sweep) {
  return sub_sweep < SUB_SWEEPS ? state->parameters->sub_sweep[sub_sweep].sub_sweep_number : 0;
}

uint32_t parameters_dc_estim_coeff_factor(const quiral_v2_state *state, uint32_t presence_state) {
  return presence_state < QUIRAL_NUM_STATES ? state->parameters->dc_estim_coeff_factor[presence_state] : 0;
}

/* Rows 2..4 are presence states; bins count from the first bin of the zone.
 * A cell outside the table reads as the highest threshold. */
uint32_t parameters_threshold(const quiral_v2_state *state, uint32_t row, uint32_t detection_class, uint8_t bin) {
  const uint8_t cell = (uint8_t)(bin - state->parameters->nskipbins_to_detzone);
  if (row < 2 || row - 2 >= QUIRAL_NUM_THRESHOLD_ROWS || detection_class >= QUIRAL_NUM_CLASSES ||
      cell >= QUIRAL_NUM_BINS) {
    return UINT16_MAX;
  }
  return state->parameters->threshold[row - 2][detection_class][cell];
}

uint32_t parameters_nbins_in_detzone(const quiral_v2_state *state) { return state->parameters->nbins_in_detzone; }

uint32_t parameters_run_mode(const quiral_v2_state *state) { return state->parameters->run_mode; }
