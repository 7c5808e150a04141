#ifndef CORVANE_PLATFORM_CMSIS_DSP_FLOAT_FFT_KERNEL_H
#define CORVANE_PLATFORM_CMSIS_DSP_FLOAT_FFT_KERNEL_H

#include <cstdint>

#include "CmsisDsp.h"

namespace Halvex::Platform {

constexpr uint32_t kFloatFftMaxLength = 4096;

// One length's tables: for each radix-4 pass of a sub-transform of length n
// the twiddles w^p, w^2p, w^3p (w = e^(-j2π/n), p < n/4) as six arrays of
// n/4 floats (real and imaginary parts of each power), then the bit-reversal
// permutation.
struct FloatFftPlan {
  uint32_t length;
  const float32_t* twiddles;
  const uint16_t* bitReversed;
};

// Two split buffers (real, imaginary), sized to the longest transform.
struct alignas(64) FloatFftScratch {
  float32_t re[2][kFloatFftMaxLength];
  float32_t im[2][kFloatFftMaxLength];
};

// The tables of a length with a constant instance, made on first use; null
// for any other length.
const FloatFftPlan* FindFloatFftPlan(uint32_t length);

// The same transform built for each instruction set: in place on
// interleaved data, forward unscaled, inverse scaled by 1/N.
namespace Generic {
void FloatTransform(const FloatFftPlan& plan, float32_t* data, bool inverse, bool naturalOrder,
                    FloatFftScratch& scratch);
}
namespace Avx2 {
void FloatTransform(const FloatFftPlan& plan, float32_t* data, bool inverse, bool naturalOrder,
                    FloatFftScratch& scratch);
}

}  // namespace Halvex::Platform

#endif
