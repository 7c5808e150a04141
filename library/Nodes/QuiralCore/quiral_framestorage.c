/* Slow-time ring: the last 32 frames of every bin, one row per frame. */
#include <string.h>

#include "quiral_core.h"

/* Header values bounded by the storage actually there. */
static uint32_t ring_frames(const framestorage_buffer_t *ring) {
  const int16_t frames = (int16_t)ring->frames;
  return frames <= 0 ? 0 : frames > QUIRAL_NUM_FRAMES ? QUIRAL_NUM_FRAMES : (uint32_t)frames;
}

static uint32_t ring_bins(const framestorage_buffer_t *ring) {
  return ring->bins > QUIRAL_NUM_BINS ? QUIRAL_NUM_BINS : ring->bins;
}

void reset_framestorage_buffer(quiral_v2_state *state, framestorage_buffer_t *ring) {
  (void)state;
  ring->write_index = 0;
  ring->full = 0;
  memset(ring->data, 0, sizeof ring->data);
}

void inject_frame_into_framestorage_buffer(quiral_v2_state *state, const quiral_sample32_t *source,
                                           framestorage_buffer_t *ring) {
  (void)state;
  const uint32_t frames = ring_frames(ring);
  if (frames == 0) {
    return;
  }
  const uint32_t row = ring->write_index % frames;
  for (uint32_t bin = 0; bin < ring_bins(ring); ++bin) {
    /* The ring keeps 16 bits: two's complement narrowing. */
    ring->data[row][bin].i = (int16_t)source[bin].i;
    ring->data[row][bin].q = (int16_t)source[bin].q;
  }
  const uint32_t next = row + 1;
  if (next == frames) {
    ring->full = 1;
  }
  ring->write_index = (uint16_t)(next % frames);
}

/* The ring sample that goes n-th into a bin's column: oldest row first, so
 * while the ring fills the unwritten zero rows lead. */
static const quiral_sample_t *column_sample(const framestorage_buffer_t *ring, uint32_t frames, uint8_t bin,
                                            uint32_t n) {
  return &ring->data[(ring->write_index + n) % frames][bin];
}

void copy_data_from_framestoragebuffer(quiral_v2_state *state, uint8_t bin, const framestorage_buffer_t *ring,
                                       float *column) {
  (void)state;
  const uint32_t frames = bin < ring_bins(ring) ? ring_frames(ring) : 0;
  for (uint32_t n = 0; n < frames; ++n) {
    const quiral_sample_t *sample = column_sample(ring, frames, bin, n);
    column[2 * n] = (float)sample->i;
    column[2 * n + 1] = (float)sample->q;
  }
}

void copy_data_from_framestoragebuffer_as_fixedpoint(quiral_v2_state *state, uint8_t bin,
                                                     const framestorage_buffer_t *ring, int32_t *column) {
  (void)state;
  const uint32_t frames = bin < ring_bins(ring) ? ring_frames(ring) : 0;
  for (uint32_t n = 0; n < frames; ++n) {
    const quiral_sample_t *sample = column_sample(ring, frames, bin, n);
    column[2 * n] = sample->i;
    column[2 * n + 1] = sample->q;
  }
}
