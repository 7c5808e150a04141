#pragma once
/* The driver object behind J5_t, and the locking helpers every driver
 * operation uses. Callers of the driver treat the object as opaque. */
#include "J5Driver.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { J5_COEFFICIENT_COUNT = 32 };

struct J5 {
  int (*lock)(void* lock_object, uint32_t timeout);
  void (*unlock)(void* lock_object);
  void* lock_object;
  uint32_t lock_timeout;
  J5Com_t* com;
  int zero_frame_count;
  J5DriverTimer frame_ready_poll_timer;
  bool poll_pending;
  J5DriverTimer sweep_timer;
  J5DriverTimer notify_timer;
  bool sweep_pending;
  int (*trigger_sweep)(uint8_t trigger_argument);
  int (*enable_data_ready_handler)(J5_t* driver, void (*handler)(void*), void* argument, uint32_t frame_read_size);
  int (*disable_data_ready_handler)(J5_t* driver);
  int (*timer_create)(J5DriverTimer* timer, void (*callback)(void*), void* argument);
  int (*timer_destroy)(J5DriverTimer* timer);
  void (*notify_data_ready)(void* user);
  int (*read_frame_external)(J5_t* driver, uint8_t** bytes, uint32_t length, uint32_t* frame_counter);
  uint8_t trigger_argument;
  bool data_ready;
  uint32_t frame_counter;
  uint32_t frame_read_size;
  float fps;
  void* user;
  int frame_read_location;
  int frame_ready_strategy;
  int sweep_trigger_control;
  int sweep_trigger_method;
  int dac_max, dac_min;
  int iterations;
  int pulses_per_step;
  float normalization_offset, normalization_scale, downconversion_scale;
  int bytes_per_counter;
  int tx_center_frequency;
  uint32_t sampler_frequency;
  uint64_t sampler_frequency_rf;
  bool downconversion;
  bool iq_split;
  float frame_area_offset;
  float frame_area_start, frame_area_end;
  float requested_area_start, requested_area_end;
  int rx_ram_first_line, first_bin_offset, rx_ram_last_line, trailing_bins;
  bool external_load_caps;
  bool sweep_armed;
  const int8_t* coefficients_a;
  const int8_t* coefficients_b;
  const int8_t* coefficients_c;
  const int8_t* coefficients_d;
  int8_t custom_a[J5_COEFFICIENT_COUNT];
  int8_t custom_b[J5_COEFFICIENT_COUNT];
  int8_t custom_c[J5_COEFFICIENT_COUNT];
  int8_t custom_d[J5_COEFFICIENT_COUNT];
};

/* Takes the host lock when the object has one: 0, or BUSY. */
int j5_lock(J5_t* driver);
void j5_unlock(J5_t* driver);

/* Function body: `call` under the host lock, BUSY when the lock is refused. */
#define J5_RETURN_LOCKED(driver, call) \
  int locked_result_ = j5_lock(driver); \
  if (locked_result_) return locked_result_; \
  locked_result_ = (call);               \
  j5_unlock(driver);                     \
  return locked_result_

/* One command-layer call in its own lock/unlock pair (BUSY when the lock fails). */
int j5_pif_get(J5_t* driver, uint8_t address, uint8_t* value);
int j5_pif_set(J5_t* driver, uint8_t address, uint8_t value);
int j5_sw_set(J5_t* driver, uint8_t address, uint8_t value);
int j5_sw_action(J5_t* driver, uint8_t action);

/* Re-applies the frame area last requested. */
int j5_reapply_frame_area(J5_t* driver);
/* Refreshes the cached sweep values from the chip and the normalisation constants. */
int _update_normalization_variables(J5_t* driver);
void _update_normalization_constants(J5_t* driver);
int _update_downconversion_coeffs(J5_t* driver);
int _upload_downconversion_coeffs(J5_t* driver);

#ifdef __cplusplus
}
#endif
