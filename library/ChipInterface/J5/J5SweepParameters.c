/* Sweep parameters held in chip registers and cached for the normalisation. */
#include "J5DriverObject.h"

/* In each register pair the high part sits at the lower register number. DAC_LIMIT is the largest
   value that fits in eleven bits. */
enum {
  PIF_PULSES_HIGH = 46,
  PIF_PULSES_LOW = 47,
  PIF_DAC_MAX_HIGH = 48,
  PIF_DAC_MAX_LOW = 49,
  PIF_DAC_MIN_HIGH = 50,
  PIF_DAC_MIN_LOW = 51,
  PIF_ITERATIONS = 53,
  DAC_LIMIT = 2047,
};

/* A value split over two registers, low register first. */
static int write_pair(J5_t* driver, uint8_t low_register, uint8_t low, uint8_t high_register, uint8_t high) {
  /* One lock covers both writes, so a locked reader never sees halves of two different values. */
  int result = j5_lock(driver);
  if (result) return result;
  result = j5_pif_set(driver, low_register, low);
  /* A failure here leaves the low register already changed; there is no rollback, so the chip can
     hold a mixed value after an error. */
  if (!result) result = j5_pif_set(driver, high_register, high);
  j5_unlock(driver);
  return result;
}

/* *low may already be filled when the second read fails, so callers pass locals and combine them
   only when the result is 0. */
static int read_pair(J5_t* driver, uint8_t low_register, uint8_t* low, uint8_t high_register, uint8_t* high) {
  int result = j5_lock(driver);
  if (result) return result;
  result = j5_pif_get(driver, low_register, low);
  if (!result) result = j5_pif_get(driver, high_register, high);
  j5_unlock(driver);
  return result;
}

int j5driver_set_iterations(J5_t* driver, int iterations) {
  driver->iterations = iterations;
  _update_normalization_constants(driver);
  J5_RETURN_LOCKED(driver, j5_pif_set(driver, PIF_ITERATIONS, (uint8_t)iterations));
}

int j5driver_get_iterations(J5_t* driver, uint8_t* iterations) {
  J5_RETURN_LOCKED(driver, j5_pif_get(driver, PIF_ITERATIONS, iterations));
}

/* 300 (0x012C) is stored as 0x2C in the low register and 0x01 in the high one. The cached count
   and the normalisation constants change only after both writes succeed, so an error leaves them
   at the previous setting. */
int j5driver_set_pulses_per_step(J5_t* driver, uint16_t pulses) {
  int result = write_pair(driver, PIF_PULSES_LOW, (uint8_t)(pulses & 0xFF), PIF_PULSES_HIGH, (uint8_t)(pulses >> 8));
  if (result) return result;
  driver->pulses_per_step = pulses;
  _update_normalization_constants(driver);
  return 0;
}

int j5driver_get_pulses_per_step(J5_t* driver, uint16_t* pulses) {
  uint8_t low = 0, high = 0;
  int result = read_pair(driver, PIF_PULSES_LOW, &low, PIF_PULSES_HIGH, &high);
  /* The shift binds tighter than the OR: low 0x2C and high 0x01 give 0x2C | 0x100, which is 300. */
  if (!result) *pulses = (uint16_t)(low | high << 8);
  return result;
}

/* DAC values are eleven bits: the low three in one register, the rest in the other. */
static int set_dac(J5_t* driver, uint32_t value, uint8_t low_register, uint8_t high_register, int* cache) {
  /* Larger values are refused before the chip is touched, because the split below would silently
     drop their upper bits. */
  if (value > DAC_LIMIT) return YRX_ERROR_J5DRIVER_NOK;
  /* 1100 is split into 4 (its low three bits) and 137 (1100 >> 3); the limit 2047 gives 7 and 255. */
  int result = write_pair(driver, low_register, (uint8_t)(value & 7), high_register, (uint8_t)((value >> 3) & 0xFF));
  if (result) return result;
  *cache = (int)value;
  /* Must follow the cache update, since the constants are recomputed from the driver's fields. */
  _update_normalization_constants(driver);
  return 0;
}

static int get_dac(J5_t* driver, uint8_t low_register, uint8_t high_register, uint16_t* value) {
  uint8_t low = 0, high = 0;
  int result = read_pair(driver, low_register, &low, high_register, &high);
  /* Only three bits of the low register belong to the value, so the others are masked off: 137 <<
     3 | 4 gives 1100 again. */
  if (!result) *value = (uint16_t)(high << 3 | (low & 7));
  return result;
}

int j5driver_set_dac_min(J5_t* driver, uint32_t value) {
  return set_dac(driver, value, PIF_DAC_MIN_LOW, PIF_DAC_MIN_HIGH, &driver->dac_min);
}
int j5driver_get_dac_min(J5_t* driver, uint16_t* value) { return get_dac(driver, PIF_DAC_MIN_LOW, PIF_DAC_MIN_HIGH, value); }
int j5driver_set_dac_max(J5_t* driver, uint32_t value) {
  return set_dac(driver, value, PIF_DAC_MAX_LOW, PIF_DAC_MAX_HIGH, &driver->dac_max);
}
int j5driver_get_dac_max(J5_t* driver, uint16_t* value) { return get_dac(driver, PIF_DAC_MAX_LOW, PIF_DAC_MAX_HIGH, value); }

enum {
  PIF_RX_WAIT = 66,
  PIF_TX_WAIT = 67,
  PIF_PRF_DIV = 44,
  PIF_TX_POWER = 117,
  PIF_BYTES_PER_COUNTER = 27,
  SW_REGISTER_SUBSWEEPS = 19,
  PRF_DIV_MIN = 4,
  TX_POWER_MAX = 3,
};

/* The PRF divisor's setter and getter report success even when the chip did not answer. */
int j5driver_set_prf_div(J5_t* driver, uint8_t divisor) {
  /* Divisors 0 to 3 are rejected before the lock is taken; this is the only error the setter
     returns. */
  if (divisor < PRF_DIV_MIN) return YRX_ERROR_J5DRIVER_PRF_DIV_TOO_SMALL;
  if (!j5_lock(driver)) {
    (void)j5_pif_set(driver, PIF_PRF_DIV, divisor);
    j5_unlock(driver);
  }
  return 0;
}

int j5driver_get_prf_div(J5_t* driver, uint8_t* divisor) {
  *divisor = 0;
  if (!j5_lock(driver)) {
    /* Resetting to 0 discards anything a failed read may have stored. The setter refuses 0, so a
       caller can take it as a sign that no divisor was obtained. */
    if (j5_pif_get(driver, PIF_PRF_DIV, divisor)) *divisor = 0;
    j5_unlock(driver);
  }
  return 0;
}

int j5driver_set_tx_power(J5_t* driver, int power) {
  /* The cast turns a negative power into a huge number, so one comparison checks both ends of the
     range 0 to 3. An accepted level goes into bits 5 and 6, so level 3 sets 0x60, and 0 is
     returned whatever the register write reported. */
  if ((unsigned)power > TX_POWER_MAX) return YRX_ERROR_J5DRIVER_INVALID_TX_POWER_SETTING;
  (void)j5driver_set_pif_segment(driver, PIF_TX_POWER, 0x60, (uint8_t)power);
  return 0;
}

int j5driver_get_tx_power(J5_t* driver, int* power) {
  uint8_t value = 0;
  *power = 0;
  /* Register value 0xDF gives 6 after the shift and level 2 after the mask. A failed read leaves
     0, which looks the same as level 0. */
  if (!j5driver_get_pif_register(driver, PIF_TX_POWER, &value)) *power = (value >> 5) & 3;
  return 0;
}

int j5driver_set_rx_wait(J5_t* driver, uint8_t wait) { J5_RETURN_LOCKED(driver, j5_pif_set(driver, PIF_RX_WAIT, wait)); }
int j5driver_get_rx_wait(J5_t* driver, uint8_t* wait) { J5_RETURN_LOCKED(driver, j5_pif_get(driver, PIF_RX_WAIT, wait)); }
int j5driver_set_tx_wait(J5_t* driver, uint8_t wait) { J5_RETURN_LOCKED(driver, j5_pif_set(driver, PIF_TX_WAIT, wait)); }
int j5driver_get_tx_wait(J5_t* driver, uint8_t* wait) { J5_RETURN_LOCKED(driver, j5_pif_get(driver, PIF_TX_WAIT, wait)); }

int j5driver_set_subsweeps(J5_t* driver, uint8_t subsweeps) {
  J5_RETURN_LOCKED(driver, j5_sw_set(driver, SW_REGISTER_SUBSWEEPS, subsweeps));
}

int j5driver_get_subsweeps(J5_t* driver, uint8_t* subsweeps) {
  return _j5driver_get_j5_sw_register(driver, SW_REGISTER_SUBSWEEPS, subsweeps);
}

/* Expects the caller to hold the lock, so that the cached size, the register and the frame area
   change as one step for other locked callers. The frame area is reapplied only once the register
   write has succeeded. */
static int set_bytes_per_counter(J5_t* driver, uint8_t bytes) {
  driver->bytes_per_counter = bytes;
  int result = j5_pif_set(driver, PIF_BYTES_PER_COUNTER, bytes);
  if (result) return result;
  return j5_reapply_frame_area(driver);
}

/* Zero bytes per counter would leave the bin count dividing by zero: refused. */
int j5driver_set_bytes_per_counter(J5_t* driver, uint8_t bytes) {
  if (bytes == 0) return YRX_ERROR_J5DRIVER_NOK;
  J5_RETURN_LOCKED(driver, set_bytes_per_counter(driver, bytes));
}

/* Answers from the cached field without any bus traffic. */
int j5driver_get_bytes_per_counter(J5_t* driver, int* bytes) {
  *bytes = driver->bytes_per_counter;
  return 0;
}

/* Derived quantities. */

int j5driver_get_sampler_frequency(J5_t* driver, float* hz) {
  *hz = (float)driver->sampler_frequency_rf * (driver->downconversion ? 0.125f : 1.0f);
  return 0;
}

/* Ignores downconversion, unlike the plain sampler frequency, which is an eighth of this when
   downconversion is on. */
int j5driver_get_sampler_frequency_rf(J5_t* driver, float* hz) {
  *hz = (float)driver->sampler_frequency_rf;
  return 0;
}

/* Distance per sample is halved because the echo travels out and back. At 20 GHz a bin is about
   7.5 mm; downconversion keeps one sample in eight, making it about 60 mm. */
int j5driver_get_bin_length(J5_t* driver, float* metres) {
  *metres = 299792458.0f / (float)driver->sampler_frequency_rf * 0.5f * (driver->downconversion ? 8.0f : 1.0f);
  return 0;
}

/* The lock is held across all five reads so they describe one configuration. The getters lock
   again inside it, which relies on the lock being recursive. */
int j5driver_get_sweep_time(J5_t* driver, float* seconds) {
  uint16_t dac_min = 0, dac_max = 0, pulses = 0;
  uint8_t iterations = 0, prf_div = 0;
  int result = j5_lock(driver);
  if (result) return result;
  /* A failed read counts as 0 and the calculation goes on; only a failure to take the lock is
     returned as an error. */
  if (j5driver_get_dac_min(driver, &dac_min)) dac_min = 0;
  if (j5driver_get_dac_max(driver, &dac_max)) dac_max = 0;
  if (j5driver_get_pulses_per_step(driver, &pulses)) pulses = 0;
  if (j5_pif_get(driver, PIF_ITERATIONS, &iterations)) iterations = 0;
  if (j5_pif_get(driver, PIF_PRF_DIV, &prf_div)) prf_div = 0;
  /* The arithmetic needs only the local copies, so the lock can go first. With divisor 16, 64
     iterations, 10 pulses and a DAC range of 949 to 1100, the time is 16 / 243 MHz * 64 * 10 *
     151, about 6.4 ms. */
  j5_unlock(driver);
  /* The sweep clock is 243 MHz whatever the TX centre frequency. */
  *seconds = (1.0f / (243000000.0f / (float)prf_div)) *
             ((float)iterations * ((float)pulses * ((float)dac_max - (float)dac_min)));
  return 0;
}
