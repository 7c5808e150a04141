/* Sweep parameters held in chip registers and cached for the normalisation. */
#include "J5DriverObject.h"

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
  int result = j5_lock(driver);
  if (result) return result;
  result = j5_pif_set(driver, low_register, low);
  if (!result) result = j5_pif_set(driver, high_register, high);
  j5_unlock(driver);
  return result;
}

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
  if (!result) *pulses = (uint16_t)(low | high << 8);
  return result;
}

/* DAC values are eleven bits: the low three in one register, the rest in the other. */
static int set_dac(J5_t* driver, uint32_t value, uint8_t low_register, uint8_t high_register, int* cache) {
  if (value > DAC_LIMIT) return YRX_ERROR_J5DRIVER_NOK;
  int result = write_pair(driver, low_register, (uint8_t)(value & 7), high_register, (uint8_t)((value >> 3) & 0xFF));
  if (result) return result;
  *cache = (int)value;
  _update_normalization_constants(driver);
  return 0;
}

static int get_dac(J5_t* driver, uint8_t low_register, uint8_t high_register, uint16_t* value) {
  uint8_t low = 0, high = 0;
  int result = read_pair(driver, low_register, &low, high_register, &high);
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
