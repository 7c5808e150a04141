/* Frame reading: the frame's bytes from the chip, unpacked to counters or
 * I/Q values, raw or normalised, with the count of all-zero frames. Each
 * value is assembled from its own bytes, least significant first. */
#include <stddef.h>
#include <string.h>

#include "J5DriverObject.h"

enum {
  SW_ACTION_FRAME_DONE = 11,
  SW_ACTION_TAKE_FRAME = 13,
  MAX_PLAIN_BYTES = 4,
  MAX_DOWNCONVERTED_BYTES = 6,
  ZERO_FRAME_LIMIT = 20,
};

/* Below this a normalised value counts as zero (2^-23). */
static const float ZERO_LIMIT = 1.1920929e-7f;

uint32_t _get_mask(int bytes) {
  switch (bytes) {
    case 1: return 0xffu;
    case 2: return 0xffffu;
    case 3: return 0xffffffu;
    case 4: return 0xffffffffu;
    default: return 0;
  }
}

static uint32_t counter_at(const uint8_t* bytes, int width) {
  uint32_t value = 0;
  for (int k = width - 1; k >= 0; --k) value = value << 8 | bytes[k];
  return value;
}

/* Two's complement over the counter's width, widened to 64 bits. */
static int64_t signed_at(const uint8_t* bytes, int width) {
  uint64_t value = 0;
  for (int k = width - 1; k >= 0; --k) value = value << 8 | bytes[k];
  const int bits = 8 * width;
  /* Sign extension: the bytes FE FF make 0xFFFE, bit 15 is set, and the ones from bit 16 up turn
     it into -2. The test against 64 avoids a shift by the full width of the type, which C leaves
     undefined. */
  if (bits < 64 && (value >> (bits - 1)) & 1u) value |= ~(uint64_t)0 << bits;
  return (int64_t)value;
}

/* All I values first, then all Q values, when the split is on. */
static uint32_t iq_position(const J5_t* driver, uint32_t i, uint32_t count) {
  if (!driver->iq_split) return i;
  /* With count 6, positions 0, 2, 4 go to 0, 1, 2 and positions 1, 3, 5 go to 3, 4, 5. */
  return i % 2 == 0 ? i / 2 : i / 2 + count / 2;
}

/* Counts an unbroken run: a single frame that is not all zero starts it over. The count stops at
   20 however long the run gets. */
static void count_zero_frame(J5_t* driver, bool all_zero) {
  if (!all_zero)
    driver->zero_frame_count = 0;
  else if (driver->zero_frame_count < ZERO_FRAME_LIMIT)
    ++driver->zero_frame_count;
}

/* Reports a run once: the yes clears the count, so the next yes takes another 20 zero frames. */
bool j5driver_has_read_too_many_zero_frames(J5_t* driver) {
  if (driver->zero_frame_count < ZERO_FRAME_LIMIT) return false;
  driver->zero_frame_count = 0;
  return true;
}

int _j5driver_unpack_frame(J5_t* driver, int32_t* values, uint32_t count, const uint8_t* bytes, uint32_t length) {
  const int width = driver->bytes_per_counter;
  if (!values) return YRX_ERROR_J5DRIVER_NOK;
  if (width > MAX_PLAIN_BYTES) return YRX_ERROR_J5DRIVER_UNPACK_FRAME_TO_LARGE_COUNTER;
  /* The product is taken in 64 bits: 0x40000000 counters of 4 bytes would wrap to 0 in 32 bits and
     pass the test. */
  if ((uint64_t)count * (uint32_t)width > length) return YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL;
  const uint32_t mask = _get_mask(width);
  for (uint32_t i = 0; i < count; ++i) values[i] = (int32_t)(counter_at(bytes + (size_t)i * width, width) & mask);
  return 0;
}

/* A null values array is allowed; the frame is then only scanned for the zero count. What is
   stored is the low 32 bits of the signed value, so 0x100000005 is stored as 5. */
int _j5driver_unpack_downconverted_frame(J5_t* driver, int32_t* values, uint32_t count, const uint8_t* bytes,
                                         uint32_t length) {
  const int width = driver->bytes_per_counter;
  if (width > MAX_DOWNCONVERTED_BYTES) return YRX_ERROR_J5DRIVER_UNPACK_FRAME_TO_LARGE_COUNTER;
  if ((uint64_t)count * (uint32_t)width > length) return YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL;
  bool all_zero = true;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t value = signed_at(bytes + (size_t)i * width, width);
    /* Tested at full width, before the cut to 32 bits, so 0x100000000 is stored as 0 but does not
       count as zero. */
    all_zero = all_zero && value == 0;
    if (values) values[iq_position(driver, i, count)] = (int32_t)(uint32_t)(uint64_t)value;
  }
  count_zero_frame(driver, all_zero);
  return 0;
}

/* Values per block when the caller keeps none: the zero test still needs them. */
enum { SCRATCH_VALUES = 256 };

static bool all_near_zero(const float* values, uint32_t count) {
  int outside = 0;
  for (uint32_t i = 0; i < count; ++i) outside |= (values[i] <= -ZERO_LIMIT) | (values[i] >= ZERO_LIMIT);
  return !outside;
}

/* Plain counters to floats. The common three-byte width takes four counters
 * from three little-endian words at a time (on a little-endian host); the
 * rest are assembled byte by byte. */
static void normalize_counters(const uint8_t* restrict bytes, int width, float* restrict values, uint32_t count,
                               float scale, float offset) {
  uint32_t i = 0;
  if (width == 3) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /* Traced for the counters 1, 2, 3, 4: the words are 0x02000001, 0x00030000 and 0x00000400, and
       the masks and shifts take 1 and 2 from the first, 3 from the second and 4 from the third.
       The middle counters straddle words: the second has its low byte in w[0] and the rest in
       w[1]. The loop bound keeps each 12-byte load within count. */
    for (; i + 4 <= count; i += 4) {
      uint32_t w[3];
      /* Copied because the bytes need not be word-aligned: a first-bin offset of 1 starts them at
         byte 3. */
      memcpy(w, bytes + (size_t)3 * i, sizeof w);
      values[i] = (float)(int32_t)(w[0] & 0xFFFFFFu) * scale - offset;
      values[i + 1] = (float)(int32_t)(w[0] >> 24 | (w[1] & 0xFFFFu) << 8) * scale - offset;
      values[i + 2] = (float)(int32_t)(w[1] >> 16 | (w[2] & 0xFFu) << 16) * scale - offset;
      values[i + 3] = (float)(int32_t)(w[2] >> 8) * scale - offset;
    }
#endif
  }
  const uint32_t mask = _get_mask(width);
  for (; i < count; ++i) values[i] = (float)(counter_at(bytes + (size_t)i * width, width) & mask) * scale - offset;
}

/* Skips first_bin_offset counters, so the length must cover the skip as well as count. The zero
   test looks at the normalised values, after the offset is taken off. Without a values array the
   counters still go through scratch, just for that test. */
int _j5driver_unpack_and_normalize_frame(J5_t* driver, float* values, uint32_t count, const uint8_t* bytes,
                                         uint32_t length) {
  const int width = driver->bytes_per_counter;
  if (width > MAX_PLAIN_BYTES) return YRX_ERROR_J5DRIVER_UNPACK_FRAME_TO_LARGE_COUNTER;
  const uint32_t first = (uint32_t)driver->first_bin_offset;
  if (((uint64_t)first + count) * (uint32_t)width > length) return YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL;
  const uint8_t* from = bytes + (size_t)first * width;
  bool all_zero = true;
  float scratch[SCRATCH_VALUES];
  for (uint32_t done = 0; done < count;) {
    /* Without an array, 600 values go as blocks of 256, 256 and 88. With one, the single block
       covers count and the loop runs once, which is why out needs no step by done. */
    const uint32_t block = values ? count : (count - done < SCRATCH_VALUES ? count - done : SCRATCH_VALUES);
    float* out = values ? values : scratch;
    normalize_counters(from + (size_t)done * width, width, out, block, driver->normalization_scale,
                       driver->normalization_offset);
    all_zero = all_near_zero(out, block) && all_zero;
    done += block;
  }
  count_zero_frame(driver, all_zero);
  return 0;
}

static int64_t signed48(const uint8_t* b) {
  const uint64_t v = (uint64_t)b[0] | (uint64_t)b[1] << 8 | (uint64_t)b[2] << 16 | (uint64_t)b[3] << 24 |
                     (uint64_t)b[4] << 32 | (uint64_t)b[5] << 40;
  /* Moves bit 47 up to the sign bit, and the arithmetic shift back copies it down: FE FF FF FF FF
     FF gives -2. */
  return (int64_t)(v << 16) >> 16;
}

/* One I/Q pair per step: I to the first half and Q, negated, to the second
 * with the split; side by side without it. The common six-byte width has
 * loops of its own. */
static void normalize_pairs(bool split, const uint8_t* restrict bytes, int width, float* restrict values,
                            uint32_t pairs, float scale) {
  float* restrict q_values = values + pairs;
  if (width == 6 && split) {
    for (uint32_t p = 0; p < pairs; ++p) {
      values[p] = (float)signed48(bytes + 12 * (size_t)p) * scale;
      q_values[p] = -(float)signed48(bytes + 12 * (size_t)p + 6) * scale;
    }
    return;
  }
  for (uint32_t p = 0; p < pairs; ++p) {
    const uint8_t* b = bytes + (size_t)2 * p * width;
    const float i_value = (float)signed_at(b, width) * scale;
    const float q_value = -(float)signed_at(b + width, width) * scale;
    if (split) {
      values[p] = i_value;
      q_values[p] = q_value;
    } else {
      values[2 * p] = i_value;
      values[2 * p + 1] = q_value;
    }
  }
}

int _j5driver_unpack_and_normalize_downconverted_frame(J5_t* driver, float* values, uint32_t count,
                                                       const uint8_t* bytes, uint32_t length) {
  const int width = driver->bytes_per_counter;
  if (width > MAX_DOWNCONVERTED_BYTES) return YRX_ERROR_J5DRIVER_UNPACK_FRAME_TO_LARGE_COUNTER;
  if ((uint64_t)count * (uint32_t)width > length) return YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL;
  const float scale = driver->normalization_scale * driver->downconversion_scale;
  bool all_zero = true;
  if (values) {
    normalize_pairs(driver->iq_split, bytes, width, values, count / 2, scale);
    /* The pairs fill the first count - count % 2 places with or without the split, so one pass
       covers them. */
    all_zero = all_near_zero(values, count - count % 2);
    if (count % 2) { /* a lone I value at the end */
      const float v = (float)signed_at(bytes + (size_t)(count - 1) * width, width) * scale;
      values[iq_position(driver, count - 1, count)] = v;
      all_zero = all_zero && v > -ZERO_LIMIT && v < ZERO_LIMIT;
    }
  } else {
    float scratch[SCRATCH_VALUES];
    for (uint32_t i = 0; i < count; ++i) {
      /* Q is not negated here: the limits are symmetric, so its sign cannot change the zero test. */
      scratch[i % SCRATCH_VALUES] = (float)signed_at(bytes + (size_t)i * width, width) * scale;
      /* Tests at each full block and at the last value: with 300 values, 256 of them at i = 255
         and 44 at i = 299. */
      if (i % SCRATCH_VALUES == SCRATCH_VALUES - 1 || i == count - 1)
        all_zero = all_near_zero(scratch, i % SCRATCH_VALUES + 1) && all_zero;
    }
  }
  count_zero_frame(driver, all_zero);
  return 0;
}

/* Location 0 leaves the read to the external callback, 1 reads over the bus, and any other reads
   nothing and leaves the bytes pointer as the caller set it. On the bus the counter is read before
   the data, and the frame-done action follows only a read that succeeded; trigger method 2 sends
   none. */
static int read_frame_bytes(J5_t* driver, uint32_t length, uint8_t** bytes) {
  J5Com_t* com = driver->com;
  int result;
  if (driver->frame_read_location == 0) {
    (void)driver->read_frame_external(driver, bytes, length, &driver->frame_counter);
    return 0;
  }
  if (driver->frame_read_location != 1) return 0;
  if (driver->frame_ready_strategy == 1 && (result = j5_sw_action(driver, SW_ACTION_TAKE_FRAME))) return result;
  if ((result = j5_lock(driver))) return result;
  result = com->read_frame_counter(com, &driver->frame_counter);
  j5_unlock(driver);
  if (result) return result;
  if ((result = j5_lock(driver))) return result;
  result = com->read_frame_data(com, length, bytes);
  j5_unlock(driver);
  if (result) return result;
  if (driver->sweep_trigger_method != 2) return j5_sw_action(driver, SW_ACTION_FRAME_DONE);
  return 0;
}

/* Holds the lock over the whole exchange, so no other thread gets between the counter and the data
   when read_frame_bytes gives up its inner hold. The counter is handed out even on a failure, as
   the last one stored. */
int j5driver_read_frame_bytes(J5_t* driver, uint32_t length, uint8_t** bytes, uint32_t* frame_counter) {
  int result = j5_lock(driver);
  if (result) return result;
  result = read_frame_bytes(driver, length, bytes);
  *frame_counter = driver->frame_counter;
  j5_unlock(driver);
  return result;
}

/* One frame's bytes for the unpackers. An external reader that failed, or a
 * read location that reads nothing, leaves no bytes: a failure, not a frame. */
static int read_frame_for_unpacking(J5_t* driver, uint32_t* frame_counter, uint8_t** bytes) {
  /* The callers set their pointer to null first; that is how a read that delivered nothing is
     recognised below. */
  int result = j5driver_read_frame_bytes(driver, driver->frame_read_size, bytes, frame_counter);
  if (!result && !*bytes) result = YRX_ERROR_J5DRIVER_NOK;
  return result;
}

static int read_frame(J5_t* driver, uint32_t* frame_counter, int32_t* values, uint32_t count) {
  uint8_t* bytes = NULL;
  int result = read_frame_for_unpacking(driver, frame_counter, &bytes);
  if (result) return result;
  if (driver->downconversion) {
    /* The whole read, but never more values than the caller's array holds. */
    const uint32_t in_read = driver->bytes_per_counter > 0 ? driver->frame_read_size / driver->bytes_per_counter : 0;
    /* With a read of 1200 bytes at 6 per value, a request for 256 values unpacks 200 and leaves
       the rest of the array as it was. */
    return _j5driver_unpack_downconverted_frame(driver, values, count < in_read ? count : in_read, bytes,
                                                driver->frame_read_size);
  }
  /* Counters from the start of the read, without the first-bin skip or zero-frame count. */
  return _j5driver_unpack_frame(driver, values, count, bytes, driver->frame_read_size);
}

int j5driver_read_frame(J5_t* driver, uint32_t* frame_counter, int32_t* values, uint32_t count) {
  J5_RETURN_LOCKED(driver, read_frame(driver, frame_counter, values, count));
}

/* Unlike read_frame, this does not cut count to the read: a count that does not fit comes back as
   YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL. */
static int read_frame_normalized(J5_t* driver, uint32_t* frame_counter, float* values, uint32_t count) {
  uint8_t* bytes = NULL;
  int result = read_frame_for_unpacking(driver, frame_counter, &bytes);
  if (result) return result;
  if (driver->downconversion)
    return _j5driver_unpack_and_normalize_downconverted_frame(driver, values, count, bytes, driver->frame_read_size);
  return _j5driver_unpack_and_normalize_frame(driver, values, count, bytes, driver->frame_read_size);
}

int j5driver_read_frame_normalized(J5_t* driver, uint32_t* frame_counter, float* values, uint32_t count) {
  J5_RETURN_LOCKED(driver, read_frame_normalized(driver, frame_counter, values, count));
}
