/* Driver object, locking and lifecycle. */
#include <stddef.h>
#include <string.h>

#include "J5DriverObject.h"

enum {
  SW_ACTION_SWEEP_BY_TRIGGER_PIN = 5,
  SW_ACTION_FRAME_DONE = 11,
  SW_ACTION_FIRMWARE_START = 17,
};

static const float DEFAULT_AREA_END_M = 9.876543f;

uint32_t j5driver_get_object_size(void) { return (uint32_t)sizeof(J5_t); }

/* Without a lock object this succeeds without calling the host. Any nonzero result of the callback
   becomes BUSY, and j5_unlock may follow only a return of 0. The lock nests: j5driver_init holds
   it while j5_pif_set and others take it again, so the host's lock has to let the same caller in
   more than once. */
int j5_lock(J5_t* driver) {
  if (!driver->lock_object) return 0;
  return driver->lock(driver->lock_object, driver->lock_timeout) ? YRX_ERROR_J5DRIVER_BUSY : 0;
}

void j5_unlock(J5_t* driver) {
  if (driver->lock_object) driver->unlock(driver->lock_object);
}

int j5_pif_get(J5_t* driver, uint8_t address, uint8_t* value) {
  J5_RETURN_LOCKED(driver, driver->com->get_pif_register(driver->com, address, value));
}

int j5_pif_set(J5_t* driver, uint8_t address, uint8_t value) {
  J5_RETURN_LOCKED(driver, driver->com->set_pif_register(driver->com, address, value));
}

int j5_sw_set(J5_t* driver, uint8_t address, uint8_t value) {
  J5_RETURN_LOCKED(driver, driver->com->set_sw_register(driver->com, address, value));
}

int j5_sw_action(J5_t* driver, uint8_t action) {
  J5_RETURN_LOCKED(driver, driver->com->set_sw_action(driver->com, action));
}

/* Stores the host's services and makes the timers; no register is touched. The timers are given
   the object's address, so it must stay where it is until j5driver_destroy. */
int j5driver_create(J5_t* driver, J5Com_t* com, void* user, uint8_t trigger_argument, J5DriverCallbacks callbacks) {
  driver->com = com;
  driver->trigger_argument = trigger_argument;
  driver->user = user;
  driver->lock = callbacks.lock;
  driver->unlock = callbacks.unlock;
  driver->lock_object = callbacks.lock_object;
  driver->lock_timeout = (uint32_t)callbacks.lock_timeout;
  driver->trigger_sweep = callbacks.trigger_sweep;
  driver->enable_data_ready_handler = callbacks.enable_data_ready_handler;
  driver->disable_data_ready_handler = callbacks.disable_data_ready_handler;
  driver->timer_create = callbacks.timer_create;
  driver->timer_destroy = callbacks.timer_destroy;
  driver->notify_data_ready = callbacks.notify_data_ready;
  driver->read_frame_external = callbacks.read_frame_external;
  /* The modes are set here and not in reset_state, so values chosen between create and init
     survive the start. */
  driver->frame_read_location = 1;
  driver->frame_ready_strategy = 0;
  driver->sweep_trigger_control = 1;
  driver->sweep_trigger_method = 0;
  driver->timer_create(&driver->frame_ready_poll_timer, _timer_frame_ready_poll, driver);
  driver->timer_create(&driver->sweep_timer, _timer_sweep, driver);
  driver->timer_create(&driver->notify_timer, _data_ready_callback, driver);
  return 0;
}

/* All three timers are destroyed whatever the earlier calls return; the status is that of the last
   one. The object's memory stays with the caller. */
int j5driver_destroy(J5_t* driver) {
  driver->timer_destroy(&driver->frame_ready_poll_timer);
  driver->timer_destroy(&driver->sweep_timer);
  return driver->timer_destroy(&driver->notify_timer);
}

int j5driver_get_com(J5_t* driver, J5Com_t** com) {
  *com = driver->com;
  return 0;
}

/* Everything a new start must forget; the host's services and the modes stay. */
static void reset_state(J5_t* driver) {
  driver->zero_frame_count = 0;
  driver->frame_counter = 0;
  driver->tx_center_frequency = 3;
  driver->downconversion = false;
  driver->iq_split = true;
  driver->frame_area_offset = 0.0f;
  driver->frame_area_start = 0.0f;
  driver->frame_area_end = DEFAULT_AREA_END_M;
  driver->frame_read_size = 0;
  driver->fps = 0.0f;
  driver->poll_pending = false;
  driver->sweep_pending = false;
  driver->data_ready = false;
  driver->dac_max = driver->dac_min = 0;
  driver->iterations = 0;
  driver->pulses_per_step = 0;
  driver->normalization_offset = driver->normalization_scale = driver->downconversion_scale = 0.0f;
  driver->bytes_per_counter = 0;
  driver->requested_area_start = driver->requested_area_end = 0.0f;
  driver->rx_ram_first_line = driver->first_bin_offset = driver->rx_ram_last_line = driver->trailing_bins = 0;
  driver->external_load_caps = false;
  driver->sweep_armed = false;
  /* Null makes the next switch-on of downconversion upload its sets, and lets go of custom ones
     given before the start. */
  driver->coefficients_a = driver->coefficients_b = driver->coefficients_c = driver->coefficients_d = NULL;
  memset(driver->custom_a, 0, sizeof driver->custom_a);
  memset(driver->custom_b, 0, sizeof driver->custom_b);
  memset(driver->custom_c, 0, sizeof driver->custom_c);
  memset(driver->custom_d, 0, sizeof driver->custom_d);
}

/* A refused lock or a failed call is not reported from here; bring_up goes on to the ping, which
   returns its own status. */
static void set_enable_locked(J5_t* driver, bool enabled) {
  if (j5_lock(driver)) return;
  (void)driver->com->set_enable(driver->com, enabled);
  j5_unlock(driver);
}

/* The chip must answer a ping before firmware is loaded, and the firmware is started before clock
   and defaults are set. Only then are the cached values read back, since the frame area is
   computed from them. The first failing step ends the start with its status. */
static int bring_up(J5_t* driver, bool cycle_enable_line) {
  J5Com_t* com = driver->com;
  if (cycle_enable_line) {
    set_enable_locked(driver, false);
    com->wait_us(com, 10);
    set_enable_locked(driver, true);
    com->wait_us(com, 1000);
  }
  int result = j5_lock(driver);
  if (result) return result;
  result = com->ping(com);
  j5_unlock(driver);
  if (result) return result;

  result = j5_lock(driver);
  if (result) return result;
  result = com->upload_firmware_default(com);
  /* Waiting before the unlock keeps other lock holders off the chip for this time; a failed upload
     waits too. */
  com->wait_us(com, 100);
  j5_unlock(driver);
  if (result) return result;

  if ((result = j5_sw_action(driver, SW_ACTION_FIRMWARE_START))) return result;
  if ((result = j5driver_init_clock(driver))) return result;
  if ((result = j5driver_setup_default(driver))) return result;
  if ((result = _update_normalization_variables(driver))) return result;
  /* Needs the bytes per counter that the refresh above has just cached; with the 0 left by
     reset_state the read size would be 0. */
  if ((result = j5driver_set_frame_area(driver, driver->frame_area_start, driver->frame_area_end))) return result;
  if ((result = j5driver_set_downconversion(driver, false))) return result;
  if ((result = j5_sw_action(driver, SW_ACTION_FRAME_DONE))) return result;
  if (driver->sweep_trigger_method == 0) return j5_sw_action(driver, SW_ACTION_SWEEP_BY_TRIGGER_PIN);
  return 0;
}

/* Holds the lock over the whole start, waits included, so other lock takers cannot use the
   half-reset object. After a failure the cached settings are no longer the old ones. */
int j5driver_init(J5_t* driver, bool cycle_enable_line) {
  int result = j5_lock(driver);
  if (result) return result;
  reset_state(driver);
  result = bring_up(driver, cycle_enable_line);
  j5_unlock(driver);
  return result;
}
