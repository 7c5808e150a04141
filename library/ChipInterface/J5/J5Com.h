#pragma once
/* Command layer of the J5 chip: turns the driver's chip operations into bus
 * traffic, over SPI (register mailbox) or I2C (memory pointer and messages).
 * The host fills the bus callbacks; the driver calls the operation slots. */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct J5Com J5Com_t;

/* Bus callbacks of the host; each returns 0 on success, non-zero on failure. */
typedef struct J5ComCallbacks {
  void (*wait_us)(J5Com_t* com, uint32_t microseconds);
  int (*transfer)(J5Com_t* com, const uint8_t* write, uint32_t write_length, uint8_t* read, uint32_t read_length);
  int (*write)(J5Com_t* com, const uint8_t* data, uint32_t length);
  int (*read)(J5Com_t* com, uint8_t* data, uint32_t length);
  int (*set_enable)(J5Com_t* com, bool enabled);
} J5ComCallbacks;

struct J5Com {
  uint8_t* read_buffer;            /* destination of frame-data reads */
  void* read_buffer_allocation;    /* the same block as allocated; owned by the host */
  uint32_t read_buffer_size;
  uint8_t check_flag;              /* poll the SPI mailbox status around each mailbox operation */
  void (*wait_us)(J5Com_t* com, uint32_t microseconds);
  int (*transfer)(J5Com_t* com, const uint8_t* write, uint32_t write_length, uint8_t* read, uint32_t read_length);
  int (*write)(J5Com_t* com, const uint8_t* data, uint32_t length);
  int (*read)(J5Com_t* com, uint8_t* data, uint32_t length);
  int (*set_enable)(J5Com_t* com, bool enabled);
  void* user;

  /* Operation slots, in slot order. */
  int (*ping)(J5Com_t* com);
  int (*read_frame_counter)(J5Com_t* com, uint32_t* counter);
  int (*read_frame_data)(J5Com_t* com, uint32_t length, uint8_t** data);
  int (*get_pif_register)(J5Com_t* com, uint8_t address, uint8_t* value);
  int (*set_pif_register)(J5Com_t* com, uint8_t address, uint8_t value);
  int (*get_xif_register)(J5Com_t* com, uint8_t address, uint8_t* value);
  int (*set_xif_register)(J5Com_t* com, uint8_t address, uint8_t value);
  int (*set_sw_register)(J5Com_t* com, uint8_t address, uint8_t value);
  int (*get_sw_register)(J5Com_t* com, uint8_t address, uint8_t* value);
  int (*set_sw_action)(J5Com_t* com, uint8_t action);
  int (*upload_firmware_default)(J5Com_t* com);
  int (*upload_firmware_custom)(J5Com_t* com, const uint8_t* image, uint32_t length);
  int (*upload_firmware_custom_verify_and_boot)(J5Com_t* com, const uint8_t* image, uint32_t length);
  int (*verify_firmware)(J5Com_t* com, const uint8_t* image, uint32_t length);
  int (*get_sample_id)(J5Com_t* com, uint32_t* id);
  int (*set_spi_register)(J5Com_t* com, uint8_t address, uint8_t value);
  int (*get_spi_register)(J5Com_t* com, uint8_t address, uint8_t* value);
  int (*write_to_spi_register)(J5Com_t* com, uint8_t address, const uint8_t* data, uint32_t length);
  int (*read_from_spi_register)(J5Com_t* com, uint8_t address, uint8_t* data, uint32_t length);
  int (*write_to_i2c_register)(J5Com_t* com, uint8_t address, const uint8_t* data, uint32_t length);
  int (*read_from_i2c_register)(J5Com_t* com, uint8_t* data, uint32_t length);
};

int j5_com_init_spi(J5Com_t* com, void* user, J5ComCallbacks callbacks);
/* A non-zero counter mode counts frames in software instead of reading the chip's counter registers. */
int j5_com_init_i2c(J5Com_t* com, void* user, int counter_mode, J5ComCallbacks callbacks);

/* The built-in firmware images (two different programs of the chip's processor). */
#define J5_FIRMWARE_SPI_SIZE 2068u
#define J5_FIRMWARE_I2C_SIZE 1263u
extern const uint8_t j5_firmware_spi[J5_FIRMWARE_SPI_SIZE];
extern const uint8_t j5_firmware_i2c[J5_FIRMWARE_I2C_SIZE];

/* Frames counted by the I2C software-counter mode, for the whole process. */
uint32_t j5_com_i2c_frame_counter(void);

#ifdef __cplusplus
}
#endif
