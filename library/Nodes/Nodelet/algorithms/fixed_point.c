/*
 * Saturates integers to narrower types and computes the rounded filter step that blends a new
 * input into a previous value.
 */
#include "fixed_point.h"

int8_t clamp_i16_to_i8(int16_t x, int8_t lo, int8_t hi) {
  if (x > hi) {
    return hi;
  }
  return (int8_t)(x > lo ? x : lo);
}

int16_t clamp_i32_to_i16(int32_t x) {
  if (x > INT16_MAX) {
    return INT16_MAX;
  }
  return (int16_t)(x < INT16_MIN ? INT16_MIN : x);
}

int16_t iir_filter(const uint8_t *coeffs, const int16_t *input, const int16_t *previous) {
  const int32_t divisor = coeffs[0];
  const int32_t weight = coeffs[2];
  /* With coeffs {4, 2, 3}, previous 100 and input 200 give 500, then 502 / 4 = 125. */
  const int32_t sum = *previous * weight + *input * (divisor - weight);
  return clamp_i32_to_i16(round_away(sum, coeffs[1]) / divisor);
}
