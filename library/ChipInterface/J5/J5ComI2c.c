/* I2C protocol of the J5 chip: short messages led by a code byte, and a
 * memory pointer from which later reads stream bytes. PIF registers lie at
 * memory 0x8000 + address, XIF registers at 0x8080 + address. */
#include <stddef.h>

#include "J5Com.h"
#include "J5ComInternal.h"
#include "J5Status.h"

/* First byte of a message. i2c_register_write is the exception: there the caller's address takes
   this place. */
enum {
  MSG_PING = 0x00,
  MSG_POINTER = 0x01,
  MSG_DATA = 0x02,
  MSG_START = 0x03,
  MSG_FRAME_BRACKET = 0x04,
  MSG_SW_REGISTER = 0x10,
  MSG_SW_ACTION = 0x11,
};
enum { FRAME_READ_BEGIN = 0x38, FRAME_READ_END = 0x39, PIF_FRAME_DATA = 0x1F, SW_ACTION_FRAME_READ = 0x0E };
enum { MEMORY_SIZE = 0x10000, UPLOAD_BLOCK = 8, REGISTER_WRITE_MAX = 32, SETTLE_US = 200, SW_REPLY_US = 1000, START_US = 1000 };

/* One count for the whole process, shared by all I2C objects. It is touched only through atomics,
   and relaxed order is enough because no other data is published with it. It wraps to 0 after
   0xFFFFFFFF. */
static uint32_t software_frame_counter;

uint32_t j5_com_i2c_frame_counter(void) { return __atomic_load_n(&software_frame_counter, __ATOMIC_RELAXED); }

/* Every write is followed by the chip's settle time, whatever its result. */
static int message(J5Com_t* com, const uint8_t* bytes, uint32_t length) {
  int result = com->write(com, bytes, length);
  com->wait_us(com, SETTLE_US);
  return result;
}

/* The address goes out high byte first: 0x801F is sent as 01 80 1F. */
static int set_pointer(J5Com_t* com, uint16_t address) {
  const uint8_t bytes[3] = {MSG_POINTER, (uint8_t)(address >> 8), (uint8_t)(address & 0xFF)};
  return message(com, bytes, 3);
}

static int i2c_ping(J5Com_t* com) {
  const uint8_t bytes[1] = {MSG_PING};
  return message(com, bytes, 1);
}

/* Pointer and read are two bus operations, so no other message may move the pointer between them.
   If the pointer message fails, nothing is read and *value stays untouched. */
static int memory_read_byte(J5Com_t* com, uint16_t address, uint8_t* value) {
  int result = set_pointer(com, address);
  if (result) return result;
  return com->read(com, value, 1);
}

static int memory_write_byte(J5Com_t* com, uint16_t address, uint8_t value) {
  int result = set_pointer(com, address);
  if (result) return result;
  /* The second byte is the number of data bytes that follow, as in the blocks of upload_image. */
  const uint8_t bytes[3] = {MSG_DATA, 0x01, value};
  return message(com, bytes, 3);
}

/* Addresses must stay below 0x80. With bit 7 set the result falls among the XIF registers: 0x85
   gives 0x8085. */
static uint16_t pif_address(uint8_t address) { return (uint16_t)(0x8000 | address); }
static uint16_t xif_address(uint8_t address) { return (uint16_t)(0x8000 | (uint8_t)(address | 0x80)); }

static int i2c_get_pif(J5Com_t* com, uint8_t address, uint8_t* value) { return memory_read_byte(com, pif_address(address), value); }
static int i2c_set_pif(J5Com_t* com, uint8_t address, uint8_t value) { return memory_write_byte(com, pif_address(address), value); }
static int i2c_get_xif(J5Com_t* com, uint8_t address, uint8_t* value) { return memory_read_byte(com, xif_address(address), value); }
static int i2c_set_xif(J5Com_t* com, uint8_t address, uint8_t value) { return memory_write_byte(com, xif_address(address), value); }

/* Bit 7 of the address marks a write, which leaves seven bits for the register number. i2c_get_sw
   sends the address as given, so it must come without that bit. */
static int i2c_set_sw(J5Com_t* com, uint8_t address, uint8_t value) {
  const uint8_t bytes[3] = {MSG_SW_REGISTER, (uint8_t)(address | 0x80), value};
  return message(com, bytes, 3);
}

static int i2c_get_sw(J5Com_t* com, uint8_t address, uint8_t* value) {
  const uint8_t bytes[2] = {MSG_SW_REGISTER, address};
  int result = message(com, bytes, 2);
  if (result) return result;
  /* The chip needs time to prepare its answer. With the settle time in message(), 1200
     microseconds pass before the read. */
  com->wait_us(com, SW_REPLY_US);
  return com->read(com, value, 1);
}

static int i2c_sw_action(J5Com_t* com, uint8_t action) {
  const uint8_t bytes[2] = {MSG_SW_ACTION, action};
  return message(com, bytes, 2);
}

static int software_counter_read(J5Com_t* com, uint32_t* counter) {
  (void)com;
  *counter = j5_com_i2c_frame_counter();
  return 0;
}

/* The host must have set the read buffer and its size after init, which clears them. A frame that
   is too long is refused before anything is sent. *data points into the shared buffer, so the next
   frame read overwrites it. */
static int software_counter_frame(J5Com_t* com, uint32_t length, uint8_t** data) {
  if (length > com->read_buffer_size) return YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL;
  int result = i2c_sw_action(com, SW_ACTION_FRAME_READ);
  if (result) return result;
  result = com->read(com, com->read_buffer, length);
  if (result) return result;
  *data = com->read_buffer;
  /* Counted only once the frame has arrived, so a failed read does not advance the number that
     software_counter_read reports. */
  __atomic_add_fetch(&software_frame_counter, 1, __ATOMIC_RELAXED);
  return 0;
}

static int register_counter_read(J5Com_t* com, uint32_t* counter) {
  /* Most significant byte in software register 0x0E, least in 0x11. */
  static const uint8_t registers[4] = {0x11, 0x10, 0x0F, 0x0E};
  uint32_t value = 0;
  /* Goes from the least significant byte up: replies 78 56 34 12 (hex) give 0x12345678. *counter
     is written only when all four reads have succeeded. */
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    int result = i2c_get_sw(com, registers[i], &byte);
    if (result) return result;
    value |= (uint32_t)byte << (8 * i);
  }
  *counter = value;
  return 0;
}

/* The pointer is set inside the bracket, directly before the read, so that the stream starts at
   the frame data register. The first failing step skips the ones after it. */
static int register_counter_frame(J5Com_t* com, uint32_t length, uint8_t** data) {
  if (length > com->read_buffer_size) return YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL;
  const uint8_t begin[2] = {MSG_FRAME_BRACKET, FRAME_READ_BEGIN};
  int result = message(com, begin, 2);
  if (!result) result = set_pointer(com, pif_address(PIF_FRAME_DATA));
  if (!result) result = com->read(com, com->read_buffer, length);
  if (result) return result;
  /* The frame is already in the buffer, so the result of the closing message does not change the
     outcome. */
  const uint8_t end[2] = {MSG_FRAME_BRACKET, FRAME_READ_END};
  (void)message(com, end, 2);
  *data = com->read_buffer;
  return 0;
}

/* Eight bytes per block, each block behind its own pointer message. The
 * pointer is 16 bits wide, so a longer image cannot be placed at all. */
static int upload_image(J5Com_t* com, const uint8_t* image, uint32_t length) {
  /* Exactly 0x10000 bytes still fit, since the last block then starts at 0xFFF8. An empty image
     succeeds without any message. */
  if (length > MEMORY_SIZE) return YRX_ERROR_J5DRIVER_NOK;
  for (uint32_t offset = 0; offset < length;) {
    int result = set_pointer(com, (uint16_t)offset);
    if (result) return result;
    /* Bytes not filled from the image stay zero, and the message is ten bytes long in any case.
       The built-in image of 1263 bytes takes 157 full blocks and one with 7 image bytes and a
       zero, which lands just behind the image. */
    uint8_t block[2 + UPLOAD_BLOCK] = {MSG_DATA, UPLOAD_BLOCK};
    uint32_t taken = length - offset < UPLOAD_BLOCK ? length - offset : UPLOAD_BLOCK;
    for (uint32_t i = 0; i < taken; ++i) block[2 + i] = image[offset + i];
    result = message(com, block, sizeof block);
    if (result) return result;
    offset += taken;
  }
  return 0;
}

/* Reads the program back from address 0; any difference is a verify failure. */
static int read_back(J5Com_t* com, const uint8_t* image, uint32_t length) {
  (void)set_pointer(com, 0);
  uint32_t mismatches = 0;
  /* The pointer is not set again, so the comparison relies on the chip moving it on after each
     byte read. A mismatch does not stop the loop, but a failed read does. */
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t byte = 0;
    int result = com->read(com, &byte, 1);
    if (result) return result;
    if (byte != image[i]) ++mismatches;
  }
  return mismatches ? YRX_ERROR_J5DRIVER_8051_VERIFY_FAIL : 0;
}

/* The start message is sent only after a clean comparison, so an image that differs in memory is
   not started. The start wait also runs when that message fails. */
static int verify_and_start(J5Com_t* com, const uint8_t* image, uint32_t length) {
  int result = read_back(com, image, length);
  if (result) return result;
  const uint8_t start[1] = {MSG_START};
  result = message(com, start, 1);
  com->wait_us(com, START_US);
  return result;
}

static int i2c_upload_default(J5Com_t* com) {
  /* A failed block ends the upload; the read-back then tells what arrived. */
  (void)upload_image(com, j5_firmware_i2c, J5_FIRMWARE_I2C_SIZE);
  return verify_and_start(com, j5_firmware_i2c, J5_FIRMWARE_I2C_SIZE);
}

/* Only loads the memory: it neither compares nor starts the program. i2c_upload_verify does all
   three. */
static int i2c_upload_custom(J5Com_t* com, const uint8_t* image, uint32_t length) {
  return upload_image(com, image, length);
}

/* The upload result can be dropped because the read-back compares each byte: a block that did not
   arrive shows up as a mismatch, unless the memory already held the same bytes. */
static int i2c_upload_verify(J5Com_t* com, const uint8_t* image, uint32_t length) {
  (void)upload_image(com, image, length);
  return verify_and_start(com, image, length);
}

static int i2c_verify(J5Com_t* com, const uint8_t* image, uint32_t length) { return read_back(com, image, length); }

/* The four bytes lie at 0xFFFB to 0xFFFE, least significant first. After a failed read *id may
   hold a partial value, so use it only when the result is 0. */
static int i2c_sample_id(J5Com_t* com, uint32_t* id) {
  int result = set_pointer(com, 0xFFFB);
  if (result) return result;
  *id = 0;
  /* Each byte enters at the top and pushes the earlier ones down by eight bits: 78 56 34 12 (hex)
     ends as 0x12345678. */
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    result = com->read(com, &byte, 1);
    if (result) return result;
    *id = (*id >> 8) | (uint32_t)byte << 24;
  }
  return 0;
}

/* The address is sent where other messages have their code. Address 0x01 with data 80 1F is
   therefore the same as a pointer message to 0x801F. The limit of 32 data bytes comes from the
   local buffer, which has one more byte for the address. */
static int i2c_register_write(J5Com_t* com, uint8_t address, const uint8_t* data, uint32_t length) {
  if (length > REGISTER_WRITE_MAX) return YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL;
  uint8_t bytes[REGISTER_WRITE_MAX + 1];
  bytes[0] = address;
  for (uint32_t i = 0; i < length; ++i) bytes[i + 1] = data[i];
  return message(com, bytes, length + 1);
}

/* Reads from wherever earlier messages left the chip, so the caller has to select the source
   first, for example through i2c_register_write. */
static int i2c_register_read(J5Com_t* com, uint8_t* data, uint32_t length) { return com->read(com, data, length); }

/* The SPI slots are filled with refusals, so calling one on an I2C object gives an error code
   instead of a jump through an unset pointer. */
static int i2c_set_spi(J5Com_t* com, uint8_t address, uint8_t value) {
  (void)com, (void)address, (void)value;
  return YRX_ERROR_J5DRIVER_NOT_SUPPORTED;
}

static int i2c_get_spi(J5Com_t* com, uint8_t address, uint8_t* value) {
  (void)com, (void)address, (void)value;
  return YRX_ERROR_J5DRIVER_NOT_SUPPORTED;
}

static int i2c_spi_burst_write(J5Com_t* com, uint8_t address, const uint8_t* data, uint32_t length) {
  (void)com, (void)address, (void)data, (void)length;
  return YRX_ERROR_J5DRIVER_NOT_SUPPORTED;
}

static int i2c_spi_burst_read(J5Com_t* com, uint8_t address, uint8_t* data, uint32_t length) {
  (void)com, (void)address, (void)data, (void)length;
  return YRX_ERROR_J5DRIVER_NOT_SUPPORTED;
}

/* Sends nothing on the bus. It clears the read buffer fields, so the host sets them after this
   call. */
int j5_com_init_i2c(J5Com_t* com, void* user, int counter_mode, J5ComCallbacks callbacks) {
  j5_com_take_callbacks(com, user, callbacks);
  com->ping = i2c_ping;
  /* Both frame slots must follow the same mode: the software count advances only in
     software_counter_frame and would stand still beside the other frame reader. */
  com->read_frame_counter = counter_mode ? software_counter_read : register_counter_read;
  com->read_frame_data = counter_mode ? software_counter_frame : register_counter_frame;
  com->get_pif_register = i2c_get_pif;
  com->set_pif_register = i2c_set_pif;
  com->get_xif_register = i2c_get_xif;
  com->set_xif_register = i2c_set_xif;
  com->set_sw_register = i2c_set_sw;
  com->get_sw_register = i2c_get_sw;
  com->set_sw_action = i2c_sw_action;
  com->upload_firmware_default = i2c_upload_default;
  com->upload_firmware_custom = i2c_upload_custom;
  com->upload_firmware_custom_verify_and_boot = i2c_upload_verify;
  com->verify_firmware = i2c_verify;
  com->get_sample_id = i2c_sample_id;
  com->set_spi_register = i2c_set_spi;
  com->get_spi_register = i2c_get_spi;
  com->write_to_spi_register = i2c_spi_burst_write;
  com->read_from_spi_register = i2c_spi_burst_read;
  com->write_to_i2c_register = i2c_register_write;
  com->read_from_i2c_register = i2c_register_read;
  return 0;
}
