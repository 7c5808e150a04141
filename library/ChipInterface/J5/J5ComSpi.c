/* SPI protocol of the J5 chip. Every operation is a row of transactions whose
 * first byte is a register address, bit 7 set for a write. PIF, XIF and
 * software registers are reached through a mailbox of three SPI registers;
 * the processor's memory through an address pair and data ports. */
#include <stddef.h>

#include "J5Com.h"
#include "J5ComInternal.h"
#include "J5Status.h"

/* Register addresses stay below 0x80, because bit 7 of the first byte selects a write. */
enum {
  REG_LINK_LOW = 0x00,
  REG_LINK_HIGH = 0x01,
  REG_FRAME_DATA = 0x05,
  REG_MAILBOX_IN = 0x0F,
  REG_MAILBOX_STATUS = 0x10,
  REG_MAILBOX_REPLY = 0x11,
  REG_MEMORY_WRITE = 0x13,
  REG_READBACK_STATUS = 0x14,
  REG_READBACK_DATA = 0x15,
  REG_MEMORY_MODE = 0x17,
  REG_MEMORY_ADDRESS_HIGH = 0x18,
  REG_MEMORY_ADDRESS_LOW = 0x19,
  REG_UPLOAD_END = 0x1A,
};

/* The value 0x04 appears twice but for different registers: ready in the mailbox status, byte
   waiting in the read-back status. */
enum { MAILBOX_REPLY_WAITING = 0x02, MAILBOX_READY = 0x04, READBACK_WAITING = 0x04 };
enum { MEMORY_IDLE = 0, MEMORY_WRITE = 1, MEMORY_READ_BACK = 2 };
enum { KIND_PIF = 0, KIND_XIF = 1, KIND_SW_REGISTER = 2, KIND_SW_ACTION = 3 };
enum { MAILBOX_POLLS = 201, READBACK_DISCARDS = 33, BURST_WRITE_MAX = 38 };
enum { SW_ACTION_LATCH_FRAME_COUNTER = 9, PIF_FRAME_READ = 0x1D };

static int register_write(J5Com_t* com, uint8_t address, uint8_t value) {
  const uint8_t bytes[2] = {(uint8_t)(address | 0x80), value};
  return com->transfer(com, bytes, 2, NULL, 0);
}

/* The address is sent as given, so bit 7 must be clear or the chip would see a write. */
static int register_read(J5Com_t* com, uint8_t address, uint8_t* data, uint32_t length) {
  return com->transfer(com, &address, 1, data, length);
}

/* Reads the mailbox status until all bits of `want` are set, after a first
 * read whose value is `status`. */
static int poll_mailbox_status(J5Com_t* com, uint8_t status, uint8_t want) {
  /* All wanted bits must be set together: with want 0x06, a status of 0x04 keeps polling. A status
     that already fits costs no transfer. Otherwise up to 201 reads follow with no wait between
     them, so the time before the timeout depends on the bus speed. */
  for (int polls = 0; (status & want) != want; ++polls) {
    if (polls == MAILBOX_POLLS) return YRX_ERROR_J5DRIVER_PIF_TIMEOUT;
    int result = register_read(com, REG_MAILBOX_STATUS, &status, 1);
    if (result) return result;
  }
  return 0;
}

/* One transaction carries register, address, kind and value. Writing 0xFF to PIF register 0x1D
   sends 8F 9D 00 FF. */
static int mailbox_write(J5Com_t* com, uint8_t address, uint8_t value, uint8_t kind) {
  uint8_t status = 0;
  int result;
  /* Waits until the mailbox is ready, so that the new message does not run into one still being
     handled. */
  if (com->check_flag) {
    result = register_read(com, REG_MAILBOX_STATUS, &status, 1);
    if (result) return result;
    result = poll_mailbox_status(com, status, MAILBOX_READY);
    if (result) return result;
  }
  const uint8_t message[4] = {REG_MAILBOX_IN | 0x80, (uint8_t)(address | 0x80), kind, value};
  result = com->transfer(com, message, 4, NULL, 0);
  if (result) return result;
  if (com->check_flag) {
    /* Cleared so that the old ready bit cannot pass for the new one. If the next read fails and
       delivers nothing, the poll starts from "not ready" and reports a lasting bus error itself. */
    status = 0;
    (void)register_read(com, REG_MAILBOX_STATUS, &status, 1);
    return poll_mailbox_status(com, status, MAILBOX_READY);
  }
  return 0;
}

static int mailbox_read(J5Com_t* com, uint8_t address, uint8_t kind, uint8_t* out) {
  uint8_t status = 0;
  int result;
  if (com->check_flag) {
    /* Drop reply bytes left over from an earlier request. */
    result = register_read(com, REG_MAILBOX_STATUS, &status, 1);
    if (result) return result;
    /* A leftover byte would be taken for the answer to the new request. The bound also ends the
       loop when status reads fail and the old value stays in place. */
    for (int discards = 0; status & MAILBOX_REPLY_WAITING; ++discards) {
      if (discards == MAILBOX_POLLS) return YRX_ERROR_J5DRIVER_PIF_TIMEOUT;
      uint8_t dropped;
      (void)register_read(com, REG_MAILBOX_REPLY, &dropped, 1);
      (void)register_read(com, REG_MAILBOX_STATUS, &status, 1);
    }
  }
  /* Bit 7 of the address is clear for a read, and no value byte follows: PIF register 0x1D is
     requested with 8F 1D 00. */
  const uint8_t request[3] = {REG_MAILBOX_IN | 0x80, (uint8_t)(address & 0x7F), kind};
  result = com->transfer(com, request, 3, NULL, 0);
  if (result) return result;
  if (com->check_flag) {
    result = register_read(com, REG_MAILBOX_STATUS, &status, 1);
    if (result) return result;
    /* Needs both bits: the reply has arrived and the mailbox can take another message. With the
       check flag off, the reply is fetched straight after the request. */
    result = poll_mailbox_status(com, status, MAILBOX_REPLY_WAITING | MAILBOX_READY);
    if (result) return result;
  }
  result = register_read(com, REG_MAILBOX_REPLY, out, 1);
  return result;
}

static int spi_ping(J5Com_t* com) {
  uint8_t high = 0, low = 0;
  int result = register_read(com, REG_LINK_HIGH, &high, 1);
  if (result) return result;
  result = register_read(com, REG_LINK_LOW, &low, 1);
  /* The two registers must read 0xFF and 0x00, so a data line stuck at one level cannot pass.
     Wrong values take precedence over the result of the second read. */
  if (high != 0xFF || low != 0x00) return YRX_ERROR_J5DRIVER_NOK;
  return result;
}

/* The action makes the chip place its counter in the reply register, from which four bytes are
   read in one transaction, least significant first: 78 56 34 12 (hex) gives 0x12345678. *counter
   is written even when that read fails, so check the result first. */
static int spi_read_frame_counter(J5Com_t* com, uint32_t* counter) {
  int result = mailbox_write(com, SW_ACTION_LATCH_FRAME_COUNTER, 0xFF, KIND_SW_ACTION);
  if (result) return result;
  uint8_t bytes[4] = {0, 0, 0, 0};
  result = register_read(com, REG_MAILBOX_REPLY, bytes, 4);
  *counter = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
  return result;
}

/* With a buffer of 1024 bytes, at most 1023 can be read. Size 0 is tested apart because 0 - 1
   would wrap to a huge limit. *data points into the shared buffer, so the next frame read
   overwrites it. */
static int spi_read_frame_data(J5Com_t* com, uint32_t length, uint8_t** data) {
  /* The read buffer keeps one spare byte. */
  if (com->read_buffer_size == 0 ? length != 0 : length > com->read_buffer_size - 1)
    return YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL;
  int result = mailbox_write(com, PIF_FRAME_READ, 0xFF, KIND_PIF);
  /* With the check flag off, the frame is fetched without this pause and whatever the trigger
     returned. */
  if (com->check_flag) {
    com->wait_us(com, 10);
    if (result) return result;
  }
  result = register_read(com, REG_FRAME_DATA, com->read_buffer, length);
  *data = com->read_buffer;
  return result;
}

/* PIF, XIF and software registers share the same seven-bit addresses; only the kind byte tells
   them apart. No offset is added for XIF, unlike on I2C. */
static int spi_get_pif(J5Com_t* com, uint8_t address, uint8_t* value) { return mailbox_read(com, address, KIND_PIF, value); }
static int spi_set_pif(J5Com_t* com, uint8_t address, uint8_t value) { return mailbox_write(com, address, value, KIND_PIF); }
static int spi_get_xif(J5Com_t* com, uint8_t address, uint8_t* value) { return mailbox_read(com, address, KIND_XIF, value); }
static int spi_set_xif(J5Com_t* com, uint8_t address, uint8_t value) { return mailbox_write(com, address, value, KIND_XIF); }
static int spi_get_sw(J5Com_t* com, uint8_t address, uint8_t* value) {
  return mailbox_read(com, address, KIND_SW_REGISTER, value);
}
static int spi_set_sw(J5Com_t* com, uint8_t address, uint8_t value) {
  return mailbox_write(com, address, value, KIND_SW_REGISTER);
}
/* The action number travels in the address byte, so it is limited to seven bits. The value byte is
   a constant 0xFF. */
static int spi_sw_action(J5Com_t* com, uint8_t action) { return mailbox_write(com, action, 0xFF, KIND_SW_ACTION); }

/* The mode is written last, so that it takes effect with the full address in place. Address 0xFFFB
   sends 99 FB, then 98 FF, then 97 and the mode. */
static int set_memory_address(J5Com_t* com, uint16_t address, uint8_t mode) {
  int result = register_write(com, REG_MEMORY_ADDRESS_LOW, (uint8_t)(address & 0xFF));
  if (!result) result = register_write(com, REG_MEMORY_ADDRESS_HIGH, (uint8_t)(address >> 8));
  if (!result) result = register_write(com, REG_MEMORY_MODE, mode);
  return result;
}

/* Empties the read-back port: a chip whose port never empties is stuck. */
static int drain_read_back(J5Com_t* com) {
  for (int tests = 1;; ++tests) {
    uint8_t status = 0;
    int result = register_read(com, REG_READBACK_STATUS, &status, 1);
    if (result) return result;
    if (!(status & READBACK_WAITING)) return 0;
    /* At most 33 bytes are dropped. The 34th status test is there so that a port emptied by the
       last discard still counts as empty. */
    if (tests == READBACK_DISCARDS + 1) return YRX_ERROR_J5DRIVER_SRAM_FIFO_TIMEOUT_FAIL;
    uint8_t dropped;
    result = register_read(com, REG_READBACK_DATA, &dropped, 1);
    if (result) return result;
  }
}

/* Preamble and one write per image byte; stops at the first failure. */
static int upload_image(J5Com_t* com, const uint8_t* image, uint32_t length) {
  /* The address is set once and all bytes go to the same port, so the chip has to advance the
     address itself. If this preamble fails, the loop does not run. */
  int result = set_memory_address(com, 0, MEMORY_WRITE);
  for (uint32_t i = 0; !result && i < length; ++i) result = register_write(com, REG_MEMORY_WRITE, image[i]);
  return result;
}

/* The order matters: the port is drained in idle mode before read-back starts, because a byte left
   from earlier would shift the whole comparison by one. */
static int spi_verify(J5Com_t* com, const uint8_t* image, uint32_t length) {
  int result = set_memory_address(com, 0, MEMORY_IDLE);
  if (!result) result = drain_read_back(com);
  if (!result) result = register_write(com, REG_MEMORY_MODE, MEMORY_READ_BACK);
  if (result) return result;
  uint32_t mismatches = 0;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t byte = 0;
    result = register_read(com, REG_READBACK_DATA, &byte, 1);
    if (result) return result;
    if (byte != image[i]) ++mismatches;
  }
  /* Idle mode is restored before the mismatches are judged, so a failed comparison does not leave
     the chip in read-back mode. */
  result = register_write(com, REG_MEMORY_MODE, MEMORY_IDLE);
  if (result) return result;
  return mismatches ? YRX_ERROR_J5DRIVER_8051_VERIFY_FAIL : 0;
}

static int spi_upload_default(J5Com_t* com) {
  /* A failed byte still closes the upload, so that the chip leaves write mode. */
  (void)upload_image(com, j5_firmware_spi, J5_FIRMWARE_SPI_SIZE);
  int result = register_write(com, REG_UPLOAD_END, 0x00);
  if (result) return result;
  return spi_verify(com, j5_firmware_spi, J5_FIRMWARE_SPI_SIZE);
}

/* Leaves the memory in write mode: neither the closing write to REG_UPLOAD_END nor a comparison is
   done here. spi_upload_verify adds both. */
static int spi_upload_custom(J5Com_t* com, const uint8_t* image, uint32_t length) {
  return upload_image(com, image, length);
}

/* Unlike the built-in upload, the first failed write ends the operation, without the closing write
   or the comparison. */
static int spi_upload_verify(J5Com_t* com, const uint8_t* image, uint32_t length) {
  int result = upload_image(com, image, length);
  if (!result) result = register_write(com, REG_UPLOAD_END, 0x00);
  if (result) return result;
  return spi_verify(com, image, length);
}

/* Uses the same sequence as spi_verify: address in idle mode, drain, then read-back. Stale bytes
   would otherwise become part of the id. */
static int spi_sample_id(J5Com_t* com, uint32_t* id) {
  int result = set_memory_address(com, 0xFFFB, MEMORY_IDLE);
  if (!result) result = drain_read_back(com);
  if (result) return result;
  *id = 0;
  result = register_write(com, REG_MEMORY_MODE, MEMORY_READ_BACK);
  if (result) return result;
  /* Least significant byte first: each new byte enters at the top and moves the earlier ones down
     by eight bits. */
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    result = register_read(com, REG_READBACK_DATA, &byte, 1);
    if (result) return result;
    *id = (*id >> 8) | (uint32_t)byte << 24;
  }
  /* The id is already complete here, so a non-zero result can also mean that only the return to
     idle mode failed. */
  return register_write(com, REG_MEMORY_MODE, MEMORY_IDLE);
}

static int spi_set_register(J5Com_t* com, uint8_t address, uint8_t value) { return register_write(com, address, value); }

static int spi_get_register(J5Com_t* com, uint8_t address, uint8_t* value) {
  /* Starts at zero so that *value is defined even when a failed read delivers nothing. */
  uint8_t byte = 0;
  int result = register_read(com, address, &byte, 1);
  *value = byte;
  return result;
}

/* Sends address and data in one transaction. The limit of 38 data bytes comes from the local
   buffer, which holds one more byte for the address. */
static int spi_burst_write(J5Com_t* com, uint8_t address, const uint8_t* data, uint32_t length) {
  if (length > BURST_WRITE_MAX) return YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL;
  uint8_t bytes[BURST_WRITE_MAX + 1];
  bytes[0] = (uint8_t)(address | 0x80);
  for (uint32_t i = 0; i < length; ++i) bytes[i + 1] = data[i];
  return com->transfer(com, bytes, length + 1, NULL, 0);
}

/* Needs no length limit of its own, because the data goes straight into the caller's buffer, which
   must hold length bytes. */
static int spi_burst_read(J5Com_t* com, uint8_t address, uint8_t* data, uint32_t length) {
  return register_read(com, address, data, length);
}

/* Fills the I2C slot with a refusal, so a call on an SPI object returns an error code and causes
   no bus traffic. */
static int spi_i2c_write(J5Com_t* com, uint8_t address, const uint8_t* data, uint32_t length) {
  (void)com, (void)address, (void)data, (void)length;
  return YRX_ERROR_J5DRIVER_NOT_SUPPORTED;
}

static int spi_i2c_read(J5Com_t* com, uint8_t* data, uint32_t length) {
  (void)com, (void)data, (void)length;
  return YRX_ERROR_J5DRIVER_NOT_SUPPORTED;
}

/* Causes no bus traffic. The check flag is on afterwards and the read buffer is unset, so the host
   provides the buffer before frames are read. */
int j5_com_init_spi(J5Com_t* com, void* user, J5ComCallbacks callbacks) {
  j5_com_take_callbacks(com, user, callbacks);
  com->ping = spi_ping;
  com->read_frame_counter = spi_read_frame_counter;
  com->read_frame_data = spi_read_frame_data;
  com->get_pif_register = spi_get_pif;
  com->set_pif_register = spi_set_pif;
  com->get_xif_register = spi_get_xif;
  com->set_xif_register = spi_set_xif;
  com->set_sw_register = spi_set_sw;
  com->get_sw_register = spi_get_sw;
  com->set_sw_action = spi_sw_action;
  com->upload_firmware_default = spi_upload_default;
  com->upload_firmware_custom = spi_upload_custom;
  com->upload_firmware_custom_verify_and_boot = spi_upload_verify;
  com->verify_firmware = spi_verify;
  com->get_sample_id = spi_sample_id;
  com->set_spi_register = spi_set_register;
  com->get_spi_register = spi_get_register;
  com->write_to_spi_register = spi_burst_write;
  com->read_from_spi_register = spi_burst_read;
  com->write_to_i2c_register = spi_i2c_write;
  com->read_from_i2c_register = spi_i2c_read;
  return 0;
}
