/* Steps both bus protocols share: the module's power cycle, the check of
 * its status reply after a firmware load, and bounded status polls. */
#include "chipinterface.h"
#include "j5sensor_internal.h"

int8_t j5sensor_power_cycle(void) {
  if (chipinterface_set_chip_enabled(false) != 0 || chipinterface_wait_us(500) != 0 ||
      chipinterface_set_chip_enabled(true) != 0 || chipinterface_wait_us(1000) != 0) {
    chipinterface_set_chip_enabled(false);
    return J5SENSOR_CHIPINTERFACE;
  }
  return J5SENSOR_OK;
}

int8_t j5sensor_check_status_reply(const uint8_t reply[3]) {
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
  return chipinterface_get_time_microseconds(&now) != 0 || now - poll->start_us > J5SENSOR_POLL_LIMIT_US;
}
