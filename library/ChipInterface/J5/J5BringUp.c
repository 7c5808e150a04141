/* Chip bring-up: oscillator, the three PLLs with their lock checks, the
 * default sweep registers and the supply enables. */
#include <stddef.h>

#include "J5DriverObject.h"

/* Brings the chip from reset values to a usable state through register writes, with polling where
   hardware needs time. The oscillator start, the PLL set-up and the supply enables are separate
   entry points that take the driver's lock. The PLL path looks up a row by frequency setting,
   stores the resulting sampler frequencies in the driver, and then waits for the common PLL before
   calibrating TX and RX. The default set-up reuses that path with the stored setting and adds the
   sweep registers. Functions return 0 or the first error that stops them. */
enum {
  PIF_OSCILLATOR = 74,
  PIF_CLOCK_STATUS = 114,
  OSCILLATOR_LOCKED = 0x40,
  COMMON_PLL_LOCKED = 0x80,
  PIF_TX_PLL_STATUS = 105,
  PIF_RX_PLL_STATUS = 100,
  PLL_LOCKED = 0x80,
  SW_ACTION_TX_PLL = 15,
  SW_ACTION_RX_PLL = 16,
  OSCILLATOR_POLLS = 100,
  COMMON_PLL_POLLS = 101,
};

/* Reads external_load_caps, so j5driver_set_external_load_caps has to come first to have an
   effect. The choice adds bit 0x04 to both oscillator values. */
int j5driver_init_clock(J5_t* driver) {
  int result = j5_lock(driver);
  if (result) return result;
  const uint8_t first = driver->external_load_caps ? 0x44 : 0x40;
  const uint8_t second = driver->external_load_caps ? 0x46 : 0x42;
  bool locked = false;
  if (!(result = j5_pif_set(driver, PIF_OSCILLATOR, first)) && !(result = j5_pif_set(driver, PIF_OSCILLATOR, second))) {
    /* At most 100 reads with 1 ms after each miss, so about 100 ms before giving up. A failed read
       leaves the loop with its error in result, which also skips the switch-over. */
    for (int reads = 0; reads < OSCILLATOR_POLLS && !locked; ++reads) {
      uint8_t status = 0;
      if ((result = j5_pif_get(driver, PIF_CLOCK_STATUS, &status))) break;
      locked = status & OSCILLATOR_LOCKED;
      if (!locked) driver->com->wait_us(driver->com, 1000);
    }
    /* The clock is switched over whether or not the oscillator settled. */
    if (!result) result = j5_pif_set(driver, PIF_OSCILLATOR, second | 0x20);
    /* A register error takes precedence; the lock failure is reported only if all accesses worked. */
    if (!result && !locked) result = YRX_ERROR_J5DRIVER_OSC_LOCK_FAIL;
  }
  j5_unlock(driver);
  return result;
}

/* The sampler frequency is n * 27 MHz / d; b goes into a field of register 101. */
typedef struct {
  int setting;
  uint8_t n, d, b;
} PllRow;

/* Setting 5 has no row, so it is refused like any number outside 3 to 8. */
static const PllRow PLL_TABLE[] = {
    {3, 18, 2, 3}, {4, 18, 2, 4}, {6, 39, 5, 4}, {7, 40, 5, 4}, {8, 41, 5, 4},
};

static const PllRow* pll_row(int setting) {
  for (size_t i = 0; i < sizeof PLL_TABLE / sizeof PLL_TABLE[0]; ++i)
    if (PLL_TABLE[i].setting == setting) return &PLL_TABLE[i];
  return NULL;
}

/* The value is the number inside the field, not shifted to its place: mask 0x80 goes with 1, and
   mask 0x38 with a divider such as 5. */
typedef struct {
  uint8_t address, mask, value;
} Segment;

/* Stops at the first failure; segments written before it stay written. */
static int write_segments(J5_t* driver, const Segment* segments, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int result = j5driver_set_pif_segment(driver, segments[i].address, segments[i].mask, segments[i].value);
    if (result) return result;
  }
  return 0;
}

static int wait_common_pll(J5_t* driver) {
  /* Up to 101 reads, 50 us apart, give the PLL about 5 ms. The register is the one polled for the
     oscillator, with a different bit. */
  for (int reads = 0; reads < COMMON_PLL_POLLS; ++reads) {
    uint8_t status = 0;
    int result = j5_pif_get(driver, PIF_CLOCK_STATUS, &status);
    if (result) return result;
    if (status & COMMON_PLL_LOCKED) return 0;
    driver->com->wait_us(driver->com, 50);
  }
  return YRX_ERROR_J5DRIVER_COMMON_PLL_LOCK_FAIL;
}

/* Calibrates one of the TX and RX PLLs; a lock or read that fails counts as
 * that PLL's lock failure. */
static int calibrate_pll(J5_t* driver, uint8_t action, uint8_t status_register, int failure) {
  int result = j5_sw_action(driver, action);
  /* Busy is turned into this PLL's own failure code, while other errors of the action are passed
     on unchanged. */
  if (result == YRX_ERROR_J5DRIVER_BUSY) return failure;
  if (result) return result;
  driver->com->wait_us(driver->com, 1500);
  uint8_t status = 0;
  /* The status is checked once, after the fixed wait. A failed read short-circuits, so the zero in
     status is not examined. */
  if (j5_pif_get(driver, status_register, &status) || !(status & PLL_LOCKED)) return failure;
  return 0;
}

static int setup_plls(J5_t* driver, int setting) {
  const Segment power_down[] = {{97, 0x04, 1}, {102, 0x04, 1}, {106, 0x80, 1}};
  int result = write_segments(driver, power_down, 3);
  if (result) return result;
  const PllRow* row = pll_row(setting);
  if (!row) return YRX_ERROR_J5DRIVER_INVALID_TX_CENTER_FREQUENCY;
  /* Setting 8 gives 41 * 27000000 / 5 = 221400000 Hz. The RF value below is 96 times that,
     21254400000, which needs 64 bits. */
  driver->sampler_frequency = (uint32_t)((uint64_t)row->n * 27000000u / row->d);
  driver->sampler_frequency_rf = 96u * (uint64_t)driver->sampler_frequency;
  if ((result = j5driver_set_pif_segment(driver, 106, 0x0F, 0))) return result;
  if ((result = j5_pif_set(driver, 107, row->n))) return result;
  /* The last segment clears the bit of register 106 that power_down set, so the dividers are in
     place before the common PLL starts and the wait for its lock begins. */
  const Segment dividers[] = {{109, 0x07, 1}, {109, 0x38, row->d}, {115, 0x30, 2}, {95, 0x70, 6},
                              {101, 0x70, row->b}, {73, 0x38, 1}, {73, 0x07, 0}, {106, 0x80, 0}};
  if ((result = write_segments(driver, dividers, sizeof dividers / sizeof dividers[0]))) return result;
  if ((result = wait_common_pll(driver))) return result;
  if ((result = calibrate_pll(driver, SW_ACTION_TX_PLL, PIF_TX_PLL_STATUS, YRX_ERROR_J5DRIVER_TX_PLL_LOCK_FAIL)))
    return result;
  return calibrate_pll(driver, SW_ACTION_RX_PLL, PIF_RX_PLL_STATUS, YRX_ERROR_J5DRIVER_RX_PLL_LOCK_FAIL);
}

int j5driver_setup_plls(J5_t* driver, int setting) {
  J5_RETURN_LOCKED(driver, setup_plls(driver, setting));
}

int j5driver_set_tx_center_frequency(J5_t* driver, int setting) {
  int result = j5driver_setup_plls(driver, setting);
  if (result) return result;
  /* Stored only once the PLLs have locked, so a failed change keeps reporting the previous
     setting. The coefficients are updated after that. */
  driver->tx_center_frequency = setting;
  return _update_downconversion_coeffs(driver);
}

int j5driver_get_tx_center_frequency(J5_t* driver, int* setting) {
  *setting = driver->tx_center_frequency;
  return 0;
}

int j5driver_set_external_load_caps(J5_t* driver, bool external) {
  /* Just remembered; the registers change at the next j5driver_init_clock. */
  driver->external_load_caps = external;
  return 0;
}

typedef struct {
  uint8_t address, value;
} RegisterValue;

static int setup_default(J5_t* driver) {
  /* Uses the setting already in the driver, which must therefore be one of the table's; otherwise
     the defaults are not written at all. */
  int result = j5driver_setup_plls(driver, driver->tx_center_frequency);
  if (result) return result;
  J5Com_t* com = driver->com;
  /* This register is written through com directly, so the lock is taken around it here, and
     released only if it was obtained. */
  if (!(result = j5_lock(driver))) {
    result = com->set_xif_register(com, 1, 0);
    j5_unlock(driver);
  }
  if (result) return result;
  if ((result = j5_pif_set(driver, 15, 0))) return result; /* downconversion off */
  if ((result = j5driver_set_pif_segment(driver, 117, 0x60, 2))) return result; /* TX power 2 */
  /* DAC 0 to 2047, 10 pulses per step, 8 iterations, PRF divisor 16, no RX or TX wait. */
  const RegisterValue defaults[] = {{49, 7}, {48, 255}, {51, 0}, {50, 0}, {47, 10}, {46, 0},
                                    {53, 8}, {44, 16},  {66, 0}, {67, 0}};
  /* Values wider than a register are split over two rows: the upper DAC limit is 255 * 8 + 7 =
     2047. */
  for (size_t i = 0; i < sizeof defaults / sizeof defaults[0]; ++i)
    if ((result = j5_pif_set(driver, defaults[i].address, defaults[i].value))) return result;
  return j5driver_set_frame_length(driver, 16);
}

int j5driver_setup_default(J5_t* driver) {
  /* The inner function takes the lock again, directly and through j5driver_setup_plls, so the lock
     has to allow nesting. */
  J5_RETURN_LOCKED(driver, setup_default(driver));
}

/* One supply regulator: its control register, its ready bit in PIF 126 and
 * the register that kicks it. */
typedef struct {
  uint8_t control, ready_bit, kick, kick_value;
  /* When false, an error from the last write to PIF_SUPPLY_ENABLE is dropped and a supply that
     came up counts as success. */
  bool reports_final_write;
} Supply;

enum { PIF_SUPPLY_ENABLE = 116, PIF_SUPPLY_READY = 126, SUPPLY_OFF_BIT = 0x40, SUPPLY_ATTEMPTS = 16 };

/* The two DVDD supplies share kick register 121 and the two AVDD ones 124. TX uses the low half
   (13 is 0x0D) and RX the high half (208 is 0xD0). */
static const Supply DVDD_TX = {120, 0x04, 121, 13, true};
static const Supply DVDD_RX = {118, 0x08, 121, 208, true};
static const Supply AVDD_RX = {122, 0x02, 124, 208, true};
static const Supply AVDD_TX = {123, 0x01, 124, 13, false};

/* Restarts a regulator: its control register is saved and zeroed, the kick is held for the wait
   and removed, then the control value is put back. Masking with 0x1F drops the top three bits, so
   SUPPLY_OFF_BIT cannot return. */
static int kick_supply(J5_t* driver, const Supply* supply, uint32_t wait) {
  uint8_t control = 0;
  int result = j5_pif_get(driver, supply->control, &control);
  if (!result) result = j5_pif_set(driver, supply->control, 0);
  if (!result) result = j5_pif_set(driver, supply->kick, supply->kick_value);
  if (result) return result;
  driver->com->wait_us(driver->com, wait);
  result = j5_pif_set(driver, supply->kick, 0);
  if (!result) result = j5_pif_set(driver, supply->control, control & 0x1F);
  if (result) return result;
  driver->com->wait_us(driver->com, wait);
  return 0;
}

static int enable_supply(J5_t* driver, const Supply* supply) {
  (void)j5_pif_set(driver, PIF_SUPPLY_ENABLE, 5);
  uint8_t control = 0;
  int result = j5_pif_get(driver, supply->control, &control);
  if (!result) result = j5_pif_set(driver, supply->control, control & (uint8_t)~SUPPLY_OFF_BIT);
  if (result) return result;
  bool up = false;
  /* The ready bit is tested before each kick, so a supply that is already up is not disturbed.
     Waits grow from 0 to 15 ms and occur twice per kick, at most 2 * 120 = 240 ms in total. */
  for (uint32_t attempt = 0; attempt < SUPPLY_ATTEMPTS; ++attempt) {
    uint8_t ready = 0;
    if ((result = j5_pif_get(driver, PIF_SUPPLY_READY, &ready))) return result;
    if (ready & supply->ready_bit) {
      up = true;
      break;
    }
    if ((result = kick_supply(driver, supply, attempt * 1000))) return result;
  }
  result = j5_pif_set(driver, PIF_SUPPLY_ENABLE, 0);
  if (up) return supply->reports_final_write ? result : 0;
  /* Leave the regulator switched off again. */
  control = 0;
  (void)j5_pif_get(driver, supply->control, &control);
  (void)j5_pif_set(driver, supply->control, control | SUPPLY_OFF_BIT);
  /* Returned whatever the preceding register writes gave, so the caller sees the supply failure
     and not a later bus error. */
  return YRX_ERROR_J5DRIVER_LDO_ENABLE_FAIL;
}

static int enable_one(J5_t* driver, const Supply* supply) {
  J5_RETURN_LOCKED(driver, enable_supply(driver, supply));
}

int _j5driver_enable_dvdd_tx(J5_t* driver) { return enable_one(driver, &DVDD_TX); }
int _j5driver_enable_dvdd_rx(J5_t* driver) { return enable_one(driver, &DVDD_RX); }
int _j5driver_enable_avdd_rx(J5_t* driver) { return enable_one(driver, &AVDD_RX); }
int _j5driver_enable_avdd_tx(J5_t* driver) { return enable_one(driver, &AVDD_TX); }

/* Stops at the first supply that fails, and those enabled before it stay on. A mask of 0x03 starts
   DVDD TX and then DVDD RX; a mask of 0 does nothing and returns 0. */
int j5driver_ldo_enable(J5_t* driver, int mask) {
  /* Fixed order DVDD TX, DVDD RX, AVDD RX, AVDD TX, whatever the mask's bit order. */
  static const struct {
    int bit;
    const Supply* supply;
  } order[] = {{0x02, &DVDD_TX}, {0x01, &DVDD_RX}, {0x04, &AVDD_RX}, {0x08, &AVDD_TX}};
  for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
    if (!(mask & order[i].bit)) continue;
    /* The lock is taken per supply, not across the whole sequence. */
    int result = enable_one(driver, order[i].supply);
    if (result) return result;
  }
  return 0;
}

/* 0x0F sets the bits of all four supplies. */
int j5driver_ldo_enable_all(J5_t* driver) { return j5driver_ldo_enable(driver, 0x0F); }
