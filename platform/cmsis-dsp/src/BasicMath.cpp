// Element-wise kernels: squared magnitudes, products and saturating shifts.
#include <cstdint>
#include <cstring>
#include <limits>

#include "CmsisDsp.h"

namespace {

using Float4 = float32_t __attribute__((vector_size(16)));

}  // namespace

// Four values at a time, each block read before it is written: in place
// (pDst == pSrc, as callers use it) the compiler cannot prove the scalar loop
// safe and leaves it unvectorised. Every value is still re * re + im * im.
extern "C" void arm_cmplx_mag_squared_f32(const float32_t* pSrc, float32_t* pDst, uint32_t numSamples) {
  uint32_t k = 0;
  for (; k + 4 <= numSamples; k += 4) {
    Float4 a;
    Float4 b;
    std::memcpy(&a, pSrc + 2 * k, sizeof a);
    std::memcpy(&b, pSrc + 2 * k + 4, sizeof b);
    a *= a;
    b *= b;
    const Float4 re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    const Float4 im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    const Float4 power = re + im;
    std::memcpy(pDst + k, &power, sizeof power);
  }
  for (; k < numSamples; ++k) {
    const float32_t re = pSrc[2 * k];
    const float32_t im = pSrc[2 * k + 1];
    pDst[k] = re * re + im * im;
  }
}

// 1.31 × 1.31 gives 2.62; dropping 33 bits of each square leaves 3.29, so the
// sum of both squares cannot overflow.
extern "C" void arm_cmplx_mag_squared_q31(const q31_t* pSrc, q31_t* pDst, uint32_t numSamples) {
  for (uint32_t k = 0; k < numSamples; ++k) {
    const int64_t re = pSrc[2 * k];
    const int64_t im = pSrc[2 * k + 1];
    pDst[k] = static_cast<q31_t>(((re * re) >> 33) + ((im * im) >> 33));
  }
}

extern "C" void arm_mult_f32(const float32_t* pSrcA, const float32_t* pSrcB, float32_t* pDst, uint32_t blockSize) {
  for (uint32_t i = 0; i < blockSize; ++i) {
    pDst[i] = pSrcA[i] * pSrcB[i];
  }
}

extern "C" void arm_shift_q31(const q31_t* pSrc, int8_t shiftBits, q31_t* pDst, uint32_t blockSize) {
  constexpr int64_t kLow = std::numeric_limits<q31_t>::min();
  constexpr int64_t kHigh = std::numeric_limits<q31_t>::max();
  for (uint32_t i = 0; i < blockSize; ++i) {
    if (shiftBits >= 0) {
      // Shifts beyond 31 saturate every non-zero value just like 31 does.
      const int shift = shiftBits > 31 ? 31 : shiftBits;
      const int64_t shifted = static_cast<int64_t>(pSrc[i]) * (int64_t{1} << shift);
      pDst[i] = static_cast<q31_t>(shifted < kLow ? kLow : (shifted > kHigh ? kHigh : shifted));
    } else {
      const int shift = shiftBits < -31 ? 31 : -shiftBits;
      pDst[i] = pSrc[i] >> shift;
    }
  }
}
