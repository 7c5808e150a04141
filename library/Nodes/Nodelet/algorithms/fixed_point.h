#ifndef NODELET_FIXED_POINT_H
#define NODELET_FIXED_POINT_H
/*
 * The chip's integer arithmetic: saturation, the first-order IIR step, and
 * 32-bit signed sums and products that wrap as the 8051's long arithmetic
 * does (written through unsigned so the host compiler sees no overflow).
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* hi when x > hi, otherwise the larger of x and lo (the upper bound first). */
int8_t clamp_i16_to_i8(int16_t x, int8_t lo, int8_t hi);

/* x limited to -32768 .. 32767. */
int16_t clamp_i32_to_i16(int32_t x);

/* coeffs = {divisor A, rounding offset h, weight w of the previous value}:
 * (previous * w + input * (A - w) +/- h) / A, the offset moving away from
 * zero, truncated toward zero and saturated to 16 bits. */
int16_t iir_filter(const uint8_t *coeffs, const int16_t *input, const int16_t *previous);

static inline int32_t wrap_add_i32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

static inline int32_t wrap_sub_i32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }

static inline int32_t wrap_mul_i32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

/* I*I + Q*Q; at most 2^31, so it always fits the unsigned result. */
static inline uint32_t iq_power(int16_t i, int16_t q) {
  return (uint32_t)((int32_t)i * i) + (uint32_t)((int32_t)q * q);
}

/* sum +/- offset, the offset moving the sum away from zero. */
static inline int32_t round_away(int32_t sum, int32_t offset) { return sum >= 0 ? sum + offset : sum - offset; }

#ifdef __cplusplus
}
#endif

#endif
