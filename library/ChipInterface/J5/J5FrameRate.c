/* Frame rate, sweep pacing and triggering, and how the host learns that a
 * frame is ready. */
#include <math.h>

#include "J5DriverObject.h"

enum {
  SW_ACTION_START_TIMER = 0,
  SW_ACTION_STOP_TIMER = 1,
  SW_ACTION_SWEEP = 2,
  SW_ACTION_SWEEP_BY_TRIGGER_PIN = 5,
  SW_ACTION_SWEEP_BY_SOFTWARE = 6,
  SW_ACTION_SIGNAL_FRAMES = 7,
  SW_ACTION_RATE_SET = 8,
  SW_ACTION_FRAME_DONE = 11,
  SW_REGISTER_RATE_LOW = 0,
  SW_REGISTER_RATE_HIGH = 1,
  SW_REGISTER_TIMER_MODE = 6,
  SW_REGISTER_PERIOD_0 = 7,
  PIF_FRAME_READY = 58,
  POLL_RATE_HZ = 100,
  MEASURED_RATES = 34,
};

/* What the chip's firmware timer really produces when set to k Hz (entry k - 1). */
const float measured_fps_from_j5_timer_1_34hz[MEASURED_RATES] = {
    1.0041081f,  2.0080154f,  3.0120232f,  4.015228f,  5.018533f,  6.024046f,  7.0273514f, 8.0272455f, 9.030652f,
    10.032053f,  11.035257f,  12.040869f,  13.041668f, 14.044873f, 15.055598f, 16.041668f, 17.04938f,  18.061302f,
    19.055187f,  20.044079f,  21.052588f,  22.070515f, 23.085253f, 24.08174f,  25.042606f, 26.083338f, 27.067616f,
    28.050518f,  29.107494f,  30.066124f,  31.090048f, 32.08334f,  33.033176f, 34.040966f};

/* A rate counts as on above 2^-23. */
static bool rate_on(float hz) { return hz > 1.1920929e-7f; }

/* Whole hertz of a rate that is on; an infinite rate (a trigger period of 0)
 * saturates instead of converting out of range. */
static uint32_t whole_hz(float hz) { return hz >= 4294967296.0f ? UINT32_MAX : (uint32_t)hz; }

static void set_timer_rate(J5DriverTimer* timer, uint32_t hz) { timer->set_rate(timer, hz); }

/* Works in whole hertz, at least 1, so 0.5 programs 1. From 1 to 34 Hz the stored rate becomes the
   measured one: 10.7 gives k = 10 and fps = 10.032053. Each table entry truncates back to its own
   k, so a setter that saves fps, turns the rate off and sets it again programs the same timer
   rate. The registers are written before the start action. */
static int program_firmware_timer(J5_t* driver, float hz) {
  int result = j5_sw_set(driver, SW_REGISTER_TIMER_MODE, 0);
  if (result) return result;
  const uint32_t k = whole_hz(fmaxf(1.0f, hz));
  if (k <= MEASURED_RATES) driver->fps = measured_fps_from_j5_timer_1_34hz[k - 1];
  if ((result = j5_sw_set(driver, SW_REGISTER_RATE_LOW, (uint8_t)(k & 0xFF)))) return result;
  if ((result = j5_sw_set(driver, SW_REGISTER_RATE_HIGH, (uint8_t)((k >> 8) & 0xFF)))) return result;
  return j5_sw_action(driver, SW_ACTION_START_TIMER);
}

/* Stops the firmware timer, sets the pacer that sweep_trigger_control names, then the signalling
   that frame_ready_strategy names. Control 2 paces from the host timer, 1 from the chip, and other
   values set no pacer. A rate of 0 takes the same path, which is how the setters below shut down
   the old arrangement before switching. */
static int set_fps(J5_t* driver, float hz) {
  int result = j5_sw_action(driver, SW_ACTION_STOP_TIMER);
  if (result) return result;
  /* Stored before the chip is programmed, because program_firmware_timer may replace it with the
     measured rate. */
  driver->fps = hz;
  const bool on = rate_on(hz);
  if (driver->sweep_trigger_control == 2) {
    set_timer_rate(&driver->sweep_timer, on ? whole_hz(hz) : 0);
  } else if (driver->sweep_trigger_control == 1 && on) {
    if ((result = program_firmware_timer(driver, hz))) return result;
  }
  if ((result = j5_sw_action(driver, SW_ACTION_RATE_SET))) return result;
  switch (driver->frame_ready_strategy) {
    case 0:
      if (!on) {
        driver->disable_data_ready_handler(driver);
        return 0;
      }
      /* The handler is in place before the chip is told to signal, so the first signal finds it. */
      driver->enable_data_ready_handler(driver, _data_ready_callback, driver, driver->frame_read_size);
      if ((result = j5_sw_action(driver, SW_ACTION_SIGNAL_FRAMES))) return result;
      return j5_sw_action(driver, SW_ACTION_FRAME_DONE);
    case 1:
      set_timer_rate(&driver->frame_ready_poll_timer, on ? POLL_RATE_HZ : 0);
      return 0;
    case 2:
      return j5_sw_action(driver, SW_ACTION_SIGNAL_FRAMES);
    case 3:
      set_timer_rate(&driver->notify_timer, on ? whole_hz(hz) : 0);
      return 0;
    default:
      return 0;
  }
}

int j5driver_set_fps(J5_t* driver, float hz) {
  J5_RETURN_LOCKED(driver, set_fps(driver, hz));
}

int j5driver_get_fps(J5_t* driver, float* hz) {
  int result = j5_lock(driver);
  if (result) return result;
  *hz = driver->fps;
  j5_unlock(driver);
  return 0;
}

/* The rate as seen under the lock; a lock that fails reads as no rate. */
static float current_rate(J5_t* driver) {
  if (j5_lock(driver)) return 0.0f;
  float hz = driver->fps;
  j5_unlock(driver);
  return hz;
}

/* The rate is taken down while the old control value still stands, so that set_fps zeroes the
   timer belonging to it; changing the value first would leave sweep_timer running after control 2.
   The nested calls take the lock again, so it has to be recursive. */
int j5driver_set_sweep_trigger_control(J5_t* driver, int control) {
  int result = j5_lock(driver);
  if (result) return result;
  if (control != driver->sweep_trigger_control) {
    const float hz = current_rate(driver);
    if (rate_on(hz)) (void)j5driver_set_fps(driver, 0.0f);
    driver->sweep_trigger_control = control;
    (void)j5driver_set_fps(driver, hz);
  }
  j5_unlock(driver);
  return 0;
}

/* Switches with the rate down, then restores the saved rate. Method 0 selects the trigger pin and
   any other value software. A failing step returns at once, so after a failed selection the rate
   stays off. */
static int change_trigger_method(J5_t* driver, int method) {
  const float hz = current_rate(driver);
  int result;
  if (rate_on(hz) && (result = j5driver_set_fps(driver, 0.0f))) return result;
  driver->sweep_trigger_method = method;
  result = j5_sw_action(driver, method ? SW_ACTION_SWEEP_BY_SOFTWARE : SW_ACTION_SWEEP_BY_TRIGGER_PIN);
  if (result) return result;
  return j5driver_set_fps(driver, hz);
}

int j5driver_set_sweep_trigger_method(J5_t* driver, int method) {
  int result = j5_lock(driver);
  if (result) return result;
  if (method != driver->sweep_trigger_method) result = change_trigger_method(driver, method);
  j5_unlock(driver);
  return result;
}

int j5driver_get_sweep_trigger_method(J5_t* driver, int* method) {
  *method = driver->sweep_trigger_method;
  return 0;
}

static int change_frame_ready_strategy(J5_t* driver, int strategy) {
  if (j5_lock(driver)) return YRX_ERROR_J5DRIVER_BUSY;
  const float hz = driver->fps;
  j5_unlock(driver);
  /* With no rate running there is no handler or timer to move over, so storing the strategy is
     enough; the next set_fps applies it. */
  if (!rate_on(hz)) {
    driver->frame_ready_strategy = strategy;
    return 0;
  }
  (void)j5driver_set_fps(driver, 0.0f);
  driver->frame_ready_strategy = strategy;
  return j5driver_set_fps(driver, hz);
}

int j5driver_set_frame_ready_strategy(J5_t* driver, int strategy) {
  int result = j5_lock(driver);
  if (result) return result;
  if (strategy != driver->frame_ready_strategy) result = change_frame_ready_strategy(driver, strategy);
  j5_unlock(driver);
  return result;
}

int j5driver_set_frame_read_location(J5_t* driver, int location) {
  int result = j5_lock(driver);
  if (result) return result;
  driver->frame_read_location = location;
  j5_unlock(driver);
  return 0;
}

/* The period counts steps of 0.1 ms: 500 gives 0.05 s, so fps = 20, and goes out as the bytes
   0xF4, 0x01, 0, 0. A period of 0 stores an infinite rate and leaves the timer stopped. Timer mode
   1 goes with the period registers, as mode 0 does with the rate registers. */
int j5driver_set_frame_trigger_period(J5_t* driver, uint32_t period) {
  int result = j5_lock(driver);
  if (result) return result;
  driver->fps = 1.0f / ((float)period * 0.0001f);
  result = j5_sw_action(driver, SW_ACTION_STOP_TIMER);
  if (!result && period != 0) {
    const uint8_t registers[4] = {(uint8_t)(period & 0xFF), (uint8_t)((period >> 8) & 0xFF), 0, 0};
    result = j5_sw_set(driver, SW_REGISTER_TIMER_MODE, 1);
    for (int i = 0; !result && i < 4; ++i) result = j5_sw_set(driver, (uint8_t)(SW_REGISTER_PERIOD_0 + i), registers[i]);
    if (!result) result = j5_sw_action(driver, SW_ACTION_START_TIMER);
  }
  j5_unlock(driver);
  return result;
}

int j5driver_start_sweep(J5_t* driver) {
  int result = j5_lock(driver);
  if (result) return result;
  /* Armed before the trigger, so a poll tick right after the sweep starts is not ignored. The
     release pairs with the acquire in _timer_frame_ready_poll. */
  __atomic_store_n(&driver->sweep_armed, true, __ATOMIC_RELEASE);
  /* With control 0 or 2 the host starts the sweep, through the callback for method 0 or a chip
     action for method 1. With other controls this call only arms. */
  if (driver->sweep_trigger_control == 0 || driver->sweep_trigger_control == 2) {
    if (driver->sweep_trigger_method == 0)
      (void)driver->trigger_sweep(driver->trigger_argument);
    else if (driver->sweep_trigger_method == 1)
      result = j5_sw_action(driver, SW_ACTION_SWEEP);
  }
  j5_unlock(driver);
  return result;
}

/* Read and clear are one atomic step, so a raise from another thread is either taken now or left
   for the next call. Several raises before a take count as one. */
static bool take_flag(bool* flag) { return __atomic_exchange_n(flag, false, __ATOMIC_ACQ_REL); }
static void raise_flag(bool* flag) { __atomic_store_n(flag, true, __ATOMIC_RELEASE); }

int j5driver_get_sweep_status(J5_t* driver, bool* pending) {
  *pending = take_flag(&driver->sweep_pending);
  return 0;
}

int j5driver_get_poll_status(J5_t* driver, bool* pending) {
  /* Strategies 0, 1 and 3 answer true without touching poll_pending, which sends the caller on to
     j5driver_is_frame_ready for the real test. */
  const int strategy = driver->frame_ready_strategy;
  *pending = strategy == 0 || strategy == 1 || strategy == 3 ? true : take_flag(&driver->poll_pending);
  return 0;
}

/* For strategies 0 and 3 a yes uses up data_ready, so a raise is reported at most once; strategy 1
   asks the chip instead, and a failed read is not ready. A yes also disarms the sweep, which
   silences the poll callback until the next j5driver_start_sweep. */
int j5driver_is_frame_ready(J5_t* driver, bool* ready) {
  int result = j5_lock(driver);
  if (result) return result;
  *ready = false;
  const int strategy = driver->frame_ready_strategy;
  if (strategy == 0 || strategy == 3) {
    *ready = take_flag(&driver->data_ready);
  } else if (strategy == 1) {
    uint8_t value = 0;
    result = j5_pif_get(driver, PIF_FRAME_READY, &value);
    *ready = !result && value != 0;
  }
  if (*ready) __atomic_store_n(&driver->sweep_armed, false, __ATOMIC_RELEASE);
  j5_unlock(driver);
  return result;
}

/* Runs without taking the driver lock and relies on the atomics. The flag goes up before the
   notification, so a reader that wakes finds it. */
void _timer_frame_ready_poll(void* object) {
  J5_t* driver = (J5_t*)object;
  if (!__atomic_load_n(&driver->sweep_armed, __ATOMIC_ACQUIRE)) return;
  raise_flag(&driver->poll_pending);
  driver->notify_data_ready(driver->user);
}

void _timer_sweep(void* object) {
  J5_t* driver = (J5_t*)object;
  raise_flag(&driver->sweep_pending);
  driver->notify_data_ready(driver->user);
}

void _data_ready_callback(void* object) {
  J5_t* driver = (J5_t*)object;
  raise_flag(&driver->data_ready);
  driver->notify_data_ready(driver->user);
}
