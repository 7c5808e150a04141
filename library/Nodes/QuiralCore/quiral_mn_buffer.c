/* 512-frame bit histories for the M-of-N rules. */
#include <string.h>

#include "quiral_state_machine.h"

void mn_buffer_reset(mn_buffer_t *history) { memset(history, 0, sizeof *history); }

void mn_buffer_push(mn_buffer_t *history, int bit) {
  const uint16_t k = history->write_index % QUIRAL_MN_HISTORY_BITS;
  const uint8_t mask = (uint8_t)(1u << (k % 8));
  if (bit) {
    history->bits[k / 8] |= mask;
  } else {
    history->bits[k / 8] &= (uint8_t)~mask;
  }
  history->write_index = (uint16_t)((k + 1) % QUIRAL_MN_HISTORY_BITS);
}

/* Set bits among the last N pushed, walking back from the newest; past 512
 * the walk wraps and counts frames again. Stops early once `enough` is met. */
static uint16_t count_last(const mn_buffer_t *history, uint16_t N, uint16_t enough) {
  uint16_t sum = 0;
  uint32_t k = history->write_index % QUIRAL_MN_HISTORY_BITS;
  for (uint32_t n = 0; n < N && sum < enough; ++n) {
    k = (k + QUIRAL_MN_HISTORY_BITS - 1) % QUIRAL_MN_HISTORY_BITS;
    sum += (history->bits[k / 8] >> (k % 8)) & 1u;
  }
  return sum;
}

bool mn_buffer_test(const mn_buffer_t *history, uint16_t M, uint16_t N) {
  if (N == 0) {
    return M == 0;
  }
  return count_last(history, N, M) >= M;
}

uint16_t mn_buffer_get_sum(const mn_buffer_t *history, uint16_t N) { return count_last(history, N, UINT16_MAX); }
