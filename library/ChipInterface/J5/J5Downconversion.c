/* Downconversion switch, its coefficient sets and the normalisation constants. */
#include <stddef.h>
#include <string.h>

#include "J5DriverObject.h"

/* The last two names are values for PIF_BYTES_PER_COUNTER, not addresses: a counter takes three
   bytes plain and six with downconversion. */
enum {
  PIF_DOWNCONVERSION = 15,
  PIF_COEFFICIENTS_B = 16,
  PIF_COEFFICIENTS_D = 17,
  PIF_COEFFICIENTS_A = 20,
  PIF_COEFFICIENTS_C = 21,
  PIF_BYTES_PER_COUNTER = 27,
  PIF_ITERATIONS = 53,
  PLAIN_BYTES_PER_COUNTER = 3,
  DOWNCONVERTED_BYTES_PER_COUNTER = 6,
};

/* Built-in filter sets by TX centre frequency (entries are 6-bit signed). */
static const int8_t SET_P[J5_COEFFICIENT_COUNT] = {0,   1,  -3, 0,   6,  -7, -3, 16, -10, -13, 24,
                                                   -5,  -25, 25, 6,  -31, 17, 16, -27, 6,  18, -16,
                                                   -2,  12, -6, -3, 5,  -1, -1, 1,  0,   0};
static const int8_t SET_Q[J5_COEFFICIENT_COUNT] = {1,   -1,  -1, 5,   -3, -6, 12, -2, -16, 18, 6,
                                                   -27, 16,  17, -31, 6,  25, -25, -5, 24, -13, -10,
                                                   16,  -3,  -7, 6,   0,  -3, 1,  0,  0,   0};
/* Entry for entry the negation of SET_P, as SET_MINUS_Q is of SET_Q, so each pair changes
   together. */
static const int8_t SET_MINUS_P[J5_COEFFICIENT_COUNT] = {0,  -1, 3,  0,  -6, 7,   3,   -16, 10, 13, -24,
                                                         5,  25, -25, -6, 31, -17, -16, 27,  -6, -18, 16,
                                                         2,  -12, 6, 3,  -5, 1,   1,   -1,  0,  0};
static const int8_t SET_MINUS_Q[J5_COEFFICIENT_COUNT] = {-1, 1,   1,   -5, 3,  6,  -12, 2, 16, -18, -6,
                                                         27, -16, -17, 31, -6, -25, 25, 5, -24, 13, 10,
                                                         -16, 3,  7,   -6, 0,  3,  -1,  0, 0,  0};
static const int8_t SET_R[J5_COEFFICIENT_COUNT] = {0,   1,  -4, 5,  -3, -5, 15, -17, 8,  10, -27,
                                                   29,  -12, -13, 31, -30, 12, 10, -24, 21, -8, -5,
                                                   11,  -8, 3,  1,  -2, 1,  0,  0,   0,  0};
static const int8_t SET_S[J5_COEFFICIENT_COUNT] = {1,   -2, 1,  3,   -8, 11, -5, -8, 21, -24, 10,
                                                   12,  -30, 31, -13, -12, 29, -27, 10, 8, -17, 15,
                                                   -5,  -3, 5,  -4,  1,  0,  0,  0,  0,   0};
static const int8_t SET_U[J5_COEFFICIENT_COUNT] = {0,   0,  -2, 3,   -2, -4, 11, -14, 7,  10, -25,
                                                   28,  -12, -13, 31, -30, 12, 10, -21, 18, -7, -4,
                                                   8,   -5, 2,  0,   -1, 0,  0,  0,   0,  0};
static const int8_t SET_V[J5_COEFFICIENT_COUNT] = {0,   -1, 0,  2,   -5, 8,  -4, -7, 18, -21, 10,
                                                   12,  -30, 31, -13, -12, 28, -25, 10, 7, -14, 11,
                                                   -4,  -2, 3,  -2,  0,  0,  0,  0,  0,   0};

typedef struct {
  int setting;
  const int8_t *a, *b, *c, *d;
} CoefficientRow;

/* Settings 4, 6 and 7 point to the same arrays, so moving between them uploads nothing.
   _update_downconversion_coeffs compares only the a pointer, so two rows sharing a but differing
   in b, c or d would break that test. */
static const CoefficientRow COEFFICIENT_TABLE[] = {
    {3, SET_P, SET_Q, SET_MINUS_P, SET_MINUS_Q}, {4, SET_R, SET_S, SET_R, SET_S}, {6, SET_R, SET_S, SET_R, SET_S},
    {7, SET_R, SET_S, SET_R, SET_S},             {8, SET_U, SET_V, SET_U, SET_V},
};

/* Sign-extends a 6-bit two's-complement entry. */
static int coefficient_value(int8_t entry) {
  /* The mask drops the upper bits first: -3 becomes 61 and returns as -3, while a custom entry of
     40, outside the range -32 to 31, reads as -24, the same bits that upload_set sends. */
  int value = entry & 0x3F;
  return value >= 32 ? value - 64 : value;
}

/* Works from the cached members alone, without chip access or a lock of its own. A DAC window of 0
   to 2047 gives an offset of 1.0, and 10 iterations of 50 pulses give a scale of 1/500 times
   1/1024. */
void _update_normalization_constants(J5_t* driver) {
  driver->normalization_offset = (float)(driver->dac_max - driver->dac_min + 1) * (1.0f / 2048.0f);
  const int32_t pulses = (int32_t)(driver->iterations * driver->pulses_per_step);
  /* Without pulses there is nothing to scale: stay at zero rather than infinity. */
  driver->normalization_scale = pulses ? (1.0f / (float)pulses) * (1.0f / 1024.0f) : 0.0f;
  /* Only set b counts: the scale is one over the sum of its absolute values, 1/306 for SET_Q. The
     pointer is null until a set is chosen, and with downconversion off the old scale stays. */
  if (driver->downconversion && driver->coefficients_b) {
    int sum = 0;
    for (int k = 0; k < J5_COEFFICIENT_COUNT; ++k) {
      int value = coefficient_value(driver->coefficients_b[k]);
      sum += value < 0 ? -value : value;
    }
    driver->downconversion_scale = sum ? 1.0f / (float)sum : 0.0f;
  }
}

/* Sends all entries to one register address, last entry first, so only the order of the writes
   tells them apart. The first failing write ends the loop and leaves the set partly sent. */
static int upload_set(J5_t* driver, uint8_t address, const int8_t* set) {
  for (int k = J5_COEFFICIENT_COUNT - 1; k >= 0; --k) {
    int result = j5_pif_set(driver, address, (uint8_t)(set[k] & 0x3F));
    if (result) return result;
  }
  return 0;
}

/* All four pointers must be set, since upload_set reads through them. The chain stops at the first
   failing set with its status in result, and the constants are recomputed only once all four are
   through. */
int _upload_downconversion_coeffs(J5_t* driver) {
  int result = j5_lock(driver);
  if (result) return result;
  if (!(result = upload_set(driver, PIF_COEFFICIENTS_B, driver->coefficients_b)) &&
      !(result = upload_set(driver, PIF_COEFFICIENTS_A, driver->coefficients_a)) &&
      !(result = upload_set(driver, PIF_COEFFICIENTS_D, driver->coefficients_d)) &&
      !(result = upload_set(driver, PIF_COEFFICIENTS_C, driver->coefficients_c)))
    _update_normalization_constants(driver);
  j5_unlock(driver);
  return result;
}

/* Does nothing while downconversion is off or the caller's own sets are in use, which shows by
   coefficients_a pointing at custom_a. A setting without a row, such as 5, fails before any
   pointer changes. */
int _update_downconversion_coeffs(J5_t* driver) {
  if (!driver->downconversion || driver->coefficients_a == driver->custom_a) return 0;
  const CoefficientRow* row = NULL;
  for (size_t i = 0; i < sizeof COEFFICIENT_TABLE / sizeof COEFFICIENT_TABLE[0]; ++i)
    if (COEFFICIENT_TABLE[i].setting == driver->tx_center_frequency) row = &COEFFICIENT_TABLE[i];
  if (!row) return YRX_ERROR_J5DRIVER_INVALID_TX_CENTER_FREQUENCY;
  /* Kept for the test at the end. After a reset it is null, so the first switch-on sends four sets
     of 32 writes; from setting 4 to 6 it equals SET_R and nothing is sent. */
  const int8_t* previous_a = driver->coefficients_a;
  driver->coefficients_a = row->a;
  driver->coefficients_b = row->b;
  driver->coefficients_c = row->c;
  driver->coefficients_d = row->d;
  return previous_a == row->a ? 0 : _upload_downconversion_coeffs(driver);
}

/* The flag goes to the chip and the object first, because the coefficient choice, the constants
   and the frame area all read the cached flag. */
static int set_downconversion(J5_t* driver, bool on) {
  int result = j5driver_set_pif_segment(driver, PIF_DOWNCONVERSION, 0x01, on);
  if (result) return result;
  driver->downconversion = on;
  if ((result = _update_downconversion_coeffs(driver))) return result;
  /* Custom sets are not uploaded again, so their scale must be taken up here. */
  _update_normalization_constants(driver);
  /* Cached before the frame area is applied again, because apply_frame_area multiplies by it to
     get the read size. */
  driver->bytes_per_counter = on ? DOWNCONVERTED_BYTES_PER_COUNTER : PLAIN_BYTES_PER_COUNTER;
  if ((result = j5_pif_set(driver, PIF_BYTES_PER_COUNTER, (uint8_t)driver->bytes_per_counter))) return result;
  return j5_reapply_frame_area(driver);
}

int j5driver_set_downconversion(J5_t* driver, bool on) {
  J5_RETURN_LOCKED(driver, set_downconversion(driver, on));
}

int j5driver_get_downconversion(J5_t* driver, bool* on) {
  *on = driver->downconversion;
  return 0;
}

/* Each value is stored as soon as it is read, so a failure part-way leaves earlier members new and
   later ones old, with the constants not recomputed. */
static int refresh_from_chip(J5_t* driver) {
  uint8_t iterations = 0, bytes_per_counter = 0;
  uint16_t pulses = 0, dac_min = 0, dac_max = 0;
  int result = j5_pif_get(driver, PIF_ITERATIONS, &iterations);
  if (result) return result;
  driver->iterations = iterations;
  if ((result = j5driver_get_pulses_per_step(driver, &pulses))) return result;
  driver->pulses_per_step = pulses;
  if ((result = j5driver_get_dac_min(driver, &dac_min))) return result;
  driver->dac_min = dac_min;
  if ((result = j5driver_get_dac_max(driver, &dac_max))) return result;
  driver->dac_max = dac_max;
  if ((result = j5_pif_get(driver, PIF_BYTES_PER_COUNTER, &bytes_per_counter))) return result;
  driver->bytes_per_counter = bytes_per_counter;
  if ((result = _update_downconversion_coeffs(driver))) return result;
  _update_normalization_constants(driver);
  return 0;
}

int _update_normalization_variables(J5_t* driver) {
  J5_RETURN_LOCKED(driver, refresh_from_chip(driver));
}

/* Copies the sets into the object, so the caller's arrays need not outlive the call. Pointing at
   the copies keeps _update_downconversion_coeffs from replacing them until j5driver_init clears
   the pointers. */
int j5driver_set_filter_coefficients(J5_t* driver, const int8_t* a, const int8_t* b, const int8_t* c, const int8_t* d,
                                     uint8_t length) {
  if (length != J5_COEFFICIENT_COUNT) return YRX_ERROR_J5DRIVER_NOK;
  memcpy(driver->custom_a, a, J5_COEFFICIENT_COUNT);
  memcpy(driver->custom_b, b, J5_COEFFICIENT_COUNT);
  memcpy(driver->custom_c, c, J5_COEFFICIENT_COUNT);
  memcpy(driver->custom_d, d, J5_COEFFICIENT_COUNT);
  driver->coefficients_a = driver->custom_a;
  driver->coefficients_b = driver->custom_b;
  driver->coefficients_c = driver->custom_c;
  driver->coefficients_d = driver->custom_d;
  return _upload_downconversion_coeffs(driver);
}

/* Before any set is chosen the four outputs are zero. */
int j5driver_get_filter_coefficients(J5_t* driver, int8_t* a, int8_t* b, int8_t* c, int8_t* d, uint8_t length) {
  /* A wrong length returns before any output is written. The copies come from the object's
     pointers, not from the chip. */
  if (length != J5_COEFFICIENT_COUNT) return YRX_ERROR_J5DRIVER_NOK;
  const int8_t* sets[4] = {driver->coefficients_a, driver->coefficients_b, driver->coefficients_c,
                           driver->coefficients_d};
  int8_t* outputs[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    if (sets[i])
      memcpy(outputs[i], sets[i], J5_COEFFICIENT_COUNT);
    else
      memset(outputs[i], 0, J5_COEFFICIENT_COUNT);
  }
  return 0;
}
