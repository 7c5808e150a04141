/* Sensor-module library: blob checks, module state, range and sensitivity,
 * starts with the oscillator check, report reads. One module per process. */
#include <string.h>

#include "chipinterface.h"
#include "j5sensor_internal.h"

/* Record fields are used directly from the blob's bytes, without swapping, so the build must stop
   on a machine with the other byte order. */
_Static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the blob and the bus records are little-endian");
/* The configuration record is laid over the blob by a cast; padding added by a changed struct
   would shift its fields. */
_Static_assert(sizeof(j5sensor_configuration_t) == 23, "configuration record layout");
_Static_assert(sizeof(j5sensor_info_t) == 20, "information block layout");
_Static_assert(sizeof(j5sensor_settings_t) == 54, "settings record layout");

/* Initialise leads to state 1 and a start to state 2; stop goes back to 1. A failed start or
   report read drops to 0, after which the module must be initialised again. */
enum { STATE_NOT_INITIALISED = 0, STATE_INITIALISED = 1, STATE_RUNNING = 2 };

enum {
  OSCILLATOR_NOMINAL_US = 145635,
  /* In thousandths of the nominal interval, so about 94.5 to 196.7 ms are accepted. The time-out
     of 250 ms lies above that, so a slow but acceptable oscillator is still measured. */
  OSCILLATOR_TOLERANCE = 350,
  OSCILLATOR_ATTEMPTS = 3,
  OSCILLATOR_TIMEOUT_US = 250000,
  OSCILLATOR_TIMER_ARGUMENT = 5,
  I2C_BUS_SPEED = 400000,
  I2C_ADDRESS = 0x5A,
  SPI_BUS_SPEED = 32000000
};

/* The state of the one module. The configuration, ranges, thresholds and firmware pointers lead
   into the caller's blob and nothing is copied from there but the header fields and the chosen
   settings, so the blob must stay alive and unchanged while the module is in use. */
static struct {
  const j5sensor_vtable_t* bus;
  uint8_t state;
  uint8_t mode;
  int8_t last_error;
  bool recording;
  bool bus_open; /* an interface built by an initialise call and not yet closed */
  /* Measured speed in thousandths, 1000 being nominal; 0 means not measured yet and makes the next
     start run the oscillator check. */
  int32_t calibration;
  const j5sensor_configuration_t* configuration;
  const uint8_t* ranges;
  const uint8_t* thresholds;
  const uint8_t* firmware;
  uint16_t firmware_size;
  uint8_t entries;
  uint8_t levels;
  uint8_t level;
  j5sensor_info_t info;
  j5sensor_settings_t settings;
} lib;

/* Records the code and hands it back, so a caller can store and return an error in one statement. */
static int fail(int code) {
  lib.last_error = (int8_t)code;
  return code;
}

int j5sensor_fail(int code) { return fail(code); }

const j5sensor_vtable_t* j5sensor_bus(void) { return lib.bus; }

/* Reading byte by byte works at odd offsets too; the bytes 34 12 in hex give 0x1234. */
static uint16_t read_u16(const uint8_t* bytes) { return (uint16_t)(bytes[0] | (bytes[1] << 8)); }

static uint32_t read_u32(const uint8_t* bytes) {
  /* Each byte is widened before its shift, since a high byte shifted by 24 as a signed int could
     overflow. */
  return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

/* Subtracting instead of adding offset and length avoids a sum that wraps. In a payload of 100,
   offset 90 with length 10 fits and length 11 does not. */
static bool within(size_t offset, size_t length, size_t payload) { return offset <= payload && length <= payload - offset; }

/* Locates the record, tables and image inside the payload; -3 when any of
 * them would reach past it or the table geometry is unusable. */
static int locate_payload(const uint8_t* payload, size_t length) {
  if (length < 2) {
    return J5SENSOR_BLOB_CORRUPT;
  }
  const uint16_t record_offset = read_u16(payload);
  if (!within(record_offset, sizeof(j5sensor_configuration_t), length)) {
    return J5SENSOR_BLOB_CORRUPT;
  }
  const j5sensor_configuration_t* record = (const j5sensor_configuration_t*)(payload + record_offset);
  /* Both fields are divisors: decimation just below and frame_rate when a start works out the
     frame period. */
  if (record->decimation == 0 || record->frame_rate == 0) {
    return J5SENSOR_BLOB_CORRUPT;
  }
  const unsigned entries = record->radar_bins / record->decimation;
  /* Zero entries would make the division for lib.levels fail, and the upper limit keeps
     apply_sensitivity inside the thresholds array of the settings. */
  if (entries == 0 || entries > J5SENSOR_MAX_THRESHOLDS ||
      !within(record->ranges_offset, entries * 2u, length) ||
      !within(record->thresholds_offset, record->thresholds_count * 2u, length) ||
      !within(record->firmware_offset, record->firmware_size, length)) {
    return J5SENSOR_BLOB_CORRUPT;
  }
  /* The module state is filled in after the last check, so a refused payload leaves
     lib.configuration null as initialise set it. */
  lib.configuration = record;
  lib.ranges = payload + record->ranges_offset;
  lib.thresholds = payload + record->thresholds_offset;
  lib.firmware = payload + record->firmware_offset;
  lib.firmware_size = record->firmware_size;
  lib.entries = (uint8_t)entries;
  /* The threshold table holds one row of entries for each level: 45 thresholds with 15 entries
     give 3 levels, and a remainder is dropped. */
  lib.levels = (uint8_t)(record->thresholds_count / entries);
  return J5SENSOR_OK;
}

static int read_header(const uint8_t* blob, size_t size) {
  /* The size is tested before the length field is read, and the header size is subtracted only
     once it is known to fit. Bytes after the declared payload are accepted. */
  if (blob == NULL || size < J5SENSOR_BLOB_HEADER_SIZE || read_u32(blob + 4) > size - J5SENSOR_BLOB_HEADER_SIZE) {
    return J5SENSOR_BLOB_SIZE;
  }
  if (read_u16(blob) != J5SENSOR_BLOB_TYPE_TAG) {
    return J5SENSOR_BLOB_TYPE;
  }
  if (read_u32(blob + 20) != J5SENSOR_BLOB_FORMAT_TAG) {
    return J5SENSOR_BLOB_FORMAT;
  }
  lib.info.algorithm_variant_hash = read_u32(blob + 8);
  lib.info.firmware_version = read_u32(blob + 16);
  /* This byte selects how the field at offset 12 is read: as a four-byte hash or as three version
     bytes. With another value both stay zero from the memset in initialise. */
  if (blob[2] == 1) {
    lib.info.algorithm_commit_hash = read_u32(blob + 12);
  } else if (blob[2] == 2) {
    memcpy(lib.info.algorithm_version, blob + 12, 3);
  }
  return J5SENSOR_OK;
}

static int apply_sensitivity(uint8_t level) {
  if (level < 1 || level > lib.levels) {
    return J5SENSOR_INVALID_PARAMETER;
  }
  /* Levels count from 1, so the first row belongs to level 1. With 15 entries of two bytes, level
     2 starts at byte 30. */
  const uint8_t* row = lib.thresholds + (size_t)(level - 1) * lib.entries * 2u;
  for (unsigned i = 0; i < lib.entries; ++i) {
    lib.settings.thresholds[i] = read_u16(row + 2 * i);
  }
  lib.level = level;
  return J5SENSOR_OK;
}

static int apply_range(uint16_t range_cm) {
  /* The value is taken as signed, like the table entries: 0xFFFF is -1 and not 65535. */
  const int32_t range = (int16_t)range_cm;
  if (range < lib.configuration->min_range_cm || range > lib.configuration->max_range_cm) {
    return J5SENSOR_INVALID_PARAMETER;
  }
  unsigned index = 0;
  /* Finds the first entry that is not below the request, which relies on an ascending table. With
     entries 20, 40 and 60 a request for 50 stops at index 2 and so selects 60. */
  while (index < lib.entries && (int16_t)read_u16(lib.ranges + 2 * index) < range) {
    ++index;
  }
  /* A request beyond the last entry is refused, and so is one that the first entry already covers,
     so last_range_bin is never 0 after a successful call. */
  if (index == lib.entries || index == 0) {
    return J5SENSOR_INVALID_PARAMETER;
  }
  lib.settings.first_range_bin = lib.configuration->first_range_bin;
  lib.settings.last_range_bin = (uint8_t)index;
  return J5SENSOR_OK;
}

static int initialise(const uint8_t* blob, size_t size) {
  /* Old state is cleared before the first check, so a failure cannot leave the previous module
     marked as usable. Clearing the calibration makes the first start measure the oscillator again. */
  lib.mode = 0;
  lib.state = STATE_NOT_INITIALISED;
  lib.recording = false;
  lib.calibration = 0;
  lib.configuration = NULL;
  memset(&lib.info, 0, sizeof lib.info);
  int result = read_header(blob, size);
  if (result == J5SENSOR_OK) {
    result = locate_payload(blob + J5SENSOR_BLOB_HEADER_SIZE, read_u32(blob + 4));
  }
  if (result != J5SENSOR_OK) {
    return fail(result);
  }
  lib.last_error = J5SENSOR_OK;
  /* The bus is used only after the blob has passed its checks. */
  if (lib.bus->read_module_info(&lib.info) != J5SENSOR_OK) {
    return fail(J5SENSOR_NO_CONTACT);
  }
  lib.state = STATE_INITIALISED;
  if (apply_sensitivity(lib.configuration->default_sensitivity_level) != J5SENSOR_OK ||
      apply_range(lib.configuration->default_range_cm) != J5SENSOR_OK) {
    lib.state = STATE_NOT_INITIALISED;
    return fail(J5SENSOR_INVALID_PARAMETER);
  }
  /* The default interval is ten times the frame rate, for example 60 at a rate of 6. */
  lib.settings.report_interval = (uint16_t)(lib.configuration->frame_rate * 10u);
  lib.last_error = J5SENSOR_OK;
  return J5SENSOR_OK;
}

/* Initialisation over the bus just chosen, whose interface the caller has
 * tried to create; an interface that was created is closed again when the
 * initialisation fails. */
static int initialise_over_bus(int created, const uint8_t* blob, size_t size) {
  /* With no interface created there is nothing to close, so bus_open is left alone. */
  if (created != 0) {
    return fail(J5SENSOR_CHIPINTERFACE);
  }
  lib.bus_open = true;
  const int result = initialise(blob, size);
  if (result != J5SENSOR_OK) {
    lib.bus->close();
    lib.bus_open = false;
  }
  return result;
}

int j5sensor_initialize_i2c(const uint8_t* blob, size_t size) {
  /* The bus table is chosen first because initialise_over_bus reads the module, and on failure
     closes the interface, through it. */
  lib.bus = &j5sensor_vtable_i2c;
  return initialise_over_bus(chipinterface_create_i2c(I2C_BUS_SPEED, I2C_ADDRESS), blob, size);
}

int j5sensor_initialize_spi(const uint8_t* blob, size_t size) {
  lib.bus = &j5sensor_vtable_spi;
  return initialise_over_bus(chipinterface_create_spi(SPI_BUS_SPEED), blob, size);
}

int j5sensor_deinitialize(void) {
  /* A running chip is disabled before its bus is closed. On failure the state is kept, so the call
     can be repeated. */
  if (lib.state == STATE_RUNNING && chipinterface_set_chip_enabled(false) != 0) {
    return fail(J5SENSOR_CHIPINTERFACE);
  }
  /* A failed start or report read leaves state 0 with the bus still open;
   * it is released here too, so the bridge is free for others. */
  if (lib.state != STATE_NOT_INITIALISED || lib.bus_open) {
    const int8_t closed = lib.bus->close();
    if (closed != J5SENSOR_OK) {
      return fail(closed);
    }
  }
  lib.bus_open = false;
  lib.state = STATE_NOT_INITIALISED;
  lib.configuration = NULL;
  lib.firmware = NULL;
  lib.firmware_size = 0;
  return J5SENSOR_OK;
}

int32_t j5sensor_oscillator_deviation(uint32_t elapsed_us) {
  /* 64-bit product: intervals past 2.1 s would overflow 32 bits, and are
   * far outside the tolerance anyway. */
  return (int32_t)(((int64_t)OSCILLATOR_NOMINAL_US * 1000 - (int64_t)elapsed_us * 1000) / OSCILLATOR_NOMINAL_US);
}

/* One attempt: 0 accepted, 1 rejected, or a failure code. */
static int measure_oscillator(void) {
  uint32_t t0 = 0;
  uint32_t t1 = 0;
  /* The clock is read before the timer command, so the time the command takes on the bus is part
     of the interval. */
  if (chipinterface_get_time_microseconds(&t0) != 0) {
    return J5SENSOR_CHIPINTERFACE;
  }
  const int8_t timer = lib.bus->timer_command(OSCILLATOR_TIMER_ARGUMENT);
  if (timer != J5SENSOR_OK) {
    return timer;
  }
  if (chipinterface_wait_for_interrupt(OSCILLATOR_TIMEOUT_US) != 0 || chipinterface_get_time_microseconds(&t1) != 0) {
    return J5SENSOR_CHIPINTERFACE;
  }
  /* Unsigned subtraction stays right when the microsecond clock wraps: from 0xFFFFFFF0 to 0x10 is
     32. */
  const int32_t deviation = j5sensor_oscillator_deviation(t1 - t0);
  /* Also stored for a rejected attempt; a later attempt overwrites it, or run_start sets it back
     to 0 when the check fails. */
  lib.calibration = 1000 + deviation;
  if (deviation < -OSCILLATOR_TOLERANCE || deviation > OSCILLATOR_TOLERANCE) {
    return 1;
  }
  return lib.bus->acknowledge();
}

static int check_oscillator(void) {
  for (int attempt = 0; attempt < OSCILLATOR_ATTEMPTS; ++attempt) {
    const int result = measure_oscillator();
    /* Just the value 1 leads to another attempt. Success and failure codes, which must be negative
       for this test, end the loop. */
    if (result <= 0) {
      return result;
    }
  }
  return J5SENSOR_OSCILLATOR;
}

static int run_start(uint8_t mode, uint8_t flag) {
  int result = lib.bus->upload_firmware(lib.firmware, lib.firmware_size);
  /* The check runs after the upload and is skipped once a calibration is kept, so a restart after
     a stop does not measure again. */
  if (result == J5SENSOR_OK && lib.calibration == 0) {
    result = check_oscillator();
    if (result != J5SENSOR_OK) {
      lib.calibration = 0;
    }
  }
  if (result == J5SENSOR_OK) {
    /* Scales the frame period by the measured speed. Calibration 1000 and rate 10 give 17578000 /
       10 / 1000 = 1757. The largest accepted calibration is 1350, so the product fits 32 bits and
       the result 16 bits even at rate 1. */
    lib.settings.frame_period = (uint16_t)((uint32_t)lib.calibration * 17578u / lib.configuration->frame_rate / 1000u);
    result = lib.bus->write_settings(&lib.settings);
  }
  if (result == J5SENSOR_OK) {
    result = lib.bus->start_mode(mode, flag);
  }
  return result;
}

static int start(uint8_t mode, uint8_t flag) {
  if (lib.state != STATE_INITIALISED) {
    return fail(J5SENSOR_NOT_ALLOWED);
  }
  const int result = run_start(mode, flag);
  if (result != J5SENSOR_OK) {
    /* A failed start needs a new initialise. The chip is disabled as well, and if that fails its
       error replaces the first one. */
    lib.state = STATE_NOT_INITIALISED;
    return fail(chipinterface_set_chip_enabled(false) != 0 ? J5SENSOR_CHIPINTERFACE : result);
  }
  lib.state = STATE_RUNNING;
  lib.mode = mode;
  lib.last_error = J5SENSOR_OK;
  return J5SENSOR_OK;
}

int j5sensor_start_normal_mode(void) { return start(J5SENSOR_MODE_NORMAL, 0); }

int j5sensor_start_event_mode(uint8_t flag) { return start(J5SENSOR_MODE_EVENT, flag); }

int j5sensor_start_recording_mode(void) {
  lib.recording = true;
  if (lib.state == STATE_INITIALISED) {
    /* Set before the start, which writes the settings to the module. The value stays after a stop
       until it is set again or the module is initialised. */
    lib.settings.report_interval = 1;
  } else {
    lib.last_error = J5SENSOR_NOT_ALLOWED;
  }
  return start(J5SENSOR_MODE_EVENT, 1);
}

int j5sensor_stop(void) {
  if (lib.state != STATE_RUNNING) {
    return fail(J5SENSOR_NOT_ALLOWED);
  }
  /* Configuration, settings and calibration are kept, so a start may follow directly without a new
     initialise. */
  lib.state = STATE_INITIALISED;
  lib.recording = false;
  return chipinterface_set_chip_enabled(false) != 0 ? fail(J5SENSOR_CHIPINTERFACE) : J5SENSOR_OK;
}

size_t j5sensor_report_size(void) {
  const size_t bins = lib.configuration != NULL ? lib.configuration->radar_bins : 0;
  /* Recording adds four bytes for each radar bin, 240 for 60 bins. Without a configuration the bin
     count is taken as 0. */
  return J5SENSOR_REPORT_SIZE + (lib.recording ? 4u * bins : 0u);
}

size_t j5sensor_get_sensor_data(uint8_t* buffer, size_t capacity) {
  /* Recording passes this test too, because it starts in event mode with its flag set. */
  if (lib.state != STATE_RUNNING || lib.mode != J5SENSOR_MODE_EVENT) {
    fail(J5SENSOR_NOT_ALLOWED);
    return 0;
  }
  if (buffer == NULL || capacity < j5sensor_report_size()) {
    fail(J5SENSOR_INVALID_PARAMETER);
    return 0;
  }
  size_t bytes_read = 0;
  const int8_t result = lib.bus->read_sensor_data(buffer, capacity, &bytes_read);
  if (result != J5SENSOR_OK) {
    /* A failed read ends the run and disables the chip but leaves the bus open, so
       j5sensor_deinitialize still has to be called. */
    lib.state = STATE_NOT_INITIALISED;
    fail(chipinterface_set_chip_enabled(false) != 0 ? J5SENSOR_CHIPINTERFACE : result);
  }
  return bytes_read;
}

/* Reads a fixed offset without a check, so the report must hold at least 19 bytes. */
uint8_t j5sensor_get_detection_state(const uint8_t* report) { return report[18]; }

uint8_t j5sensor_get_events(const uint8_t* report) { return report[0]; }

/* Getters and setters allowed only while a module is initialised (or, for
 * the getters, running). */
static bool allowed(bool running_too) {
  /* A refusal is also recorded as the last error, so callers just return their fallback value. */
  if (lib.state == STATE_INITIALISED || (running_too && lib.state == STATE_RUNNING)) {
    return true;
  }
  fail(J5SENSOR_NOT_ALLOWED);
  return false;
}

const j5sensor_configuration_t* j5sensor_get_configuration(void) { return lib.configuration; }

const j5sensor_info_t* j5sensor_get_info(void) { return allowed(true) ? &lib.info : NULL; }

uint16_t j5sensor_get_range_cm(void) {
  /* Gives the table entry in use and not the number asked for: in the example of 20, 40 and 60, a
     request for 50 reads back as 60. */
  return allowed(true) ? read_u16(lib.ranges + 2 * lib.settings.last_range_bin) : 0;
}

uint8_t j5sensor_get_sensitivity_level(void) { return allowed(true) ? lib.level : 0; }

int j5sensor_set_range_cm(uint16_t range_cm) {
  /* Refused while running, because the settings go to the module only during a start. */
  if (!allowed(false)) {
    return J5SENSOR_NOT_ALLOWED;
  }
  const int result = apply_range(range_cm);
  return result == J5SENSOR_OK ? result : fail(result);
}

int j5sensor_set_sensitivity_level(uint8_t level) {
  if (!allowed(false)) {
    return J5SENSOR_NOT_ALLOWED;
  }
  const int result = apply_sensitivity(level);
  /* A refused level leaves the old thresholds and level in place, as apply_sensitivity tests it
     before writing. */
  return result == J5SENSOR_OK ? result : fail(result);
}

int j5sensor_set_periodic_report_interval(uint16_t frames) {
  if (!allowed(false)) {
    return J5SENSOR_NOT_ALLOWED;
  }
  lib.settings.report_interval = frames;
  return J5SENSOR_OK;
}

uint16_t j5sensor_get_periodic_report_interval(void) { return allowed(true) ? lib.settings.report_interval : 0; }

uint8_t j5sensor_get_frame_rate(void) { return allowed(true) ? lib.configuration->frame_rate : 0; }

uint8_t j5sensor_get_number_of_radar_bins(void) {
  /* Depends on a loaded configuration and not on the state, and leaves the last error untouched. */
  return lib.configuration != NULL ? lib.configuration->radar_bins : 0;
}

size_t j5sensor_get_max_sensor_data_size_recording_mode(void) {
  /* Gives the recording size whether or not a recording runs, so a buffer can be allocated before
     the start. */
  return J5SENSOR_REPORT_SIZE + 4u * j5sensor_get_number_of_radar_bins();
}

size_t j5sensor_get_max_sensor_data_size_event_mode(void) { return J5SENSOR_REPORT_SIZE; }

bool j5sensor_is_recording(void) { return lib.recording; }

uint8_t j5sensor_make_firmware_hash(void) {
  uint8_t hash = 0;
  for (size_t i = 0; lib.firmware != NULL && i < lib.firmware_size; ++i) {
    /* The order of the bytes matters and the sum wraps at 256. For the bytes 1 and 2, (0 ^ 1) + 47
       is 48, then (48 ^ 2) + 47 is 97. Without firmware the result is 0. */
    hash = (uint8_t)((hash ^ lib.firmware[i]) + 47u);
  }
  return hash;
}

int j5sensor_get_last_error(void) { return lib.last_error; }
