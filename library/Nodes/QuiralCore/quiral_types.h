#ifndef QUIRAL_TYPES_H
#define QUIRAL_TYPES_H
/*
 * Records of the Quiral presence core: the caller-owned state record with its
 * slow-time ring and range-Doppler work area, and the packed parameter block.
 * Field order is part of the interface: the detector node fills these records
 * directly.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUIRAL_NUM_BINS 18
#define QUIRAL_NUM_FRAMES 32
#define QUIRAL_FFT_LENGTH 64
#define QUIRAL_NUM_CLASSES 2
#define QUIRAL_NUM_STATES 5
#define QUIRAL_NUM_SLOTS 2
#define QUIRAL_NUM_THRESHOLD_ROWS 3
#define QUIRAL_DEBUG_SIZE 504

/* Detection classes. */
#define QUIRAL_CLASS_MINOR 0
#define QUIRAL_CLASS_MAJOR 1

typedef struct quiral_sample {
  int16_t i;
  int16_t q;
} quiral_sample_t;

/* Where an array of these holds a power, i holds it as uint32 and q is unused. */
typedef struct quiral_sample32 {
  int32_t i;
  int32_t q;
} quiral_sample32_t;

typedef struct __attribute__((packed)) quiral_detection {
  uint8_t detected;
  uint8_t bin; /* 0-based */
  uint32_t power;
} quiral_detection_t;

typedef struct __attribute__((packed)) quiral_sub_sweep {
  uint8_t iterations;
  uint16_t pps;
  uint8_t sample_quant;
  uint8_t sub_sweep_number;
} quiral_sub_sweep_t;

/* Byte-packed as the chip holds it: multi-byte fields lie at odd addresses,
 * so read them through the accessors or by value, never through a pointer. */
typedef struct __attribute__((packed)) quiral_parameters {
  uint8_t rangedoppler_fixedpoint;          /* 1 = q31 range-Doppler, 0 = float */
  uint8_t enableNoPresenceMinorDetections;  /* 1 = search minor detections in state 2 */
  uint8_t rangedoppler_wait_for_full_buffer; /* 1 = range-Doppler only on a full ring */
  uint8_t float_correction[QUIRAL_NUM_SLOTS]; /* per slot: 1 = float correction path */
  uint8_t nskipbins_to_detzone;
  uint8_t pn_ref_bin;
  uint16_t pn_corr_amp_ref;
  quiral_sub_sweep_t sub_sweep[2];
  uint8_t dc_estim_coeff_factor[QUIRAL_NUM_STATES]; /* exponent k of 2^-k per presence state */
  uint16_t threshold[QUIRAL_NUM_THRESHOLD_ROWS][QUIRAL_NUM_CLASSES][QUIRAL_NUM_BINS]; /* states 2, 3, 4 */
  uint8_t nbins_in_detzone;
  uint8_t run_mode;
} quiral_parameters_t;

typedef struct framestorage_buffer {
  uint16_t bins;
  uint16_t frames; /* read as int16: 0 or less holds no rows */
  quiral_sample_t data[QUIRAL_NUM_FRAMES][QUIRAL_NUM_BINS];
  uint16_t write_index;
  uint8_t full;
} framestorage_buffer_t;

typedef struct rangedoppler_work {
  union {
    float f[2 * QUIRAL_NUM_FRAMES];
    int32_t q31[2 * QUIRAL_NUM_FRAMES];
  } column; /* one bin's slow-time samples, oldest first, interleaved */
  union {
    float f[2 * QUIRAL_FFT_LENGTH];
    int32_t q31[2 * QUIRAL_FFT_LENGTH];
  } fft; /* transformed in place; the first FFT-length entries then hold magnitudes */
  union {
    float f[QUIRAL_NUM_FRAMES];
    int32_t q31[QUIRAL_NUM_FRAMES];
  } window;
  uint32_t reserved;
  uint16_t frames;
  uint16_t fft_length;
  uint32_t power_multiplier;
  union {
    float f;
    int32_t q31;
  } window_coefficient;
  uint32_t bin_scaling[QUIRAL_NUM_BINS];
  /* Inclusive bins of the folded spectrum, compared as int16. */
  uint16_t window1_start;
  uint16_t window2_start;
  uint16_t window1_end;
  uint16_t window2_end;
  uint8_t normalise; /* fixed path: scale magnitudes up while the ring fills */
} rangedoppler_work_t;

typedef struct quiral_v2_state {
  uint32_t active_slot;
  uint32_t last_slot;
  uint32_t presence_state;
  quiral_sample32_t sample; /* after the power step, i holds the power as uint32 */
  float learned_amplitude;
  double ref_power;
  uint16_t ref_magnitude;
  quiral_sample32_t ref_sample;
  uint8_t apn_counter;
  uint16_t frame_counter;
  quiral_sample32_t dcmap[QUIRAL_NUM_BINS];
  uint8_t dcmap_counter;
  quiral_sample32_t pre_dc_sample;
  quiral_detection_t result[QUIRAL_NUM_CLASSES];
  uint8_t search_state[QUIRAL_NUM_CLASSES]; /* 0 below threshold, 1 rising, 2 peak passed */
  quiral_detection_t prev_result[QUIRAL_NUM_CLASSES];
  quiral_parameters_t *parameters;
  quiral_sample_t input[QUIRAL_NUM_BINS];
  framestorage_buffer_t framestorage;
  rangedoppler_work_t rangedoppler;
  uint32_t detector_type[QUIRAL_NUM_SLOTS]; /* 1 = power only, else range-Doppler capable */
  quiral_sample_t corrected[QUIRAL_NUM_BINS];
  quiral_sample32_t baseband[QUIRAL_NUM_BINS];
  quiral_sample32_t power[QUIRAL_NUM_BINS];
  quiral_sample32_t power2[QUIRAL_NUM_BINS];
  float rangedoppler_map[QUIRAL_NUM_BINS][QUIRAL_FFT_LENGTH];
} quiral_v2_state;

#define QUIRAL_DETECTOR_TYPE_POWER_ONLY 1u

/* Process-wide blocks, shared by every state record. */
extern quiral_sample32_t QUIRAL_baseband_data[QUIRAL_NUM_BINS];
extern uint32_t QUIRAL_power_data[2 * QUIRAL_NUM_BINS];
extern uint8_t rangedoppler_active;
extern uint8_t QUIRAL_Debug[QUIRAL_DEBUG_SIZE];

#ifdef __cplusplus
}
#endif

#endif
