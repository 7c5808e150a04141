#ifndef J5SENSOR_H
#define J5SENSOR_H
/* Sensor-module library: drives one J5 sensor module per process from an
 * algorithm-configuration blob (configuration record, range table, threshold
 * rows and the module firmware). The caller keeps the blob alive and
 * unchanged from the initialise call until j5sensor_deinitialize. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  J5SENSOR_OK = 0,
  J5SENSOR_ERROR = -1,
  J5SENSOR_BLOB_SIZE = -2,
  J5SENSOR_BLOB_CORRUPT = -3,
  J5SENSOR_BLOB_TYPE = -4,
  J5SENSOR_BLOB_FORMAT = -5,
  J5SENSOR_FIRMWARE_INTERFACE = -10,
  J5SENSOR_FIRMWARE_VERIFY = -11,
  J5SENSOR_CHIPINTERFACE = -12,
  J5SENSOR_NO_CONTACT = -13,
  J5SENSOR_INVALID_PARAMETER = -14,
  J5SENSOR_NOT_ALLOWED = -15,
  J5SENSOR_OSCILLATOR = -16
};

enum { J5SENSOR_MODE_NORMAL = 1, J5SENSOR_MODE_EVENT = 2 };

enum {
  J5SENSOR_BLOB_HEADER_SIZE = 24,
  J5SENSOR_BLOB_TYPE_TAG = 0xDA1A,
  J5SENSOR_BLOB_FORMAT_TAG = 0x845333cb,
  J5SENSOR_REPORT_SIZE = 19,
  J5SENSOR_MAX_THRESHOLDS = 24
};

/* Layouts as they travel on the bus and lie in the blob: packed,
 * little-endian (the library runs on little-endian hosts). */
#pragma pack(push, 1)
typedef struct {
  uint16_t firmware_offset;
  uint16_t firmware_size;
  uint16_t thresholds_offset;
  uint16_t thresholds_count;
  uint16_t ranges_offset;
  uint16_t reserved;
  int16_t min_range_cm;
  int16_t max_range_cm;
  uint16_t default_range_cm;
  uint8_t radar_bins;
  uint8_t decimation;
  uint8_t frame_rate;
  uint8_t first_range_bin;
  uint8_t default_sensitivity_level;
} j5sensor_configuration_t;

typedef struct {
  uint32_t sample_id;
  uint8_t chip_revision_id;
  uint8_t algorithm_version[3];
  uint32_t firmware_version;
  uint32_t algorithm_commit_hash;
  uint32_t algorithm_variant_hash;
} j5sensor_info_t;

typedef struct {
  uint16_t report_interval;
  uint16_t frame_period;
  uint8_t first_range_bin;
  uint8_t last_range_bin;
  uint16_t thresholds[J5SENSOR_MAX_THRESHOLDS];
} j5sensor_settings_t;
#pragma pack(pop)

/* The module's operations over one bus; every one returns 0 or a code of
 * the table above. */
typedef struct {
  int8_t (*upload_firmware)(const uint8_t* image, size_t size);
  int8_t (*start_mode)(uint8_t mode, uint8_t flag);
  int8_t (*read_register)(uint16_t address, uint8_t* value);
  int8_t (*write_register)(uint16_t address, uint8_t value);
  int8_t (*write_settings)(const j5sensor_settings_t* settings);
  int8_t (*read_sensor_data)(uint8_t* buffer, size_t capacity, size_t* bytes_read);
  int8_t (*close)(void);
  int8_t (*timer_command)(uint8_t argument);
  int8_t (*acknowledge)(void);
  int8_t (*read_module_info)(j5sensor_info_t* info);
} j5sensor_vtable_t;

extern const j5sensor_vtable_t j5sensor_vtable_i2c;
extern const j5sensor_vtable_t j5sensor_vtable_spi;

int j5sensor_initialize_i2c(const uint8_t* blob, size_t size);
int j5sensor_initialize_spi(const uint8_t* blob, size_t size);
int j5sensor_deinitialize(void);

const j5sensor_configuration_t* j5sensor_get_configuration(void);
const j5sensor_info_t* j5sensor_get_info(void);

uint16_t j5sensor_get_range_cm(void);
uint8_t j5sensor_get_sensitivity_level(void);
int j5sensor_set_range_cm(uint16_t range_cm);
int j5sensor_set_sensitivity_level(uint8_t level);
int j5sensor_set_periodic_report_interval(uint16_t frames);
uint16_t j5sensor_get_periodic_report_interval(void);

int j5sensor_start_normal_mode(void);
int j5sensor_start_event_mode(uint8_t flag);
int j5sensor_start_recording_mode(void);
int j5sensor_start_test_mode(int kind);
int j5sensor_stop(void);

size_t j5sensor_get_sensor_data(uint8_t* buffer, size_t capacity);
uint8_t j5sensor_get_detection_state(const uint8_t* report);
uint8_t j5sensor_get_events(const uint8_t* report);

uint8_t j5sensor_get_frame_rate(void);
uint8_t j5sensor_get_number_of_radar_bins(void);
size_t j5sensor_get_max_sensor_data_size_recording_mode(void);
size_t j5sensor_get_max_sensor_data_size_event_mode(void);
bool j5sensor_is_recording(void);
uint8_t j5sensor_make_firmware_hash(void);
int j5sensor_get_last_error(void);
const char* j5sensor_convert_error_to_string(int8_t code);

/* Queue waits of the SPI protocol: drain the queue's data register until
 * (status & mask) == value; -1 after 33 discarded bytes. */
int flush_SPI_fifo(uint8_t mask, uint8_t value);
int flush_CPU_fifo(uint8_t mask, uint8_t value);

#ifdef __cplusplus
}
#endif

#endif
