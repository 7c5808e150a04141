/* Amplitude and phase-noise correction: every sample is rotated by the
 * conjugate phase of the reference bin and scaled so that the reference would
 * have the learned amplitude. */
#include <math.h>

#include "Nodes/Nodelet/algorithms/fixed_point.h"
#include "quiral_core.h"
#include "quiral_slot.h"

uint16_t quiral_sqrt_u32(uint32_t m) {
  uint32_t root = m >= (1u << 30) ? 0x8000u : 0u;
  for (uint32_t bit = 0x4000u; bit != 0; bit >>= 1) {
    const uint32_t candidate = root | bit; /* below 2^16: the square fits 32 bits */
    if (candidate * candidate <= m) {
      root = candidate;
    }
  }
  return (uint16_t)root;
}

void quiral_apncorr_init(quiral_v2_state *state, uint8_t count) {
  state->apn_counter = count;
  state->ref_magnitude = 0;
}

void quiral_apncorr_update_init_counter(quiral_v2_state *state) {
  if (state->apn_counter != 0) {
    --state->apn_counter;
  }
}

void quiral_apncorr_make_reference_int(quiral_v2_state *state) {
  const uint32_t i = (uint32_t)state->sample.i;
  const uint32_t q = (uint32_t)state->sample.q;
  state->ref_magnitude = quiral_sqrt_u32(i * i + q * q);
  state->ref_sample = state->sample;
}

void quiral_apncorr_make_reference_float(quiral_v2_state *state) {
  state->ref_sample = state->sample;
  const double i = state->sample.i;
  const double q = state->sample.q;
  state->ref_power = i * i + q * q;
  if (state->apn_counter != 0) {
    /* Learned while the counter runs down after init, then frozen; the
     * integer path scales to the same amplitude. */
    state->learned_amplitude = roundf((float)sqrt(state->ref_power));
    state->parameters->pn_corr_amp_ref = (uint16_t)state->learned_amplitude;
  }
}

/* Half away from zero, saturated to the int32 range. */
static int32_t float_to_i32(float value) {
  if (!(value > -2147483648.0f)) {
    return value != value ? 0 : INT32_MIN;
  }
  if (value >= 2147483648.0f) {
    return INT32_MAX;
  }
  return (int32_t)roundf(value);
}

void quiral_apncorr_sample_float(quiral_v2_state *state) {
  if (!(state->ref_power > 0.0)) {
    return;
  }
  const float gain = (float)((double)state->learned_amplitude / state->ref_power);
  const float ref_i = (float)state->ref_sample.i;
  const float ref_q = (float)state->ref_sample.q;
  const float i = (float)state->sample.i * gain;
  const float q = (float)state->sample.q * gain;
  state->sample.i = float_to_i32(i * ref_i + q * ref_q);
  state->sample.q = float_to_i32(q * ref_i - i * ref_q);
}

/* The chip's 32-bit arithmetic, wrapping where the products overflow. */
static void apncorr_sample_int_only(quiral_v2_state *state) {
  const int32_t r = state->ref_magnitude;
  if (r == 0) {
    return;
  }
  const int32_t amp = (int32_t)state->parameters->pn_corr_amp_ref;
  const int32_t ref_i = state->ref_sample.i, ref_q = state->ref_sample.q;
  const int32_t i = state->sample.i, q = state->sample.q;
  const int32_t re = wrap_add_i32(wrap_mul_i32(ref_i, i), wrap_mul_i32(ref_q, q)) / r;
  const int32_t im = wrap_sub_i32(wrap_mul_i32(ref_i, q), wrap_mul_i32(ref_q, i)) / r;
  state->sample.i = (int16_t)(wrap_mul_i32(re, amp) / r);
  state->sample.q = (int16_t)(wrap_mul_i32(im, amp) / r);
}

static void store_corrected(quiral_v2_state *state, uint8_t bin) {
  if (bin < QUIRAL_NUM_BINS) {
    state->corrected[bin].i = (int16_t)state->sample.i;
    state->corrected[bin].q = (int16_t)state->sample.q;
  }
}

void quiral_apncorr_sample_int(quiral_v2_state *state, uint8_t bin) {
  apncorr_sample_int_only(state);
  store_corrected(state, bin);
}

/* The path follows the slot that the last counter update saw. */
void quiral_apncorr_sample(quiral_v2_state *state, uint8_t bin) {
  if (state->parameters->float_correction[quiral_bounded_slot(state->last_slot)] == 1) {
    quiral_apncorr_sample_float(state);
  } else {
    apncorr_sample_int_only(state);
  }
  store_corrected(state, bin);
}
