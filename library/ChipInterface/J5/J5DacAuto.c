/* Automatic DAC window: one sweep is measured and the window of the asked
 * width is centred on its mean level. */
#include <stdlib.h>

#include "J5DriverObject.h"

enum { PIF_SWEEP_DONE = 55, SWEEP_DONE_POLLS = 2000, SWEEP_DONE_WAIT_US = 1000, DAC_LIMIT = 2047 };

/* Waits for the chip to report the sweep done; a chip that never does is given up after about two seconds. */
static bool wait_sweep_done(J5_t* driver) {
  for (int poll = 0; poll < SWEEP_DONE_POLLS; ++poll) {
    uint8_t done = 0;
    if (!j5_pif_get(driver, PIF_SWEEP_DONE, &done) && done) return true;
    driver->com->wait_us(driver->com, SWEEP_DONE_WAIT_US);
  }
  return false;
}

static void start_one_sweep(J5_t* driver) {
  if (j5_lock(driver)) return;
  (void)j5driver_start_sweep(driver);
  j5_unlock(driver);
}

/* Mean level of the frame in DAC steps. The scratch holds the frame's own
 * count of values; a frame that cannot be read is a failure, not a level. */
static int measure_level(J5_t* driver, uint32_t n, float* level) {
  *level = 0.0f;
  if (n == 0) return 0;
  float* values = malloc(n * sizeof *values);
  if (!values) return YRX_ERROR_J5DRIVER_NOK;
  uint32_t counter = 0;
  int result = j5driver_read_frame_normalized(driver, &counter, values, n);
  for (uint32_t i = 0; !result && i < n; ++i) *level += (values[i] + 1.0f) * 1024.0f / (float)n;
  free(values);
  return result;
}

static void restore_pacing(J5_t* driver, int control, float hz) {
  driver->sweep_trigger_control = control;
  (void)j5driver_set_fps(driver, hz);
}

int j5driver_set_dac_auto(J5_t* driver, uint32_t range) {
  if (range > DAC_LIMIT || driver->downconversion) return YRX_ERROR_J5DRIVER_NOK;
  const int control = driver->sweep_trigger_control;
  float hz = 0.0f;
  if (!j5_lock(driver)) {
    hz = driver->fps;
    j5_unlock(driver);
  }
  driver->sweep_trigger_control = 0;
  const uint32_t counters = driver->bytes_per_counter > 0 ? driver->frame_read_size / driver->bytes_per_counter : 0;
  const uint32_t n = counters > (uint32_t)driver->first_bin_offset ? counters - driver->first_bin_offset : 0;

  start_one_sweep(driver);
  if (!wait_sweep_done(driver)) {
    restore_pacing(driver, control, hz);
    return YRX_ERROR_J5DRIVER_FRAME_READY_TIMEOUT;
  }
  float level = 0.0f;
  int result = measure_level(driver, n, &level);
  if (!result && level > (float)DAC_LIMIT) result = YRX_ERROR_J5DRIVER_NOK;
  if (result) {
    restore_pacing(driver, control, hz);
    return result;
  }
  const uint32_t half = range / 2;
  uint32_t low, high;
  if ((uint32_t)(level + (float)half) >= DAC_LIMIT + 1) {
    low = DAC_LIMIT - range;
    high = DAC_LIMIT;
  } else if ((int)(level - (float)half) < 0) {
    low = 0;
    high = range;
  } else {
    low = (uint32_t)(level - (float)half);
    high = (uint32_t)(level + (float)half);
  }
  (void)j5driver_set_dac_min(driver, low);
  (void)j5driver_set_dac_max(driver, high);
  restore_pacing(driver, control, hz);
  return 0;
}
