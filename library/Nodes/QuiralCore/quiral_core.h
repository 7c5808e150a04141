#ifndef QUIRAL_CORE_H
#define QUIRAL_CORE_H
/*
 * The Quiral presence core: per radar frame, 18 range bins are corrected
 * against a reference bin, freed of their static part, turned into powers (or
 * into Doppler maxima over the last 32 frames) and searched for minor and
 * major detections. Plain functions over one caller-owned state record; no
 * allocation, no error reporting.
 *
 * Per frame the caller writes active_slot, presence_state and input[], then
 * calls quiral_prepare_process and quiral_process_host, then reads result[],
 * the arrays of the record and the process-wide blocks.
 */
#include <stdbool.h>
#include <stdint.h>

#include "quiral_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frame road */
void quiral_init(quiral_v2_state *state);
void quiral_prepare_process(quiral_v2_state *state);
void quiral_process_host(quiral_v2_state *state);
void quiral_process_j5(quiral_v2_state *state);
void quiral_process(void);

/* Amplitude and phase-noise correction */
void quiral_apncorr_init(quiral_v2_state *state, uint8_t count);
void quiral_apncorr_update_init_counter(quiral_v2_state *state);
void quiral_apncorr_make_reference_int(quiral_v2_state *state);
void quiral_apncorr_make_reference_float(quiral_v2_state *state);
void quiral_apncorr_sample(quiral_v2_state *state, uint8_t bin);
void quiral_apncorr_sample_int(quiral_v2_state *state, uint8_t bin);
void quiral_apncorr_sample_float(quiral_v2_state *state);
/* floor(sqrt(m)), bit by bit over 16 bits. */
uint16_t quiral_sqrt_u32(uint32_t m);

/* DC map */
void dcmap_initialize(quiral_v2_state *state);
void update_dcmap_init_counter(quiral_v2_state *state);
void process_dcmap_filter(quiral_v2_state *state, uint8_t bin);
void dcmap_init(quiral_v2_state *state, uint32_t bin);
void dcmap_update(quiral_v2_state *state, uint32_t bin);

void iq_to_power(quiral_v2_state *state);
bool bin_is_in_detzone(const quiral_v2_state *state, uint8_t bin);

/* Parameter block accessors: each field zero-extended. */
uint32_t parameters_enableNoPresenceMinorDetections(const quiral_v2_state *state);
uint32_t parameters_nskipbins_to_detzone(const quiral_v2_state *state);
uint32_t parameters_nskipbins_to_frame(const quiral_v2_state *state);
uint32_t parameters_pn_ref_bin(const quiral_v2_state *state);
uint32_t parameters_pn_corr_amp_ref(const quiral_v2_state *state);
uint32_t parameters_iterations(const quiral_v2_state *state, uint32_t sub_sweep);
uint32_t parameters_pps(const quiral_v2_state *state, uint32_t sub_sweep);
uint32_t parameters_sample_quant(const quiral_v2_state *state, uint32_t sub_sweep);
uint32_t parameters_sub_sweep_number(const quiral_v2_state *state, uint32_t sub_sweep);
uint32_t parameters_dc_estim_coeff_factor(const quiral_v2_state *state, uint32_t presence_state);
uint32_t parameters_threshold(const quiral_v2_state *state, uint32_t row, uint32_t detection_class, uint8_t bin);
uint32_t parameters_nbins_in_detzone(const quiral_v2_state *state);
uint32_t parameters_run_mode(const quiral_v2_state *state);

/* Slow-time ring */
void reset_framestorage_buffer(quiral_v2_state *state, framestorage_buffer_t *ring);
void inject_frame_into_framestorage_buffer(quiral_v2_state *state, const quiral_sample32_t *source,
                                           framestorage_buffer_t *ring);
void copy_data_from_framestoragebuffer(quiral_v2_state *state, uint8_t bin, const framestorage_buffer_t *ring,
                                       float *column);
void copy_data_from_framestoragebuffer_as_fixedpoint(quiral_v2_state *state, uint8_t bin,
                                                     const framestorage_buffer_t *ring, int32_t *column);

/* Range-Doppler */
void init_rangedoppler(quiral_v2_state *state, const framestorage_buffer_t *ring, rangedoppler_work_t *work);
void init_rangedoppler_fixedpoint(quiral_v2_state *state, const framestorage_buffer_t *ring,
                                  rangedoppler_work_t *work, uint8_t normalise);
void do_rangedoppler_processing_singlebin(quiral_v2_state *state, rangedoppler_work_t *work, uint8_t bin);
void do_rangedoppler_processing_fixedpoint_singlebin(quiral_v2_state *state, rangedoppler_work_t *work,
                                                     uint8_t bin);
void noncoherent_fft_integration_and_find_max(quiral_v2_state *state, rangedoppler_work_t *work, float out[2]);
void noncoherent_fft_integration_fixedpoint_and_find_max(quiral_v2_state *state, rangedoppler_work_t *work,
                                                         int32_t out[2]);

/* Detector */
void quiral_detector_reset(quiral_v2_state *state);
void quiral_detector_look_for_detections_in_sample(quiral_v2_state *state, uint8_t bin);
void quiral_detector_look_for_detections_in_sample_j5(quiral_v2_state *state, uint8_t bin);
void quiral_detector_get_result(quiral_v2_state *state);
bool quiral_detector_has_detections(const quiral_v2_state *state);

#ifdef __cplusplus
}
#endif

#endif
