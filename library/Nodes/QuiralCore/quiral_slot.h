#ifndef QUIRAL_SLOT_H
#define QUIRAL_SLOT_H
/* Slot indexes come from the caller; keep a stray one inside the per-slot arrays. */
#include <stdint.h>

#include "quiral_types.h"

static inline uint32_t quiral_bounded_slot(uint32_t slot) {
  return slot < QUIRAL_NUM_SLOTS ? slot : QUIRAL_NUM_SLOTS - 1;
}

#endif
