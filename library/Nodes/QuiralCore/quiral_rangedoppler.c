/* Range-Doppler per bin: the bin's slow-time column through a 64-point
 * complex FFT, magnitudes, negative Doppler folded onto positive, and the
 * maxima of two Doppler windows. */
#include <string.h>

#include "CmsisDsp.h"
#include "Nodes/Nodelet/algorithms/fixed_point.h"
#include "quiral_core.h"

/* The window is flat: each slow-time sample gets the same factor, so it shapes nothing and only
   scales the powers by 0.71 squared, about 0.504. */
#define FLOAT_WINDOW_COEFFICIENT 0.71f
#define FIXED_WINDOW_COEFFICIENT 0x400000

/* Transform length, bounded by the work area's buffer. */
static uint32_t work_length(const rangedoppler_work_t *work) {
  return work->fft_length > QUIRAL_FFT_LENGTH ? QUIRAL_FFT_LENGTH : work->fft_length;
}

/* Slow-time samples, bounded by the column and the transform length. */
static uint32_t work_frames(const rangedoppler_work_t *work) {
  uint32_t frames = work->frames > QUIRAL_NUM_FRAMES ? QUIRAL_NUM_FRAMES : work->frames;
  /* The cap at the transform length keeps length - frames from wrapping below zero in the unsigned
     zero-padding sizes of both processing functions. */
  return frames > work_length(work) ? work_length(work) : frames;
}

/* Frames written since the last reset, or all of them once the ring is full. */
static uint32_t frames_in_ring(const quiral_v2_state *state, const rangedoppler_work_t *work) {
  /* write_index returns to 0 when the ring wraps, so it counts frames only until full is set: 10
     frames after a reset give 10, a full ring gives work->frames. The floor of 1 lets both paths
     divide by the result. */
  const uint32_t written = state->framestorage.full ? work->frames : state->framestorage.write_index;
  return written == 0 ? 1 : written;
}

void init_rangedoppler(quiral_v2_state *state, const framestorage_buffer_t *ring, rangedoppler_work_t *work) {
  (void)state;
  work->frames = ring->frames;
  work->fft_length = QUIRAL_FFT_LENGTH;
  work->window_coefficient.f = FLOAT_WINDOW_COEFFICIENT;
  work->reserved = 0;
  /* work_frames reads frames and fft_length, so both must be set before this loop. */
  for (uint32_t n = 0; n < work_frames(work); ++n) {
    work->window.f[n] = FLOAT_WINDOW_COEFFICIENT;
  }
}

/* The fixed path keeps a window for symmetry with the float one but never applies it. */
void init_rangedoppler_fixedpoint(quiral_v2_state *state, const framestorage_buffer_t *ring,
                                  rangedoppler_work_t *work, uint8_t normalise) {
  (void)state;
  work->frames = ring->frames;
  work->normalise = normalise;
  work->fft_length = QUIRAL_FFT_LENGTH;
  work->window_coefficient.q31 = FIXED_WINDOW_COEFFICIENT;
  for (uint32_t n = 0; n < work_frames(work); ++n) {
    work->window.q31[n] = FIXED_WINDOW_COEFFICIENT;
  }
}

static const arm_cfft_instance_f32 *float_instance(uint32_t length) {
  switch (length) {
    case 16: return &arm_cfft_sR_f32_len16;
    case 32: return &arm_cfft_sR_f32_len32;
    case 64: return &arm_cfft_sR_f32_len64;
    default: return 0;
  }
}

/* The 128-point instance would overrun the 64-point buffer. */
static const arm_cfft_instance_q31 *fixed_instance(uint32_t length) {
  switch (length) {
    case 16: return &arm_cfft_sR_q31_len16;
    case 32: return &arm_cfft_sR_q31_len32;
    case 64: return &arm_cfft_sR_q31_len64;
    default: return 0;
  }
}

/* Expects the bin's samples in work->column and the window from init_rangedoppler. Leaves the
   powers in the first entries of work->fft, where noncoherent_fft_integration_and_find_max picks
   them up. */
void do_rangedoppler_processing_singlebin(quiral_v2_state *state, rangedoppler_work_t *work, uint8_t bin) {
  const uint32_t length = work_length(work);
  const uint32_t frames = work_frames(work);
  float *buffer = work->fft.f;
  for (uint32_t n = 0; n < frames; ++n) {
    buffer[2 * n] = work->column.f[2 * n] * work->window.f[n];
    buffer[2 * n + 1] = work->column.f[2 * n + 1] * work->window.f[n];
  }
  /* With 32 frames and length 64 this clears floats 64 to 127, which would otherwise carry
     leftovers of an earlier bin into the transform. */
  memset(&buffer[2 * frames], 0, (length - frames) * 2 * sizeof(float));
  const arm_cfft_instance_f32 *instance = float_instance(length);
  if (instance) {
    /* Forward transform with bit reversal, so the spectrum comes out in natural order; folding k
       onto length - k depends on that. */
    arm_cfft_f32(instance, buffer, 0, 1);
  }
  const float divisor = (float)frames_in_ring(state, work);
  for (uint32_t k = 0; k < length; ++k) {
    const float re = buffer[2 * k];
    const float im = buffer[2 * k + 1];
    /* Working in place is possible because entry k is written only after 2k and 2k + 1 were read,
       and later reads lie above k. */
    buffer[k] = (re * re + im * im) / divisor;
    if (bin < QUIRAL_NUM_BINS) {
      state->rangedoppler_map[bin][k] = buffer[k];
    }
  }
}

void do_rangedoppler_processing_fixedpoint_singlebin(quiral_v2_state *state, rangedoppler_work_t *work,
                                                     uint8_t bin) {
  /* Near bins are stronger: less gain, a larger divisor. */
  const int8_t shift = bin <= 12 ? 22 : 24;
  /* Two more bits of shift raise the power of the far bins by 4 squared = 16, and 501 / 31 is
     about 16.2, so the divisors bring both groups back to nearly the same scale. */
  const int32_t divisor = bin <= 12 ? 31 : 501;
  const uint32_t length = work_length(work);
  const uint32_t frames = work_frames(work);
  int32_t *buffer = work->fft.q31;
  memcpy(buffer, work->column.q31, frames * 2 * sizeof(int32_t));
  /* The shift saturates: samples of 512 and more clip at shift 22, samples of 128 and more at
     shift 24. */
  arm_shift_q31(buffer, shift, buffer, 2 * frames);
  memset(&buffer[2 * frames], 0, (length - frames) * 2 * sizeof(int32_t));
  const arm_cfft_instance_q31 *instance = fixed_instance(length);
  if (instance) {
    arm_cfft_q31(instance, buffer, 0, 1);
  }
  arm_cmplx_mag_squared_q31(buffer, buffer, length);
  /* Compensates for a partly filled ring, only on request: with 8 of 32 frames written the powers
     are multiplied by 4. The float path instead divides by the written count in all cases. */
  const int normalise = !state->framestorage.full && work->normalise == 1;
  const int32_t written = (int32_t)frames_in_ring(state, work);
  for (uint32_t k = 0; k < length; ++k) {
    int32_t m = buffer[k] / divisor;
    if (normalise) {
      /* Multiplying before dividing keeps the fraction: 5 * 32 / 12 gives 13, while 5 * (32 / 12)
         would give 10. */
      m = wrap_mul_i32(m, work->frames) / written;
    }
    buffer[k] = m;
    if (bin < QUIRAL_NUM_BINS) {
      state->rangedoppler_map[bin][k] = (float)m;
    }
  }
}

/* Bounds are signed 16-bit; only the part inside the spectrum is searched. */
static void window_range(uint16_t start, uint16_t end, uint32_t length, int32_t *first, int32_t *last) {
  *first = (int16_t)start < 0 ? 0 : (int16_t)start;
  *last = (int16_t)end >= (int32_t)length ? (int32_t)length - 1 : (int16_t)end;
}

/* Powers are not negative, so a result of -1 means that the window was empty, for example start 5
   with end 3. */
static float float_window_max(const float *m, uint32_t length, uint16_t start, uint16_t end) {
  int32_t first, last;
  window_range(start, end, length, &first, &last);
  float max = -1.0f;
  for (int32_t k = first; k <= last; ++k) {
    max = m[k] > max ? m[k] : max;
  }
  return max;
}

static int32_t fixed_window_max(const int32_t *m, uint32_t length, uint16_t start, uint16_t end) {
  int32_t first, last;
  window_range(start, end, length, &first, &last);
  int32_t max = -1;
  for (int32_t k = first; k <= last; ++k) {
    max = m[k] > max ? m[k] : max;
  }
  return max;
}

/* Folds work->fft in place, so it must run once per processed bin; a second call would add the
   upper half again. The entries from length / 2 up stay unfolded, and state->rangedoppler_map
   keeps the spectrum from before the fold. */
void noncoherent_fft_integration_and_find_max(quiral_v2_state *state, rangedoppler_work_t *work, float out[2]) {
  (void)state;
  const uint32_t length = work_length(work);
  float *m = work->fft.f;
  if (length >= 4) {
    for (uint32_t k = 1; k < length / 2; ++k) {
      m[k] += m[length - k];
    }
    /* Zero Doppler has no mirror entry; doubling it keeps it on the scale of the folded pairs. */
    m[0] *= 2.0f;
  }
  out[0] = float_window_max(m, length, work->window1_start, work->window1_end);
  out[1] = float_window_max(m, length, work->window2_start, work->window2_end);
}

void noncoherent_fft_integration_fixedpoint_and_find_max(quiral_v2_state *state, rangedoppler_work_t *work,
                                                         int32_t out[2]) {
  (void)state;
  const uint32_t length = work_length(work);
  int32_t *m = work->fft.q31;
  if (length >= 4) {
    for (uint32_t k = 1; k < length / 2; ++k) {
      m[k] = wrap_add_i32(m[k], m[length - k]);
    }
    m[0] = wrap_add_i32(m[0], m[0]);
  }
  out[0] = fixed_window_max(m, length, work->window1_start, work->window1_end);
  out[1] = fixed_window_max(m, length, work->window2_start, work->window2_end);
}
