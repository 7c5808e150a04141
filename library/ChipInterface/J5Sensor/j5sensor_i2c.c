/* The module over I2C: command messages to the boot loader and firmware,
 * each followed by a 60 us pause; replies are plain reads. */
#include <string.h>

#include "chipinterface.h"
#include "j5sensor_internal.h"

enum {
  CMD_SET_POINTER = 0x01,
  CMD_WRITE = 0x02,
  CMD_START_FIRMWARE = 0x03,
  CMD_STATUS = 0x0A,
  CMD_SETTINGS_AREA = 0x0B,
  CMD_REPORT = 0x0C,
  CMD_RECORDING_DATA = 0x0D,
  CMD_START_MODE = 0x0E,
  CMD_TIMER = 0x0F,
  CMD_ACKNOWLEDGE = 0x10,
  MAX_DATA = 58,
  BOOT_INTERRUPT_US = 50000,
  MESSAGE_PAUSE_US = 60
};

/* Command byte, count byte and up to 58 data bytes. */
static uint8_t message[2 + MAX_DATA];

/* The pause is part of sending, so it also separates a command from the read that fetches its
   reply. A failed write returns without pausing. */
static int8_t send(const uint8_t* bytes, size_t length) {
  if (chipinterface_write_i2c(bytes, length) != 0 || chipinterface_wait_us(MESSAGE_PAUSE_US) != 0) {
    return J5SENSOR_CHIPINTERFACE;
  }
  return J5SENSOR_OK;
}

/* Only the first length bytes go out; callers with shorter commands pass zeros for the rest. A
   length of 2 with CMD_STATUS sends 0A 00. */
static int8_t send3(uint8_t a, uint8_t b, uint8_t c, size_t length) {
  const uint8_t bytes[3] = {a, b, c};
  return send(bytes, length);
}

/* The address travels high byte first, unlike the little-endian structures: 0xFFEF is sent as 01
   FF EF. */
static int8_t set_pointer(uint16_t address) {
  return send3(CMD_SET_POINTER, (uint8_t)(address >> 8), (uint8_t)address, 3);
}

/* The length must not exceed MAX_DATA, as the copy into the shared message buffer is not checked
   here. Callers pass firmware pieces of up to 58 bytes, a single register byte or the 54-byte
   settings. */
static int8_t send_data(const uint8_t* data, size_t length) {
  message[0] = CMD_WRITE;
  message[1] = (uint8_t)length;
  memcpy(message + 2, data, length);
  return send(message, length + 2);
}

static int8_t read_bytes(uint8_t* buffer, size_t count) {
  return chipinterface_read_i2c(buffer, count) == 0 ? J5SENSOR_OK : J5SENSOR_CHIPINTERFACE;
}

static int8_t load_and_check(const uint8_t* image, size_t size) {
  int8_t result = set_pointer(0x0000);
  for (size_t position = 0; result == J5SENSOR_OK && position < size; position += MAX_DATA) {
    /* A 130-byte image goes out as 58, 58 and 14 bytes. The pointer is set once before the loop,
       so the pieces carry no address of their own. */
    const size_t n = size - position < MAX_DATA ? size - position : MAX_DATA;
    result = send_data(image + position, n);
  }
  if (result != J5SENSOR_OK) {
    return result;
  }
  /* The result is ignored because finding no interrupt before the start command is no failure; the
     wait after the command must succeed. */
  chipinterface_wait_for_interrupt(0);
  result = send3(CMD_START_FIRMWARE, 0, 0, 1);
  if (result != J5SENSOR_OK) {
    return result;
  }
  if (chipinterface_wait_for_interrupt(BOOT_INTERRUPT_US) != 0) {
    return J5SENSOR_CHIPINTERFACE;
  }
  /* The results of the next three calls are not looked at: if the reply stays at zeros, the marker
     check turns that into -11. */
  uint8_t reply[3] = {0, 0, 0};
  send3(CMD_ACKNOWLEDGE, 0, 0, 1);
  send3(CMD_STATUS, 0, 0, 2);
  read_bytes(reply, sizeof reply);
  return j5sensor_check_status_reply(reply);
}

static int8_t upload_firmware(const uint8_t* image, size_t size) {
  return j5sensor_powered_upload(load_and_check, image, size);
}

static int8_t start_mode(uint8_t mode, uint8_t flag) { return send3(CMD_START_MODE, mode, flag, 3); }

static int8_t read_register(uint16_t address, uint8_t* value) {
  const int8_t result = set_pointer(address);
  return result != J5SENSOR_OK ? result : read_bytes(value, 1);
}

static int8_t write_register(uint16_t address, uint8_t value) {
  const int8_t result = set_pointer(address);
  return result != J5SENSOR_OK ? result : send_data(&value, 1);
}

static int8_t write_settings(const j5sensor_settings_t* settings) {
  const int8_t result = send3(CMD_SETTINGS_AREA, 0, 0, 2);
  return result != J5SENSOR_OK ? result : send_data((const uint8_t*)settings, sizeof *settings);
}

static int8_t read_sensor_data(uint8_t* buffer, size_t capacity, size_t* bytes_read) {
  size_t total = 0;
  const int8_t fits = j5sensor_begin_report_read(capacity, bytes_read, &total);
  if (fits != J5SENSOR_OK) {
    return fits;
  }
  /* The fixed 19-byte report is fetched first and counted at once, so if the recording data then
     fails, *bytes_read still says 19 beside the error code. */
  if (send3(CMD_REPORT, 0, 0, 2) != J5SENSOR_OK || read_bytes(buffer, J5SENSOR_REPORT_SIZE) != J5SENSOR_OK) {
    return J5SENSOR_CHIPINTERFACE;
  }
  *bytes_read = J5SENSOR_REPORT_SIZE;
  if (total > J5SENSOR_REPORT_SIZE && (send3(CMD_RECORDING_DATA, 0, 0, 2) != J5SENSOR_OK ||
                                       read_bytes(buffer + J5SENSOR_REPORT_SIZE, total - J5SENSOR_REPORT_SIZE) != J5SENSOR_OK)) {
    return J5SENSOR_CHIPINTERFACE;
  }
  *bytes_read = total;
  /* The acknowledge goes out only after all parts have been read. If it fails, the caller gets an
     error although *bytes_read already holds the full size. */
  return send3(CMD_ACKNOWLEDGE, 0, 0, 1);
}

static int8_t close_bus(void) { return chipinterface_delete_i2c() == 0 ? J5SENSOR_OK : J5SENSOR_CHIPINTERFACE; }

static int8_t timer_command(uint8_t argument) { return send3(CMD_TIMER, argument, 0, 2); }

static int8_t acknowledge(void) { return send3(CMD_ACKNOWLEDGE, 0, 0, 1); }

static int8_t read_info_bytes(j5sensor_info_t* info) {
  uint8_t id[4] = {0, 0, 0, 0};
  int8_t result = set_pointer(0xFFFB);
  if (result == J5SENSOR_OK) {
    result = read_bytes(id, 1);
  }
  if (result == J5SENSOR_OK) {
    /* The pointer is not set again, so this read relies on the module continuing after the byte
       just read. */
    result = read_bytes(id + 1, 3);
  }
  if (result == J5SENSOR_OK) {
    result = set_pointer(0xFFEF);
  }
  if (result == J5SENSOR_OK) {
    result = read_bytes(&info->chip_revision_id, 1);
  }
  if (result == J5SENSOR_OK) {
    /* The lowest address holds the lowest byte: 78 56 34 12 becomes 0x12345678. The field is set
       only when every read has worked. */
    info->sample_id = (uint32_t)id[0] | ((uint32_t)id[1] << 8) | ((uint32_t)id[2] << 16) | ((uint32_t)id[3] << 24);
  }
  return result;
}

static int8_t read_module_info(j5sensor_info_t* info) { return j5sensor_powered_info_read(read_info_bytes, info); }

/* The entries are positional and must follow the order of j5sensor_vtable_t. close and acknowledge
   have the same type, so swapping them would still compile. */
const j5sensor_vtable_t j5sensor_vtable_i2c = {
    upload_firmware, start_mode,    read_register, write_register, write_settings,
    read_sensor_data, close_bus,    timer_command, acknowledge,    read_module_info,
};
