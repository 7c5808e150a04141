/* Plain register and firmware operations: each is one command-layer call
 * under the outer lock and an inner lock of its own. */
#include "J5DriverObject.h"

/* Holds a one-bit mask rather than a pin number; j5driver_set_irq_pin does the conversion. */
enum { SW_REGISTER_IRQ_PIN = 20 };

/* Expands to a whole function body: it declares result and returns, so it must stand alone in the
   function. The driver argument is evaluated several times and has to be a plain variable. Taking
   the lock twice works only because the host's lock is recursive. If the inner lock fails, its
   code is returned and the command is not sent, but the outer lock is still released. */
#define J5_LOCKED_SLOT(driver, slot, ...)                     \
  int result = j5_lock(driver);                               \
  if (result) return result;                                  \
  if (!(result = j5_lock(driver))) {                          \
    result = (driver)->com->slot((driver)->com, __VA_ARGS__); \
    j5_unlock(driver);                                        \
  }                                                           \
  j5_unlock(driver);                                          \
  return result

int j5driver_set_pif_register(J5_t* driver, uint8_t address, uint8_t value) {
  J5_LOCKED_SLOT(driver, set_pif_register, address, value);
}
int j5driver_get_pif_register(J5_t* driver, uint8_t address, uint8_t* value) {
  J5_LOCKED_SLOT(driver, get_pif_register, address, value);
}
int j5driver_set_xif_register(J5_t* driver, uint8_t address, uint8_t value) {
  J5_LOCKED_SLOT(driver, set_xif_register, address, value);
}
int j5driver_get_xif_register(J5_t* driver, uint8_t address, uint8_t* value) {
  J5_LOCKED_SLOT(driver, get_xif_register, address, value);
}
int _j5driver_set_j5_sw_register(J5_t* driver, uint8_t address, uint8_t value) {
  J5_LOCKED_SLOT(driver, set_sw_register, address, value);
}
int _j5driver_get_j5_sw_register(J5_t* driver, uint8_t address, uint8_t* value) {
  J5_LOCKED_SLOT(driver, get_sw_register, address, value);
}
int j5driver_set_j5_sw_action(J5_t* driver, uint8_t action) { J5_LOCKED_SLOT(driver, set_sw_action, action); }
int j5driver_set_spi_register(J5_t* driver, uint8_t address, uint8_t value) {
  J5_LOCKED_SLOT(driver, set_spi_register, address, value);
}
int j5driver_get_spi_register(J5_t* driver, uint8_t address, uint8_t* value) {
  J5_LOCKED_SLOT(driver, get_spi_register, address, value);
}
int j5driver_write_to_spi_register(J5_t* driver, uint8_t address, const uint8_t* data, uint32_t length) {
  J5_LOCKED_SLOT(driver, write_to_spi_register, address, data, length);
}
int j5driver_read_from_spi_register(J5_t* driver, uint8_t address, uint8_t* data, uint32_t length) {
  J5_LOCKED_SLOT(driver, read_from_spi_register, address, data, length);
}
int j5driver_write_to_i2c_register(J5_t* driver, uint8_t address, const uint8_t* data, uint32_t length) {
  J5_LOCKED_SLOT(driver, write_to_i2c_register, address, data, length);
}
/* Unlike the other register reads this one takes no address; only the buffer and its length go to
   the command layer. */
int j5driver_read_from_i2c_register(J5_t* driver, uint8_t* data, uint32_t length) {
  J5_LOCKED_SLOT(driver, read_from_i2c_register, data, length);
}
int j5driver_upload_firmware_custom(J5_t* driver, const uint8_t* image, uint32_t length) {
  J5_LOCKED_SLOT(driver, upload_firmware_custom, image, length);
}
int j5driver_upload_firmware_custom_verify_and_boot(J5_t* driver, const uint8_t* image, uint32_t length) {
  J5_LOCKED_SLOT(driver, upload_firmware_custom_verify_and_boot, image, length);
}
int j5driver_verify_firmware(J5_t* driver, const uint8_t* image, uint32_t length) {
  J5_LOCKED_SLOT(driver, verify_firmware, image, length);
}
int j5driver_get_sample_id(J5_t* driver, uint32_t* id) { J5_LOCKED_SLOT(driver, get_sample_id, id); }
/* Pin 3 becomes mask 0x08. A pin outside 0 to 7 becomes mask 0, which is still written and clears
   the selection instead of returning an error. */
int j5driver_set_irq_pin(J5_t* driver, int pin) {
  uint8_t mask = pin >= 0 && pin < 8 ? (uint8_t)(1u << pin) : 0;
  J5_LOCKED_SLOT(driver, set_sw_register, SW_REGISTER_IRQ_PIN, mask);
}

/* Written out instead of using the macro because the 100 us wait has to happen while both locks
   are held, which keeps other locked calls off the chip until it has passed. The wait also follows
   a failed upload, and the upload's own code is what gets returned. */
int j5driver_upload_firmware_default(J5_t* driver) {
  int result = j5_lock(driver);
  if (result) return result;
  if (!(result = j5_lock(driver))) {
    result = driver->com->upload_firmware_default(driver->com);
    driver->com->wait_us(driver->com, 100);
    j5_unlock(driver);
  }
  j5_unlock(driver);
  return result;
}

/* Any nonzero code from the enable callback is folded into the one driver error, so callers cannot
   see the original value. */
int j5driver_set_enable(J5_t* driver, bool enabled) {
  return driver->com->set_enable(driver->com, enabled) ? YRX_ERROR_J5DRIVER_NOK : 0;
}

/* Gives the position of a field within its register: mask 0x60 yields 5. The test on mask itself
   ends the loop for an empty mask, which yields 0. */
static uint8_t lowest_set_bit(uint8_t mask) {
  uint8_t shift = 0;
  while (mask && !(mask & 1u)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

/* The value is shifted into place but not masked: a value wider than the
 * field also sets the bits above it. */
int j5driver_set_pif_segment(J5_t* driver, uint8_t address, uint8_t mask, uint8_t value) {
  /* The lock spans the read and the write, so no other locked caller can change the register in
     between and have its bits overwritten with old ones. */
  int result = j5_lock(driver);
  if (result) return result;
  uint8_t old = 0;
  result = j5_pif_get(driver, address, &old);
  /* With mask 0x60, old 0x9F and value 2, the kept bits are 0x9F, the shifted value is 0x40, and
     0xDF is written. Nothing is written if the read failed, since old would then not be the
     register's content. */
  if (!result) result = j5_pif_set(driver, address, (uint8_t)((old & ~mask) | (uint8_t)(value << lowest_set_bit(mask))));
  j5_unlock(driver);
  return result;
}

/* The inverse of the segment write: register 0xDF with mask 0x60 gives 0x40, shifted down to 2. On
   any failure *value is left untouched. */
int j5driver_get_pif_segment(J5_t* driver, uint8_t address, uint8_t mask, uint8_t* value) {
  int result = j5_lock(driver);
  if (result) return result;
  uint8_t reg = 0;
  result = j5_pif_get(driver, address, &reg);
  if (!result) *value = (uint8_t)((reg & mask) >> lowest_set_bit(mask));
  j5_unlock(driver);
  return result;
}
