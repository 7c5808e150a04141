/*
 * Offers the host one set of calls to start the chip, shape its sweeps and fetch frames, with
 * every setting kept in one opaque object. The order is j5driver_create, which stores the
 * callbacks and makes the timers, then j5driver_init, which resets the cached settings, loads the
 * firmware and applies defaults, then configuration and reading, and at the end j5driver_destroy.
 * Frame area, downconversion and bytes per counter together determine the cached read size, so
 * changing one can alter how many bytes and bins a frame has.
 */
#pragma once
/* J5 chip driver: configures one J5 radar chip and reads its frames. The
 * caller allocates the object (j5driver_get_object_size bytes) and passes it
 * to every call; chip access goes through the command layer (J5Com.h) and
 * everything that needs the host through J5DriverCallbacks. Functions return
 * a status of J5Status.h unless said otherwise. */
#include <stdbool.h>
#include <stdint.h>

#include "J5Com.h"
#include "J5Status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct J5 J5_t;

/* One periodic timer of the host: set_rate(record, Hz) with 0 stopping it. */
typedef struct J5DriverTimer {
  /* j5driver_create passes timer_create the address of a record it has not filled, so the host
     supplies both members. The records lie inside the driver object and live as long as it does. */
  uint32_t (*set_rate)(void* timer, uint32_t rate_hz);
  void* handle;
} J5DriverTimer;

/* Taken by value and copied into the object, so this struct may go away after j5driver_create;
   whatever lock_object points to must stay alive. */
typedef struct J5DriverCallbacks {
  int (*trigger_sweep)(uint8_t trigger_argument);
  int (*enable_data_ready_handler)(J5_t* driver, void (*handler)(void*), void* argument, uint32_t frame_read_size);
  int (*disable_data_ready_handler)(J5_t* driver);
  /* Called three times by j5driver_create without a null test, so it must be present. The argument
     is the driver object, to be handed to the callback unchanged. */
  int (*timer_create)(J5DriverTimer* timer, void (*callback)(void*), void* argument);
  int (*timer_destroy)(J5DriverTimer* timer);
  void (*notify_data_ready)(void* user);
  int (*read_frame_external)(J5_t* driver, uint8_t** bytes, uint32_t length, uint32_t* frame_counter);
  /* 0 means taken, and any other result makes the driver call return BUSY. It must allow nested
     taking by the same caller, because compound operations hold it around calls that lock for
     themselves. */
  int (*lock)(void* lock_object, uint32_t timeout);
  /* Called once for each successful lock, so nested locks are released one level at a time. */
  void (*unlock)(void* lock_object);
  void* lock_object;       /* null: the driver never locks */
  uintptr_t lock_timeout;  /* passed to lock unchanged */
} J5DriverCallbacks;

/* Lifecycle */
uint32_t j5driver_get_object_size(void);
/* Must come before every other call on the object, because it sets the command layer and the lock
   they use. */
int j5driver_create(J5_t* driver, J5Com_t* com, void* user, uint8_t trigger_argument, J5DriverCallbacks callbacks);
/* With cycle_enable_line the chip is disabled for 10 microseconds and given 1000 more after
   enabling. Frame area, offset, frame rate and filter sets are forgotten; triggering modes are
   kept. */
int j5driver_init(J5_t* driver, bool cycle_enable_line);
int j5driver_destroy(J5_t* driver);
int j5driver_get_com(J5_t* driver, J5Com_t** com);

/* Register and firmware access */
int j5driver_set_pif_register(J5_t* driver, uint8_t address, uint8_t value);
int j5driver_get_pif_register(J5_t* driver, uint8_t address, uint8_t* value);
int j5driver_set_xif_register(J5_t* driver, uint8_t address, uint8_t value);
int j5driver_get_xif_register(J5_t* driver, uint8_t address, uint8_t* value);
int _j5driver_set_j5_sw_register(J5_t* driver, uint8_t address, uint8_t value);
int _j5driver_get_j5_sw_register(J5_t* driver, uint8_t address, uint8_t* value);
int j5driver_set_j5_sw_action(J5_t* driver, uint8_t action);
int j5driver_set_spi_register(J5_t* driver, uint8_t address, uint8_t value);
int j5driver_get_spi_register(J5_t* driver, uint8_t address, uint8_t* value);
int j5driver_write_to_spi_register(J5_t* driver, uint8_t address, const uint8_t* data, uint32_t length);
int j5driver_read_from_spi_register(J5_t* driver, uint8_t address, uint8_t* data, uint32_t length);
int j5driver_write_to_i2c_register(J5_t* driver, uint8_t address, const uint8_t* data, uint32_t length);
int j5driver_read_from_i2c_register(J5_t* driver, uint8_t* data, uint32_t length);
int j5driver_upload_firmware_default(J5_t* driver);
int j5driver_upload_firmware_custom(J5_t* driver, const uint8_t* image, uint32_t length);
int j5driver_upload_firmware_custom_verify_and_boot(J5_t* driver, const uint8_t* image, uint32_t length);
int j5driver_verify_firmware(J5_t* driver, const uint8_t* image, uint32_t length);
int j5driver_get_sample_id(J5_t* driver, uint32_t* id);
int j5driver_set_irq_pin(J5_t* driver, int pin);
int j5driver_set_enable(J5_t* driver, bool enabled);
/* Callers give the value unshifted: for the low bit of the first RAM line, mask 0x02 goes with a
   value of 0 or 1. */
int j5driver_set_pif_segment(J5_t* driver, uint8_t address, uint8_t mask, uint8_t value);
int j5driver_get_pif_segment(J5_t* driver, uint8_t address, uint8_t mask, uint8_t* value);

/* Chip bring-up */
int j5driver_init_clock(J5_t* driver);
int j5driver_setup_plls(J5_t* driver, int tx_center_frequency);
int j5driver_setup_default(J5_t* driver);
/* With downconversion on, only settings 3, 4, 6, 7 and 8 have built-in coefficient sets. */
int j5driver_set_tx_center_frequency(J5_t* driver, int setting);
int j5driver_get_tx_center_frequency(J5_t* driver, int* setting);
int j5driver_set_external_load_caps(J5_t* driver, bool external);
int j5driver_ldo_enable_all(J5_t* driver);
int j5driver_ldo_enable(J5_t* driver, int mask);
int _j5driver_enable_dvdd_tx(J5_t* driver);
int _j5driver_enable_dvdd_rx(J5_t* driver);
int _j5driver_enable_avdd_rx(J5_t* driver);
int _j5driver_enable_avdd_tx(J5_t* driver);

/* Frame area and sweep parameters */
extern const uint32_t J5DRIVER_BINS_PER_RX_MFRAMES;
/* Eight times the finer constant, which is why j5driver_set_frame_length writes 8 * m fine
   m-frames for m coarse ones. */
extern const uint32_t J5DRIVER_BINS_PER_RX_MFRAMES_COARSE;

/* Both input and result of the area calculations. The integer version needs prf_div,
   downconversion, offset_um and both sampler frequencies filled in and leaves start_m and end_m
   alone. The float version takes just prf_div from here, the rest from the driver, and leaves
   start_um and end_um alone. */
typedef struct J5FrameArea {
  uint32_t rx_mframes_coarse;
  uint32_t rx_mframes;
  /* A line holds four bins, or a single one with downconversion; both line numbers are inclusive. */
  int rx_ram_first_line;
  int rx_ram_last_line;
  /* At most one of the two waits exceeds 1: the RX wait for later starts, the TX wait for earlier
     ones. */
  uint8_t rx_wait;
  uint8_t tx_wait;
  uint8_t prf_div;
  uint8_t downconversion;
  uint32_t sampler_frequency;
  int offset_um;
  uint64_t sampler_frequency_rf;
  float start_m;
  float end_m;
  int start_um;
  int end_um;
  int first_bin_offset;
  /* Unwanted bins at the end of the last line, 0 to 3; the read size already leaves them out. */
  int trailing_bins;
} J5FrameArea;

int j5driver_calculate_frame_area(int start_um, int end_um, J5FrameArea* area);
int j5driver_set_frame_area(J5_t* driver, float start_m, float end_m);
/* Gives the area after rounding to whole bins and limiting to what the chip reaches, which can
   differ from the one requested. */
int j5driver_get_frame_area(J5_t* driver, float* start_m, float* end_m);
int j5driver_set_frame_area_offset(J5_t* driver, float metres);
int j5driver_get_frame_area_offset(J5_t* driver, float* metres);
int j5driver_get_frame_read_size(J5_t* driver, uint32_t* size);
/* Values below 4 are refused and larger ones are cut to the PRF divisor. It selects the whole RAM
   in place of the current area. */
int j5driver_set_frame_length(J5_t* driver, uint8_t coarse_mframes);
int j5driver_get_frame_length(J5_t* driver, uint8_t* coarse_mframes);
int j5driver_set_iterations(J5_t* driver, int iterations);
int j5driver_get_iterations(J5_t* driver, uint8_t* iterations);
int j5driver_set_pulses_per_step(J5_t* driver, uint16_t pulses);
int j5driver_get_pulses_per_step(J5_t* driver, uint16_t* pulses);
int j5driver_set_dac_min(J5_t* driver, uint32_t value);
int j5driver_get_dac_min(J5_t* driver, uint16_t* value);
int j5driver_set_dac_max(J5_t* driver, uint32_t value);
int j5driver_get_dac_max(J5_t* driver, uint16_t* value);

/* Writes no register but does replace the object's cached area and the request that is applied
   again later. */
int j5driver_calculate_frame_area_float(J5_t* driver, J5FrameArea* area, float start_m, float end_m);
int j5driver_get_frame_bin_count(J5_t* driver, uint32_t* bins);
int j5driver_set_prf_div(J5_t* driver, uint8_t divisor);
int j5driver_get_prf_div(J5_t* driver, uint8_t* divisor);
int j5driver_set_tx_power(J5_t* driver, int power);
int j5driver_get_tx_power(J5_t* driver, int* power);
int j5driver_set_rx_wait(J5_t* driver, uint8_t wait);
int j5driver_get_rx_wait(J5_t* driver, uint8_t* wait);
int j5driver_set_tx_wait(J5_t* driver, uint8_t wait);
int j5driver_get_tx_wait(J5_t* driver, uint8_t* wait);
int _j5driver_set_rx_ram_first_line(J5_t* driver, int line);
int _j5driver_set_rx_ram_last_line(J5_t* driver, int line);
int j5driver_set_subsweeps(J5_t* driver, uint8_t subsweeps);
int j5driver_get_subsweeps(J5_t* driver, uint8_t* subsweeps);
int j5driver_set_bytes_per_counter(J5_t* driver, uint8_t bytes);
int j5driver_get_bytes_per_counter(J5_t* driver, int* bytes);
/* Centres a DAC window of `range` steps on the measured level; 9 when the chip never finishes the sweep. */
int j5driver_set_dac_auto(J5_t* driver, uint32_t range);
int j5driver_get_sampler_frequency(J5_t* driver, float* hz);
int j5driver_get_sampler_frequency_rf(J5_t* driver, float* hz);
int j5driver_get_bin_length(J5_t* driver, float* metres);
int j5driver_get_sweep_time(J5_t* driver, float* seconds);

/* Frame reading */
int j5driver_read_frame_bytes(J5_t* driver, uint32_t length, uint8_t** bytes, uint32_t* frame_counter);
int j5driver_read_frame(J5_t* driver, uint32_t* frame_counter, int32_t* values, uint32_t count);
/* The count is in values, not bytes: j5driver_set_dac_auto passes the read size over the bytes per
   counter, less first_bin_offset. */
int j5driver_read_frame_normalized(J5_t* driver, uint32_t* frame_counter, float* values, uint32_t count);
int _j5driver_unpack_frame(J5_t* driver, int32_t* values, uint32_t count, const uint8_t* bytes, uint32_t length);
int _j5driver_unpack_downconverted_frame(J5_t* driver, int32_t* values, uint32_t count, const uint8_t* bytes,
                                         uint32_t length);
int _j5driver_unpack_and_normalize_frame(J5_t* driver, float* values, uint32_t count, const uint8_t* bytes,
                                         uint32_t length);
int _j5driver_unpack_and_normalize_downconverted_frame(J5_t* driver, float* values, uint32_t count,
                                                       const uint8_t* bytes, uint32_t length);
uint32_t _get_mask(int bytes);
bool j5driver_has_read_too_many_zero_frames(J5_t* driver);
/* The length must be 32, and only the low six bits of an entry are used. */
int j5driver_set_filter_coefficients(J5_t* driver, const int8_t* a, const int8_t* b, const int8_t* c, const int8_t* d,
                                     uint8_t length);
int j5driver_get_filter_coefficients(J5_t* driver, int8_t* a, int8_t* b, int8_t* c, int8_t* d, uint8_t length);

/* Configuration check: 0, or the first broken rule's status (22 to 26, or 1) */
int j5driver_check_configuration(J5_t* driver);

/* Downconversion and normalisation */
int j5driver_set_downconversion(J5_t* driver, bool on);
int j5driver_get_downconversion(J5_t* driver, bool* on);

/* Frame rate, sweep triggering and frame-ready signalling */
int j5driver_set_fps(J5_t* driver, float hz);
int j5driver_get_fps(J5_t* driver, float* hz);
/* j5driver_set_dac_auto puts this mode to 0 while it measures, then restores it together with the
   frame rate. */
int j5driver_set_sweep_trigger_control(J5_t* driver, int control);
int j5driver_set_sweep_trigger_method(J5_t* driver, int method);
int j5driver_get_sweep_trigger_method(J5_t* driver, int* method);
int j5driver_set_frame_ready_strategy(J5_t* driver, int strategy);
int j5driver_set_frame_read_location(J5_t* driver, int location);
int j5driver_set_frame_trigger_period(J5_t* driver, uint32_t period_100us);
int j5driver_start_sweep(J5_t* driver);
int j5driver_get_sweep_status(J5_t* driver, bool* pending);
int j5driver_get_poll_status(J5_t* driver, bool* pending);
int j5driver_is_frame_ready(J5_t* driver, bool* ready);
extern const float measured_fps_from_j5_timer_1_34hz[34];
/* These three take void* because they are the callbacks j5driver_create gives to timer_create,
   with the driver object as argument. */
void _timer_frame_ready_poll(void* driver);
void _timer_sweep(void* driver);
void _data_ready_callback(void* driver);

#ifdef __cplusplus
}
#endif
