/* The per-frame roads of the core and its process-wide blocks. */
#include <string.h>

#include "Nodes/Nodelet/algorithms/fixed_point.h"
#include "quiral_core.h"
#include "quiral_slot.h"

/* These blocks are shared by all states in the process, and the range-Doppler road writes and
   rereads them within a frame, so the frames of two states must not overlap. */
quiral_sample32_t QUIRAL_baseband_data[QUIRAL_NUM_BINS];
/* The first half holds the power of the first Doppler window by bin, the second half that of the
   second window, at QUIRAL_NUM_BINS + bin. */
uint32_t QUIRAL_power_data[2 * QUIRAL_NUM_BINS];
/* Set by the range-Doppler road, read by quiral_process_host after the road returns, and cleared
   there at the end of the frame. */
uint8_t rangedoppler_active;
uint8_t QUIRAL_Debug[QUIRAL_DEBUG_SIZE];

/* Frames over which the amplitude reference is learned after init. */
#define APN_INIT_FRAMES 3

void quiral_process(void) {}

/* The caller must have set state->parameters before this call, as it is read here. */
void quiral_init(quiral_v2_state *state) {
  state->active_slot = 1;
  state->last_slot = 1;
  state->frame_counter = 0;
  dcmap_initialize(state);
  quiral_apncorr_init(state, APN_INIT_FRAMES);
  state->framestorage.bins = QUIRAL_NUM_BINS;
  state->framestorage.frames = QUIRAL_NUM_FRAMES;
  reset_framestorage_buffer(state, &state->framestorage);
  /* Only one of the two variants is set up. doppler_maxima reads the same flag in every frame, so
     it must not change without another init. */
  if (state->parameters->rangedoppler_fixedpoint) {
    init_rangedoppler_fixedpoint(state, &state->framestorage, &state->rangedoppler, 0);
  } else {
    init_rangedoppler(state, &state->framestorage, &state->rangedoppler);
  }
}

void quiral_prepare_process(quiral_v2_state *state) {
  quiral_apncorr_update_init_counter(state);
  update_dcmap_init_counter(state);
  /* A reference bin outside the frame gives a zero reference: nothing is corrected. */
  const uint32_t ref_bin = parameters_pn_ref_bin(state);
  const quiral_sample_t ref = ref_bin < QUIRAL_NUM_BINS ? state->input[ref_bin] : (quiral_sample_t){0, 0};
  /* Both references are made after the reference bin has been put in state->sample. That field is
     scratch space: correct_bin overwrites it for each bin. */
  state->sample.i = ref.i;
  state->sample.q = ref.q;
  quiral_apncorr_make_reference_int(state);
  quiral_apncorr_make_reference_float(state);
}

/* Replaces sample.i by i * i + q * q, so 3 and 4 give 25, and leaves sample.q alone. A sum of
   2^31, from i = q = 32768, sits there as a negative number, and callers cast it to uint32_t to
   get the power back. */
void iq_to_power(quiral_v2_state *state) {
  const int32_t i = state->sample.i;
  const int32_t q = state->sample.q;
  state->sample.i = wrap_add_i32(wrap_mul_i32(i, i), wrap_mul_i32(q, q));
}

/* The end is exclusive: 5 skipped bins and a zone of 10 give bins 5 to 14, counted from 0. */
bool bin_is_in_detzone(const quiral_v2_state *state, uint8_t bin) {
  const uint32_t first = parameters_nskipbins_to_detzone(state);
  return bin >= first && bin < first + parameters_nbins_in_detzone(state);
}

/* Correction and DC removal of one input bin; leaves the sample in the record.
 * The chip's own road always takes the integer correction. */
static void correct_bin(quiral_v2_state *state, uint8_t bin, bool integer_correction) {
  state->sample.i = state->input[bin].i;
  state->sample.q = state->input[bin].q;
  if (integer_correction) {
    quiral_apncorr_sample_int(state, bin);
  } else {
    quiral_apncorr_sample(state, bin);
  }
  /* Keeps the corrected sample as it was before the DC filter, which works on state->sample in
     place. */
  state->pre_dc_sample = state->sample;
  process_dcmap_filter(state, bin);
  state->baseband[bin] = state->sample;
}

/* Nothing is searched in presence state 0 or outside the zone. The power goes through sample.i
   because the detector takes its input from the state's sample. */
static void detect_in_bin(quiral_v2_state *state, uint8_t bin, uint32_t power) {
  if (state->presence_state != 0 && bin_is_in_detzone(state, bin)) {
    state->sample.i = (int32_t)power;
    quiral_detector_look_for_detections_in_sample(state, bin);
  }
}

static void power_only_road(quiral_v2_state *state) {
  for (uint8_t bin = 0; bin < QUIRAL_NUM_BINS; ++bin) {
    correct_bin(state, bin, false);
    iq_to_power(state);
    state->power[bin].i = state->sample.i;
    /* This road has no Doppler windows, so both power arrays get the same value. */
    state->power2[bin].i = state->sample.i;
    detect_in_bin(state, bin, (uint32_t)state->sample.i);
  }
}

/* Magnitudes are never negative, so only a window without bins gives -1: it
 * is stored as no power rather than as the largest one. */
static uint32_t float_power(float max) {
  /* 4294967296 is 2^32, the first value that no longer fits; converting it to uint32_t would be
     undefined in C, so it is held at the maximum. */
  return max < 0.0f ? 0u : max >= 4294967296.0f ? UINT32_MAX : (uint32_t)max;
}

static uint32_t fixed_power(int32_t max) { return max < 0 ? 0u : (uint32_t)max; }

/* Copies the stored history of one bin into the work column, transforms it and takes the largest
   value of each of the two windows. Each call builds on what the one before left in work, so their
   order is fixed. */
static void doppler_maxima(quiral_v2_state *state, uint8_t bin, uint32_t *first, uint32_t *second) {
  rangedoppler_work_t *work = &state->rangedoppler;
  if (state->parameters->rangedoppler_fixedpoint) {
    int32_t max[2];
    copy_data_from_framestoragebuffer_as_fixedpoint(state, bin, &state->framestorage, work->column.q31);
    do_rangedoppler_processing_fixedpoint_singlebin(state, work, bin);
    noncoherent_fft_integration_fixedpoint_and_find_max(state, work, max);
    *first = fixed_power(max[0]);
    *second = fixed_power(max[1]);
  } else {
    float max[2];
    copy_data_from_framestoragebuffer(state, bin, &state->framestorage, work->column.f);
    do_rangedoppler_processing_singlebin(state, work, bin);
    noncoherent_fft_integration_and_find_max(state, work, max);
    *first = float_power(max[0]);
    *second = float_power(max[1]);
  }
}

static void detect_over_zone(quiral_v2_state *state, const uint32_t *powers) {
  /* Runs on to the last bin of the frame; detect_in_bin drops those past the end of the zone. */
  for (uint32_t bin = parameters_nskipbins_to_detzone(state); bin < QUIRAL_NUM_BINS; ++bin) {
    detect_in_bin(state, (uint8_t)bin, powers[bin]);
  }
}

static void rangedoppler_road(quiral_v2_state *state) {
  framestorage_buffer_t *ring = &state->framestorage;
  if (state->dcmap_counter != 0 && (state->presence_state == 3 || state->presence_state == 4)) {
    /* The ring is emptied before this frame is injected, so the new history begins with the
       current frame. */
    reset_framestorage_buffer(state, ring);
  }
  /* All bins are corrected, including those outside the zone, because the ring takes in a whole
     frame. */
  for (uint8_t bin = 0; bin < QUIRAL_NUM_BINS; ++bin) {
    correct_bin(state, bin, false);
    QUIRAL_baseband_data[bin] = state->sample;
  }
  inject_frame_into_framestorage_buffer(state, QUIRAL_baseband_data, ring);
  rangedoppler_active =
      state->active_slot == 1 && (ring->full || !state->parameters->rangedoppler_wait_for_full_buffer);

  for (uint32_t bin = parameters_nskipbins_to_detzone(state); bin < QUIRAL_NUM_BINS; ++bin) {
    uint32_t secondary;
    if (rangedoppler_active) {
      /* With the Doppler road active each bin gets two powers; otherwise the plain power of this
         frame serves for both. */
      doppler_maxima(state, (uint8_t)bin, &QUIRAL_power_data[bin], &QUIRAL_power_data[QUIRAL_NUM_BINS + bin]);
      secondary = QUIRAL_power_data[QUIRAL_NUM_BINS + bin];
    } else {
      state->sample = QUIRAL_baseband_data[bin];
      iq_to_power(state);
      uint32_t power = (uint32_t)state->sample.i;
      if (state->presence_state >= 2) {
        power *= state->rangedoppler.power_multiplier; /* wraps at 32 bits */
      }
      QUIRAL_power_data[bin] = power;
      secondary = power;
    }
    state->power[bin].i = (int32_t)QUIRAL_power_data[bin];
    state->power2[bin].i = (int32_t)secondary;
  }
  detect_over_zone(state, QUIRAL_power_data);

  /* Minor detections come from the first Doppler window, major ones from the second. */
  if (rangedoppler_active) {
    /* The result of the first pass has to be copied out before the reset and the second pass,
       which write to the same fields. The minor entry is put back last, over the one from the
       second window. */
    quiral_detector_get_result(state);
    const quiral_detection_t minor = state->result[QUIRAL_CLASS_MINOR];
    quiral_detector_reset(state);
    detect_over_zone(state, &QUIRAL_power_data[QUIRAL_NUM_BINS]);
    quiral_detector_get_result(state);
    state->result[QUIRAL_CLASS_MINOR] = minor;
  }

  /* While the ring fills after a reset, a frame without any detection keeps
   * the last major detection, so presence is not dropped for lack of history. */
  const bool detected = rangedoppler_active ? quiral_detector_has_detections(state)
                                            : (state->search_state[QUIRAL_CLASS_MINOR] != 0 ||
                                               state->search_state[QUIRAL_CLASS_MAJOR] != 0);
  if (state->active_slot == 1 && !ring->full && state->presence_state >= 2 && !detected) {
    quiral_detection_t *major = &state->result[QUIRAL_CLASS_MAJOR];
    major->detected = 1;
    /* prev_result is renewed from result after each host frame, so a detection held here is
       carried on to the next frame too, for as long as the ring is not full. */
    major->bin = state->prev_result[QUIRAL_CLASS_MAJOR].bin;
    major->power = state->prev_result[QUIRAL_CLASS_MAJOR].power;
    state->search_state[QUIRAL_CLASS_MAJOR] = 2; /* peak passed: nothing more to search */
  }
}

void quiral_process_host(quiral_v2_state *state) {
  quiral_detector_reset(state);
  for (uint32_t c = 0; c < QUIRAL_NUM_CLASSES; ++c) {
    state->result[c].bin = state->prev_result[c].bin;
  }
  if (state->detector_type[quiral_bounded_slot(state->active_slot)] == QUIRAL_DETECTOR_TYPE_POWER_ONLY) {
    power_only_road(state);
  } else {
    rangedoppler_road(state);
  }
  /* An active Doppler road has already collected and merged its two passes; collecting again would
     work from the second pass alone and could replace the minor result. */
  if (!rangedoppler_active) {
    quiral_detector_get_result(state);
  }
  /* Copied last, so that the next frame finds the final result, including a held detection, when
     it takes over the bins. */
  memcpy(state->prev_result, state->result, sizeof state->result);
  rangedoppler_active = 0;
}

/* Corrects, converts and searches each bin in a single pass, without the ring or Doppler
   processing. It does not touch the power arrays or prev_result, and it advances the frame
   counter, which quiral_process_host leaves alone. */
void quiral_process_j5(quiral_v2_state *state) {
  ++state->frame_counter;
  quiral_detector_reset(state);
  for (uint8_t bin = 0; bin < QUIRAL_NUM_BINS; ++bin) {
    correct_bin(state, bin, true);
    iq_to_power(state);
    if (state->presence_state != 0 && bin_is_in_detzone(state, bin)) {
      /* The detector reads the power that iq_to_power has just left in sample.i, so this call must
         come before the next bin is loaded. */
      quiral_detector_look_for_detections_in_sample_j5(state, bin);
    }
  }
  quiral_detector_get_result(state);
}
