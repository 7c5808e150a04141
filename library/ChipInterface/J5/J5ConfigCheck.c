/* Configuration check: reads the sweep set-up back from the chip and tests
 * it against the receiver's rules. Changes nothing and never reports BUSY. */
#include <math.h>

#include "J5DriverObject.h"

/* One register; a refused lock or a failed read reads as 0. */
static uint8_t read_or_zero(J5_t* driver, uint8_t address) {
  uint8_t value = 0;
  if (j5_pif_get(driver, address, &value)) value = 0;
  return value;
}

/* Both bit positions are inclusive: bits(0x60, 6, 4) is 6. */
static uint32_t bits(uint8_t value, int high, int low) { return (value >> low) & ((1u << (high - low + 1)) - 1); }

/* Returns the first broken rule. If all reads fail, the zeros pass until the shift test, where 0
   >= 0 reports RARE_DROP_OF_BITS. */
int j5driver_check_configuration(J5_t* driver) {
  const uint32_t iterations = read_or_zero(driver, 53);
  const uint32_t e1 = bits(read_or_zero(driver, 62), 6, 4);
  const uint32_t e2 = bits(read_or_zero(driver, 52), 5, 5);
  /* A power of two from 1 to 256, so never zero. With e1 = 2 and e2 = 1 it is 8: 24 iterations
     pass, 20 do not. */
  const uint32_t divisor = (uint32_t)(pow(2.0, e1) * pow(2.0, e2));
  if (iterations % divisor != 0) return YRX_ERROR_J5DRIVER_INVALID_CONFIGURATION_NOISELESS_GHOST;

  if (read_or_zero(driver, 28) != 0) return YRX_ERROR_J5DRIVER_NOK;

  const uint8_t prf_div = read_or_zero(driver, 44);
  const uint8_t frame_length = read_or_zero(driver, 45);
  if (prf_div < frame_length) return YRX_ERROR_J5DRIVER_INVALID_CONFIGURATION_RX_MFRAMES_COARSE;

  uint16_t dac_min = 0, dac_max = 0, pulses = 0;
  if (j5driver_get_dac_min(driver, &dac_min)) dac_min = 0;
  if (j5driver_get_dac_max(driver, &dac_max)) dac_max = 0;
  if (j5driver_get_pulses_per_step(driver, &pulses)) pulses = 0;
  const uint32_t per_step = iterations * pulses;
  /* Signed, so a maximum at or below the minimum gives a negative count, which cannot exceed the
     limit. From 949 to 1100 there are 150 steps. */
  const int steps = (int)dac_max - (int)dac_min - 1;
  /* The largest 24-bit counter. */
  if ((float)per_step * (float)steps > 16777215.0f) return YRX_ERROR_J5DRIVER_INVALID_CONFIGURATION_MAX_COUNTER;

  const uint32_t d2 = 2 * bits(read_or_zero(driver, 115), 5, 4) + 2;
  const uint32_t d1_bits = bits(read_or_zero(driver, 73), 5, 3);
  /* Codes 0, 1, 2, 3 up to 7 give 0, 1, 2, 4 up to 64. */
  const uint32_t d1 = d1_bits == 0 ? 0 : 1u << (d1_bits - 1);
  const uint32_t d3 = bits(read_or_zero(driver, 73), 2, 0) + 1;
  const uint32_t product = d1 * d2 * d3;
  const uint32_t shift = bits(read_or_zero(driver, 52), 3, 2);
  if ((product << shift) >= prf_div) return YRX_ERROR_J5DRIVER_INVALID_CONFIGURATION_RARE_DROP_OF_BITS;

  const uint32_t rx_mframes = read_or_zero(driver, 14);
  /* The division rounds down: prf_div 16 and rx_mframes 7 give 8176 / 24, a limit of 340. */
  if (product > ((uint32_t)prf_div * 511) / (3 * (rx_mframes + 1)))
    return YRX_ERROR_J5DRIVER_INVALID_CONFIGURATION_TRX_BACKEND_CLK;
  return 0;
}
