/* The module over SPI: boot-form writes into the module chip's registers
 * load and start the firmware; command-form messages go to the firmware
 * through its command register. Every bus access is one transaction. */
#include <string.h>

#include "chipinterface.h"
#include "j5sensor_internal.h"

/* A register number is sent as it stands for a read and with WRITE_BIT added for a write, so
   REG_COMMAND 0x0F goes out as 0x8F. */
enum {
  REG_RADAR_DATA = 0x05,
  REG_COMMAND = 0x0F,
  REG_CPU_STATUS = 0x10,
  REG_CPU_DATA = 0x11,
  REG_LOAD_DATA = 0x13,
  REG_SPI_STATUS = 0x14,
  REG_SPI_DATA = 0x15,
  REG_LOAD_CONTROL = 0x17,
  REG_LOAD_ADDRESS_HIGH = 0x18,
  REG_LOAD_ADDRESS_LOW = 0x19,
  REG_LOAD_END = 0x1A,
  WRITE_BIT = 0x80,
  SPI_BUSY = 0x01,
  SPI_LARGE_CHUNK = 0x02,
  SPI_DATA_READY = 0x04,
  CPU_DATA_PENDING = 0x02,
  FIFO_DISCARD_LIMIT = 33,
  TRANSACTION_SIZE = 8,
  BOOT_INTERRUPT_US = 5000000,
  MESSAGE_PAUSE_US = 60
};

/* One transaction of a chunked message. */
static uint8_t transaction[TRANSACTION_SIZE];

static int8_t read_reg(uint8_t reg, uint8_t* buffer, size_t count) {
  return chipinterface_transfer_spi(&reg, 1, buffer, count) == 0 ? J5SENSOR_OK : J5SENSOR_CHIPINTERFACE;
}

/* Reads the SPI queue status until its busy bit clears; -1 past the poll
 * limit. */
static int8_t wait_not_busy(uint8_t* status) {
  j5sensor_poll_t poll;
  int8_t result = (int8_t)j5sensor_poll_begin(&poll);
  /* The status is read before the time is checked, so at least one read takes place. On success
     *status holds the last value read, from which callers take SPI_LARGE_CHUNK to size their next
     piece. */
  while (result == J5SENSOR_OK && (result = read_reg(REG_SPI_STATUS, status, 1)) == J5SENSOR_OK &&
         (*status & SPI_BUSY) != 0) {
    if (j5sensor_poll_expired(&poll)) {
      return J5SENSOR_ERROR;
    }
  }
  return result;
}

/* Splits the message into transactions of at most 8 bytes and asks the queue status between them,
   but not after the last one; send_image does that wait itself. An overlong message is refused
   before anything is sent. */
int8_t j5sensor_spi_send(const uint8_t* message, size_t length, bool boot) {
  if (length > J5SENSOR_SPI_MAX_MESSAGE) {
    return J5SENSOR_INVALID_PARAMETER;
  }
  /* Command form spends one of the 8 transaction bytes on the command register number, leaving 7
     for the message. With large pieces throughout, the 57-byte settings message takes eight
     transactions of 7 and one of 1. */
  const size_t large = boot ? 8 : 7;
  size_t chunk = large;
  for (size_t position = 0; position < length;) {
    const size_t n = length - position < chunk ? length - position : chunk;
    size_t size = 0;
    if (!boot) {
      transaction[size++] = WRITE_BIT | REG_COMMAND;
    }
    memcpy(transaction + size, message + position, n);
    /* In boot form the message itself begins with the register number, so the write bit is merged
       into it. The copy above refills the buffer each time, so the bit does not linger from an
       earlier transaction. */
    if (boot) {
      transaction[0] |= WRITE_BIT;
    }
    if (chipinterface_transfer_spi(transaction, size + n, NULL, 0) != 0) {
      return J5SENSOR_CHIPINTERFACE;
    }
    position += n;
    if (position < length) {
      uint8_t status = 0;
      const int8_t waited = wait_not_busy(&status);
      if (waited != J5SENSOR_OK) {
        return waited;
      }
      /* The module decides the size of the next piece: without the large-chunk flag it falls back
         to 1 byte in boot form or 2 in command form, and it may grow again after a later status. */
      chunk = (status & SPI_LARGE_CHUNK) != 0 ? large : (boot ? 1 : 2);
    }
  }
  /* Only command messages need the pause, as they are handled by the firmware; boot writes go
     straight to chip registers. */
  if (!boot && chipinterface_wait_us(MESSAGE_PAUSE_US) != 0) {
    return J5SENSOR_CHIPINTERFACE;
  }
  return J5SENSOR_OK;
}

static int8_t boot_write(uint8_t reg, uint8_t value) {
  const uint8_t bytes[2] = {reg, value};
  return j5sensor_spi_send(bytes, sizeof bytes, true);
}

static int8_t command(const uint8_t* bytes, size_t length) { return j5sensor_spi_send(bytes, length, false); }

static int8_t command1(uint8_t code) { return command(&code, 1); }

static int8_t command2(uint8_t code, uint8_t argument) {
  const uint8_t bytes[2] = {code, argument};
  return command(bytes, sizeof bytes);
}

/* Bus failures and an exhausted discard limit both come back as -1, so callers cannot tell them
   apart. */
static int flush_fifo(uint8_t status_reg, uint8_t data_reg, uint8_t mask, uint8_t value) {
  uint8_t status = 0;
  if (read_reg(status_reg, &status, 1) != J5SENSOR_OK) {
    return J5SENSOR_ERROR;
  }
  /* Status is read again after every discarded byte. If the condition already holds, nothing is
     discarded; otherwise the 33rd byte is the last one, and a status still not matching then ends
     in an error. */
  for (int discarded = 0; (status & mask) != value; ++discarded) {
    uint8_t data = 0;
    if (discarded == FIFO_DISCARD_LIMIT || read_reg(data_reg, &data, 1) != J5SENSOR_OK ||
        read_reg(status_reg, &status, 1) != J5SENSOR_OK) {
      return J5SENSOR_ERROR;
    }
  }
  return J5SENSOR_OK;
}

int flush_SPI_fifo(uint8_t mask, uint8_t value) { return flush_fifo(REG_SPI_STATUS, REG_SPI_DATA, mask, value); }

int flush_CPU_fifo(uint8_t mask, uint8_t value) { return flush_fifo(REG_CPU_STATUS, REG_CPU_DATA, mask, value); }

/* Sequence of boot writes, stopping at the first failure. */
static int8_t boot_writes(const uint8_t (*writes)[2], size_t count) {
  int8_t result = J5SENSOR_OK;
  for (size_t i = 0; result == J5SENSOR_OK && i < count; ++i) {
    result = boot_write(writes[i][0], writes[i][1]);
  }
  return result;
}

/* Each piece is a complete boot write to REG_LOAD_DATA, so the register number is repeated and at
   most 7 image bytes fit beside it. With large pieces a 20-byte image is sent as 7, 7 and 6. */
static int8_t send_image(const uint8_t* image, size_t size) {
  size_t chunk = 7;
  for (size_t position = 0; position < size;) {
    const size_t n = size - position < chunk ? size - position : chunk;
    uint8_t bytes[TRANSACTION_SIZE];
    bytes[0] = REG_LOAD_DATA;
    memcpy(bytes + 1, image + position, n);
    uint8_t status = 0;
    int8_t result = j5sensor_spi_send(bytes, n + 1, true);
    if (result == J5SENSOR_OK) {
      /* Waiting after every piece, the last included, means the queue is no longer busy when the
         caller goes on to the start sequence. */
      result = wait_not_busy(&status);
    }
    if (result != J5SENSOR_OK) {
      return result;
    }
    chunk = (status & SPI_LARGE_CHUNK) != 0 ? 7 : 1;
    position += n;
  }
  return J5SENSOR_OK;
}

/* The order is fixed: set the load address to zero and open the load, send the image, close the
   load and start, then wait for the boot interrupt before talking to the firmware. */
static int8_t load_and_check(const uint8_t* image, size_t size) {
  static const uint8_t begin[][2] = {{REG_LOAD_ADDRESS_LOW, 0x00}, {REG_LOAD_ADDRESS_HIGH, 0x00}, {REG_LOAD_CONTROL, 0x01}};
  static const uint8_t run[][2] = {
      {REG_LOAD_END, 0x00}, {REG_LOAD_ADDRESS_LOW, 0x00}, {REG_LOAD_ADDRESS_HIGH, 0x00}, {REG_LOAD_CONTROL, 0x02}};
  int8_t result = boot_writes(begin, 3);
  if (result == J5SENSOR_OK) {
    result = send_image(image, size);
  }
  if (result != J5SENSOR_OK) {
    return result;
  }
  /* Done ahead of the start sequence with its result ignored, since no interrupt is expected yet;
     only the later wait decides whether the boot worked. */
  chipinterface_wait_for_interrupt(0);
  result = boot_writes(run, 4);
  /* Here the flush waits for the ready bit to appear, reading and dropping data bytes until it
     does, and only then is the load control register cleared. */
  if (result == J5SENSOR_OK && flush_SPI_fifo(SPI_DATA_READY, SPI_DATA_READY) != J5SENSOR_OK) {
    result = J5SENSOR_ERROR;
  }
  if (result == J5SENSOR_OK) {
    result = boot_write(REG_LOAD_CONTROL, 0x00);
  }
  if (result == J5SENSOR_OK && chipinterface_wait_for_interrupt(BOOT_INTERRUPT_US) != 0) {
    result = J5SENSOR_CHIPINTERFACE;
  }
  /* Leftover bytes in the firmware's queue must go first, or they would be read in place of the
     status reply requested below. */
  if (result == J5SENSOR_OK && flush_CPU_fifo(CPU_DATA_PENDING, 0x00) != J5SENSOR_OK) {
    result = J5SENSOR_ERROR;
  }
  if (result != J5SENSOR_OK) {
    return result;
  }
  /* The acknowledge, status request and read are not checked one by one: a reply still at zeros
     fails the marker check and gives -11. */
  uint8_t reply[3] = {0, 0, 0};
  command1(0x10);
  command2(0x0A, 0x00);
  read_reg(REG_CPU_DATA, reply, sizeof reply);
  return j5sensor_check_status_reply(reply);
}

static int8_t upload_firmware(const uint8_t* image, size_t size) {
  return j5sensor_powered_upload(load_and_check, image, size);
}

/* The code 0x0E is the same one the I2C protocol sends; the two protocols also share 0x0A, 0x0C,
   0x0F and 0x10. */
static int8_t start_mode(uint8_t mode, uint8_t flag) {
  const uint8_t bytes[3] = {0x0E, mode, flag};
  return command(bytes, sizeof bytes);
}

static int8_t read_register(uint16_t address, uint8_t* value) {
  const uint8_t bytes[3] = {0x12, (uint8_t)(address >> 8), (uint8_t)address};
  const int8_t result = command(bytes, sizeof bytes);
  /* The command only asks for the register; its value is then fetched from the firmware's data
     queue. */
  return result != J5SENSOR_OK ? result : read_reg(REG_CPU_DATA, value, 1);
}

static int8_t write_register(uint16_t address, uint8_t value) {
  /* 0x92 is the read code 0x12 with the top bit set. The address follows high byte first, then the
     number of data bytes, here 1, then the value. */
  const uint8_t bytes[5] = {0x92, (uint8_t)(address >> 8), (uint8_t)address, 0x01, value};
  return command(bytes, sizeof bytes);
}

static int8_t write_settings(const j5sensor_settings_t* settings) {
  /* The three leading bytes are 0x0B with the top bit set, a zero and the data length of 54, which
     makes 57 bytes in all. */
  uint8_t bytes[3 + sizeof *settings] = {0x8B, 0x00, (uint8_t)sizeof *settings};
  memcpy(bytes + 3, settings, sizeof *settings);
  return command(bytes, sizeof bytes);
}

static int8_t read_sensor_data(uint8_t* buffer, size_t capacity, size_t* bytes_read) {
  size_t total = 0;
  const int8_t fits = j5sensor_begin_report_read(capacity, bytes_read, &total);
  if (fits != J5SENSOR_OK) {
    return fits;
  }
  const int8_t requested = command2(0x0C, 0x00);
  if (requested != J5SENSOR_OK) {
    return requested;
  }
  /* The 19 report bytes are taken in reads of 8, 8 and 3, each its own transaction on the same
     queue register. */
  if (read_reg(REG_CPU_DATA, buffer, 8) != J5SENSOR_OK || read_reg(REG_CPU_DATA, buffer + 8, 8) != J5SENSOR_OK ||
      read_reg(REG_CPU_DATA, buffer + 16, 3) != J5SENSOR_OK) {
    return J5SENSOR_CHIPINTERFACE;
  }
  if (total > J5SENSOR_REPORT_SIZE) {
    static const uint8_t latch_radar_data[] = {0x92, 0x80, 0x1D, 0x01, 0xFF};
    command(latch_radar_data, sizeof latch_radar_data);
    read_reg(REG_RADAR_DATA, buffer + J5SENSOR_REPORT_SIZE, total - J5SENSOR_REPORT_SIZE);
  }
  *bytes_read = total;
  return command1(0x10);
}

static int8_t close_bus(void) { return chipinterface_delete_spi() == 0 ? J5SENSOR_OK : J5SENSOR_CHIPINTERFACE; }

static int8_t timer_command(uint8_t argument) { return command2(0x0F, argument); }

static int8_t acknowledge(void) { return command1(0x10); }

static int8_t read_info_bytes(j5sensor_info_t* info) {
  /* Reading starts at 0xFFEF, the address the I2C protocol uses for the chip revision. */
  static const uint8_t address[][2] = {
      {REG_LOAD_ADDRESS_LOW, 0xEF}, {REG_LOAD_ADDRESS_HIGH, 0xFF}, {REG_LOAD_CONTROL, 0x00}};
  int8_t result = boot_writes(address, 3);
  /* The ready bit must be clear before the read is started; otherwise the wait for it further down
     could be met by old data. */
  if (result == J5SENSOR_OK && flush_SPI_fifo(SPI_DATA_READY, 0x00) != J5SENSOR_OK) {
    result = J5SENSOR_ERROR;
  }
  if (result == J5SENSOR_OK) {
    result = boot_write(REG_LOAD_CONTROL, 0x02);
  }
  if (result == J5SENSOR_OK && flush_SPI_fifo(SPI_DATA_READY, SPI_DATA_READY) != J5SENSOR_OK) {
    result = J5SENSOR_ERROR;
  }
  uint8_t first[8];
  uint8_t second[8];
  if (result == J5SENSOR_OK) {
    result = read_reg(REG_SPI_DATA, first, sizeof first);
  }
  if (result == J5SENSOR_OK) {
    result = read_reg(REG_SPI_DATA, second, sizeof second);
  }
  if (result == J5SENSOR_OK) {
    /* The 16 bytes run on from 0xFFEF, so first[0] is the revision, and second[4], 12 bytes
       further, is 0xFFFB, where the sample id starts with its lowest byte. */
    info->chip_revision_id = first[0];
    info->sample_id = (uint32_t)second[4] | ((uint32_t)second[5] << 8) | ((uint32_t)second[6] << 16) |
                      ((uint32_t)second[7] << 24);
    result = boot_write(REG_LOAD_CONTROL, 0x00);
  }
  return result;
}

static int8_t read_module_info(j5sensor_info_t* info) { return j5sensor_powered_info_read(read_info_bytes, info); }

/* Same positional order as the I2C table, so callers can use either bus through one pointer. */
const j5sensor_vtable_t j5sensor_vtable_spi = {
    upload_firmware, start_mode,    read_register, write_register, write_settings,
    read_sensor_data, close_bus,    timer_command, acknowledge,    read_module_info,
};
