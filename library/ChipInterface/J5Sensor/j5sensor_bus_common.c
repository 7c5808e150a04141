/* Steps both bus protocols share: the module's power cycle and the
 * operations wrapped in it, the check of its status reply after a firmware
 * load, the start of a report read, and bounded status polls. */
#include "chipinterface.h"
#include "j5sensor_internal.h"

/* The steps run left to right and stop at the first failure, so the chip is enabled only after the
   off period has passed. */
int8_t j5sensor_power_cycle(void) {
  if (chipinterface_set_chip_enabled(false) != 0 || chipinterface_wait_us(500) != 0 ||
      chipinterface_set_chip_enabled(true) != 0 || chipinterface_wait_us(1000) != 0) {
    chipinterface_set_chip_enabled(false);
    return J5SENSOR_CHIPINTERFACE;
  }
  return J5SENSOR_OK;
}

/* A successful load leaves the chip enabled, because the firmware it started must keep running.
   The load step is skipped when the power cycle fails. */
int8_t j5sensor_powered_upload(int8_t (*load)(const uint8_t* image, size_t size), const uint8_t* image, size_t size) {
  int8_t result = j5sensor_power_cycle();
  if (result == J5SENSOR_OK) {
    result = load(image, size);
  }
  if (result != J5SENSOR_OK) {
    chipinterface_set_chip_enabled(false);
  }
  return result;
}

int8_t j5sensor_powered_info_read(int8_t (*read_info)(j5sensor_info_t* info), j5sensor_info_t* info) {
  int8_t result = j5sensor_power_cycle();
  if (result == J5SENSOR_OK) {
    result = read_info(info);
  }
  /* A failed switch-off is reported only if the read worked, so an earlier error code is kept. */
  if (chipinterface_set_chip_enabled(false) != 0 && result == J5SENSOR_OK) {
    result = J5SENSOR_CHIPINTERFACE;
  }
  return result;
}

int8_t j5sensor_begin_report_read(size_t capacity, size_t* bytes_read, size_t* total) {
  *bytes_read = 0;
  *total = j5sensor_report_size();
  return capacity < *total ? J5SENSOR_INVALID_PARAMETER : J5SENSOR_OK;
}

int8_t j5sensor_check_status_reply(const uint8_t reply[3]) {
  /* Hash and marker are checked first, so a reply left at zeros gives -11; -10 means a well-formed
     reply with another interface version, such as E1 06 and the right hash. */
  if (reply[2] != j5sensor_make_firmware_hash() || reply[0] != J5SENSOR_STATUS_MARKER) {
    return J5SENSOR_FIRMWARE_VERIFY;
  }
  return reply[1] == J5SENSOR_FIRMWARE_INTERFACE_VERSION ? J5SENSOR_OK : J5SENSOR_FIRMWARE_INTERFACE;
}

int j5sensor_poll_begin(j5sensor_poll_t* poll) {
  return chipinterface_get_time_microseconds(&poll->start_us) == 0 ? J5SENSOR_OK : J5SENSOR_CHIPINTERFACE;
}

bool j5sensor_poll_expired(const j5sensor_poll_t* poll) {
  uint32_t now = 0;
  /* The unsigned difference stays right across a clock wrap: start 0xFFFFFF00 and now 0x00000100
     give 512 us. An unreadable clock counts as expired, so the poll still ends. */
  return chipinterface_get_time_microseconds(&now) != 0 || now - poll->start_us > J5SENSOR_POLL_LIMIT_US;
}
