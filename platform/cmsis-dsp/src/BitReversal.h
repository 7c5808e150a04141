#ifndef CORVANE_PLATFORM_CMSIS_DSP_BIT_REVERSAL_H
#define CORVANE_PLATFORM_CMSIS_DSP_BIT_REVERSAL_H

#include <cstdint>
#include <utility>

namespace Halvex::Platform {

// Puts the complex value at index i at the index with i's log2(length) bits
// reversed. The permutation is its own inverse, so it turns a bit-reversed
// transform result into natural order and back. `length` is a power of two.
template <typename Sample>
void BitReverseComplex(Sample* data, uint32_t length) {
  uint32_t reversed = 0;
  for (uint32_t index = 0; index < length; ++index) {
    if (index < reversed) {
      std::swap(data[2 * index], data[2 * reversed]);
      std::swap(data[2 * index + 1], data[2 * reversed + 1]);
    }
    // Increment `reversed` as a mirrored counter: carry from the top bit down.
    uint32_t bit = length >> 1;
    while (bit != 0 && (reversed & bit) != 0) {
      reversed ^= bit;
      bit >>= 1;
    }
    reversed |= bit;
  }
}

}  // namespace Halvex::Platform

#endif
