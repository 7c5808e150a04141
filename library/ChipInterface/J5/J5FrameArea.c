/* Frame area: a range interval in metres becomes the chip's RX/TX waits,
 * RX RAM lines and m-frame counts, and the size of one frame read. */
#include <limits.h>
#include <math.h>

#include "J5DriverObject.h"

const uint32_t J5DRIVER_BINS_PER_RX_MFRAMES = 12;
const uint32_t J5DRIVER_BINS_PER_RX_MFRAMES_COARSE = 96;

enum {
  PIF_RX_MFRAMES = 14,
  PIF_RAM_FIRST_LINE = 23,
  PIF_RAM_LAST_LINE = 24,
  PIF_RAM_LINE_LOW_BITS = 25,
  PIF_BYTES_PER_COUNTER = 27,
  PIF_PRF_DIV = 44,
  PIF_FRAME_LENGTH = 45,
  PIF_RX_WAIT = 66,
  PIF_TX_WAIT = 67,
  MAX_BINS = 1536,
  BINS_PER_RAM_LINE = 4,
};

/* In micrometres per second, so that bin lengths come out as whole micrometres in integer
   arithmetic. */
static const int64_t LIGHT_UM_PER_S = 299792458000000LL;

/* C division rounds toward zero, which would move a start before the offset the wrong way: -7 / 4
   is -1 there but -2 here. */
static int64_t floor_div(int64_t x, int64_t y) {
  int64_t q = x / y;
  return (x % y != 0 && ((x < 0) != (y < 0))) ? q - 1 : q;
}

/* Holds for x of zero or more and positive y: 97 over 96 gives 2. */
static int64_t ceil_div(int64_t x, int64_t y) { return (x + y - 1) / y; }

int j5driver_calculate_frame_area(int start_um, int end_um, J5FrameArea* area) {
  if (start_um > end_um) return YRX_ERROR_J5DRIVER_ERROR_FRAME_AREA_END_OUT_OF_SCOPE;
  /* Without a sampler frequency (before the PLL is set up) there is no bin
   * length to divide by. */
  if (area->sampler_frequency == 0 || area->sampler_frequency_rf == 0 ||
      area->sampler_frequency_rf > (uint64_t)LIGHT_UM_PER_S / 2)
    return YRX_ERROR_J5DRIVER_NOK;
  const int64_t f = area->downconversion ? 8 : 1;
  /* Halved because the echo covers the distance twice. The frequency limit above keeps fine at 1
     or more, so the divisions by it are defined. */
  const int64_t coarse = (LIGHT_UM_PER_S / area->sampler_frequency) / 2;
  const int64_t fine = ((LIGHT_UM_PER_S / (int64_t)area->sampler_frequency_rf) / 2) * f;
  int64_t s = (int64_t)start_um - area->offset_um;
  const int64_t e = (int64_t)end_um - area->offset_um;
  /* With downconversion the start is kept at least four bins past the coarse step, so first_bin is
     never below 4 there. */
  const int64_t lead = area->downconversion ? 4 * fine : 0;

  int64_t w = floor_div(s - lead, coarse);
  /* Keeps the waits within 1 to 255: w of -6 gives a TX wait of 7 and 254 an RX wait of 255. The
     start moves with w, or the rest in fine bins would no longer fit the step. */
  if (w < -6 || w > 254) {
    w = w < -6 ? -6 : 254;
    s = lead + w * coarse;
  }
  if (w > 0) {
    area->rx_wait = (uint8_t)(w + 1);
    area->tx_wait = 1;
  } else {
    area->rx_wait = 1;
    area->tx_wait = (uint8_t)(1 - w);
  }
  const int64_t c = w * coarse;
  /* Not negative, since w was rounded down or s was moved to fit it. The start thus goes down to a
     bin edge: 400416 / 6245 gives bin 64 and an applied start of 999264. */
  const int64_t first_bin = floor_div(s - c, fine);
  const int64_t applied_start = c + first_bin * fine;

  /* One more than the number of steps because both ends count, and another when the end falls
     between bins: 1000736 / 6245 is 160 with a remainder, so 162. */
  const int64_t needed = (e - applied_start) / fine + ((e - applied_start) % fine ? 2 : 1);
  /* The PRF divisor limits the bins a sweep can deliver: 8 gives 768, and from 16 up the cap of
     1536 holds. */
  const int64_t window = area->prf_div * 96 < MAX_BINS ? area->prf_div * 96 : MAX_BINS;
  /* With downconversion eight fine bins make one, rounded half up. */
  const int64_t available = (area->downconversion ? (window + 4) / 8 : window) - first_bin;
  /* At least one bin: an area ending before the earliest reachable start, or
   * a PRF divisor too small for the first bin, would otherwise give negative
   * lines, m-frame counts and read size. */
  const int64_t fitting = needed < available ? needed : available;
  const int64_t n = fitting > 1 ? fitting : 1;
  const int64_t total = n + first_bin;

  area->first_bin_offset = area->downconversion ? 0 : (int)(first_bin & 3);
  /* The count that fills the last line to a multiple of four: a total of 226 gives 2. */
  area->trailing_bins = area->downconversion ? 0 : (int)(-total & 3);
  area->start_um = (int)(applied_start + area->offset_um);
  /* The position of the last bin read, not the requested end: 999264 + 161 * 6245 is 2004709. */
  area->end_um = (int)(area->start_um + (n - 1) * fine);
  if (area->downconversion) {
    area->rx_ram_first_line = (int)first_bin;
    area->rx_ram_last_line = (int)(total - 1);
  } else {
    area->rx_ram_first_line = (int)(first_bin / BINS_PER_RAM_LINE);
    area->rx_ram_last_line = (int)((total + 3) / BINS_PER_RAM_LINE - 1);
  }
  /* Multiplying by f turns downconverted bins back into fine ones, which m-frames are counted in:
     226 need 3 coarse and 19 fine m-frames. */
  area->rx_mframes_coarse = (uint32_t)ceil_div(total * f, J5DRIVER_BINS_PER_RX_MFRAMES_COARSE);
  area->rx_mframes = (uint32_t)ceil_div(total * f, J5DRIVER_BINS_PER_RX_MFRAMES);
  return 0;
}

/* RAM line numbers are nine bits: the low bit in PIF 25, the rest in its own register. */
/* Metres to whole micrometres, saturating where an int cannot hold the
 * product (a NaN reads as 0). */
static int metres_to_um(float metres) {
  const float um = metres * 1000000.0f;
  if (!(um == um)) return 0;
  /* As a float this constant is 2147483648, so the comparison catches the first value an int
     cannot hold. */
  if (um >= 2147483647.0f) return INT_MAX;
  if (um <= -2147483648.0f) return INT_MIN;
  return (int)um;
}

/* floorf(x) as an int, held to [low, high]: the callers clamp to a narrower
 * range anyway, and the conversion of a far-out float is undefined. */
static int floor_within(float x, int low, int high) {
  const float down = floorf(x);
  /* Written as a negation so that a NaN also ends at low. */
  if (!(down >= (float)low)) return low;
  if (down > (float)high) return high;
  return (int)down;
}

static int write_ram_line(J5_t* driver, uint8_t low_bit_mask, uint8_t line_register, int line) {
  int result = j5driver_set_pif_segment(driver, PIF_RAM_LINE_LOW_BITS, low_bit_mask, (uint8_t)(line & 1));
  if (!result) result = j5_pif_set(driver, line_register, (uint8_t)((line >> 1) & 0xFF));
  return result;
}

/* A failed read counts as divisor 0, which leaves no window and makes the area calculation settle
   on one bin. */
static uint8_t read_prf_div(J5_t* driver) {
  uint8_t prf_div = 0;
  if (j5_pif_get(driver, PIF_PRF_DIV, &prf_div)) prf_div = 0;
  return prf_div;
}

/* Runs with the lock held by j5driver_set_frame_area, so the cached members and the registers
   change together for other lock takers. */
static int apply_frame_area(J5_t* driver, float start_m, float end_m) {
  J5FrameArea area = {0};
  area.prf_div = read_prf_div(driver);
  area.offset_um = metres_to_um(driver->frame_area_offset);
  area.downconversion = driver->downconversion;
  area.sampler_frequency = driver->sampler_frequency;
  area.sampler_frequency_rf = driver->sampler_frequency_rf;
  int result = j5driver_calculate_frame_area(metres_to_um(start_m), metres_to_um(end_m), &area);
  /* Stored even when the calculation fails, so an area asked for before the sampler frequencies
     are known can be applied again later. */
  driver->requested_area_start = start_m;
  driver->requested_area_end = end_m;
  if (result) return result;

  driver->rx_ram_first_line = area.rx_ram_first_line;
  driver->rx_ram_last_line = area.rx_ram_last_line;
  driver->first_bin_offset = area.first_bin_offset;
  driver->trailing_bins = area.trailing_bins;
  driver->frame_area_start = (float)area.start_um / 1000000.0f;
  driver->frame_area_end = (float)area.end_um / 1000000.0f;

  if ((result = j5_pif_set(driver, PIF_RX_WAIT, area.rx_wait))) return result;
  if ((result = j5_pif_set(driver, PIF_TX_WAIT, area.tx_wait))) return result;
  if ((result = j5_pif_set(driver, PIF_FRAME_LENGTH, (uint8_t)area.rx_mframes_coarse))) return result;
  if ((result = j5_pif_set(driver, PIF_RX_MFRAMES, (uint8_t)area.rx_mframes))) return result;
  if ((result = write_ram_line(driver, 0x02, PIF_RAM_FIRST_LINE, area.rx_ram_first_line))) return result;
  if ((result = write_ram_line(driver, 0x01, PIF_RAM_LAST_LINE, area.rx_ram_last_line))) return result;

  const int lines = area.rx_ram_last_line - area.rx_ram_first_line;
  const int counters = driver->downconversion ? 2 * lines + 2 : 4 * lines - area.trailing_bins + 4;
  driver->frame_read_size = (uint32_t)(counters * driver->bytes_per_counter);
  return 0;
}

int j5driver_set_frame_area(J5_t* driver, float start_m, float end_m) {
  J5_RETURN_LOCKED(driver, apply_frame_area(driver, start_m, end_m));
}

/* Starts from the request and not from the rounded result, because rounding outward again on each
   call would make the area grow. */
int j5_reapply_frame_area(J5_t* driver) {
  return j5driver_set_frame_area(driver, driver->requested_area_start, driver->requested_area_end);
}

int j5driver_get_frame_area(J5_t* driver, float* start_m, float* end_m) {
  *start_m = driver->frame_area_start;
  *end_m = driver->frame_area_end;
  return 0;
}

int j5driver_set_frame_area_offset(J5_t* driver, float metres) {
  driver->frame_area_offset = metres;
  return j5_reapply_frame_area(driver);
}

int j5driver_get_frame_area_offset(J5_t* driver, float* metres) {
  *metres = driver->frame_area_offset;
  return 0;
}

int j5driver_get_frame_read_size(J5_t* driver, uint32_t* size) {
  *size = driver->frame_read_size;
  return 0;
}

/* Cached lines and read size now describe the whole RAM, while the requested area stays stored, so
   a later j5_reapply_frame_area replaces this length. */
static int set_frame_length(J5_t* driver, uint8_t length) {
  const uint8_t prf_div = read_prf_div(driver);
  const uint8_t m = length < prf_div ? length : prf_div;
  int result = j5_pif_set(driver, PIF_FRAME_LENGTH, m);
  if (!result) result = j5_pif_set(driver, PIF_RX_MFRAMES, (uint8_t)(8 * m));
  uint8_t bytes_per_counter = 0;
  if (!result) result = j5_pif_get(driver, PIF_BYTES_PER_COUNTER, &bytes_per_counter);
  if (result) return result;
  /* The whole RAM: lines 0 to 447. */
  driver->rx_ram_first_line = 0;
  driver->first_bin_offset = 0;
  driver->rx_ram_last_line = 447;
  driver->trailing_bins = 0;
  if ((result = write_ram_line(driver, 0x02, PIF_RAM_FIRST_LINE, 0))) return result;
  if ((result = write_ram_line(driver, 0x01, PIF_RAM_LAST_LINE, 447))) return result;
  /* Each coarse m-frame holds 96 bins: 8 of them at three bytes per counter make 2304 bytes. */
  driver->frame_read_size = (uint32_t)bytes_per_counter * m * 96u;
  return 0;
}

int j5driver_set_frame_length(J5_t* driver, uint8_t length) {
  if (length < 4) return YRX_ERROR_J5DRIVER_FRAME_LENGTH_TO_LOW;
  J5_RETURN_LOCKED(driver, set_frame_length(driver, length));
}

int j5driver_get_frame_length(J5_t* driver, uint8_t* length) {
  J5_RETURN_LOCKED(driver, j5_pif_get(driver, PIF_FRAME_LENGTH, length));
}

/* Writes the register only; the cached line and the read size do not follow. */
int _j5driver_set_rx_ram_first_line(J5_t* driver, int line) {
  J5_RETURN_LOCKED(driver, write_ram_line(driver, 0x02, PIF_RAM_FIRST_LINE, line));
}

int _j5driver_set_rx_ram_last_line(J5_t* driver, int line) {
  J5_RETURN_LOCKED(driver, write_ram_line(driver, 0x01, PIF_RAM_LAST_LINE, line));
}

int j5driver_get_frame_bin_count(J5_t* driver, uint32_t* bins) {
  /* Before the bytes per counter are known this avoids a division by zero and reports no bins. */
  if (driver->bytes_per_counter <= 0) {
    *bins = 0;
    return 0;
  }
  const uint32_t counters = driver->frame_read_size / (uint32_t)driver->bytes_per_counter;
  *bins = driver->downconversion ? counters / 2 : counters - (uint32_t)driver->first_bin_offset;
  return 0;
}

/* The same calculation in float metres; fills the record and the object's
 * area members but writes no register. */
static int calculate_float(J5_t* driver, J5FrameArea* area, float start_m, float end_m) {
  const float light = 299792458.0f;
  const float f = driver->downconversion ? 8.0f : 1.0f;
  const float coarse = light / (float)driver->sampler_frequency / 2.0f;
  const float fine = light / (float)driver->sampler_frequency_rf / 2.0f * f;
  float s = start_m - driver->frame_area_offset;
  const float e = end_m - driver->frame_area_offset;
  const float lead = driver->downconversion ? 4.0f * fine : 0.0f;

  if (!(coarse > 0.0f && fine > 0.0f && coarse < INFINITY)) return YRX_ERROR_J5DRIVER_NOK;
  /* The small addend keeps a quotient such as 2.99999, short of 3 by float rounding, from losing a
     step. The bounds lie one outside the valid range so that the next test still sees a start out
     of reach. */
  int w = floor_within((s - lead) / coarse + 0.0001f, -7, 255);
  if (w < -6 || w > 254) {
    w = w < -6 ? -6 : 254;
    s = lead + (float)w * coarse;
  }
  area->rx_wait = (uint8_t)(w > 0 ? w + 1 : 1);
  area->tx_wait = (uint8_t)(w > 0 ? 1 : 1 - w);
  const float c = (float)w * coarse;
  const int first_bin = floor_within((s - c) / fine + 0.0001f, -MAX_BINS, MAX_BINS);
  /* The count after this is a ceiling made from a negated floor, plus one for the inclusive end:
     160.24 steps give 162 bins, exactly 160 give 161, and an end before the start gives 1. */
  const float applied_start = c + (float)first_bin * fine;
  /* More than the RAM holds is as good as any larger count. */
  const uint32_t needed = (uint32_t)-floor_within(-((e - applied_start) / fine - 0.0001f), -MAX_BINS, 0) + 1;
  const float window = area->prf_div * 96 < MAX_BINS ? (float)(area->prf_div * 96) : (float)MAX_BINS;
  const uint32_t available = (uint32_t)lroundf(window / f - (float)first_bin);
  const int n = (int)(needed < available ? needed : available);
  const int total = n + first_bin;

  area->first_bin_offset = driver->downconversion ? 0 : first_bin & 3;
  area->trailing_bins = driver->downconversion ? 0 : -total & 3;
  area->start_m = applied_start + driver->frame_area_offset;
  area->end_m = area->start_m + (float)(n - 1) * fine;
  area->rx_ram_first_line = driver->downconversion ? first_bin : first_bin / BINS_PER_RAM_LINE;
  area->rx_ram_last_line = driver->downconversion ? total - 1 : (total + 3) / BINS_PER_RAM_LINE - 1;
  area->rx_mframes_coarse = (uint32_t)ceilf((float)total * f / 96.0f);
  area->rx_mframes = (uint32_t)ceilf((float)total * f / 12.0f);

  /* The read size is not among the members updated here. */
  driver->frame_area_start = area->start_m;
  driver->frame_area_end = area->end_m;
  driver->first_bin_offset = area->first_bin_offset;
  driver->trailing_bins = area->trailing_bins;
  driver->rx_ram_first_line = area->rx_ram_first_line;
  driver->rx_ram_last_line = area->rx_ram_last_line;
  return 0;
}

/* The caller must have set prf_div in the record. A reversed interval leaves the object untouched;
   otherwise the request is stored even if the calculation fails, and j5_reapply_frame_area will
   use it. */
int j5driver_calculate_frame_area_float(J5_t* driver, J5FrameArea* area, float start_m, float end_m) {
  if (start_m > end_m) return YRX_ERROR_J5DRIVER_ERROR_FRAME_AREA_END_OUT_OF_SCOPE;
  driver->requested_area_start = start_m;
  driver->requested_area_end = end_m;
  int result = j5_lock(driver);
  if (result) return result;
  result = calculate_float(driver, area, start_m, end_m);
  j5_unlock(driver);
  return result;
}
