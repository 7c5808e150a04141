#ifndef CORVANE_PLATFORM_CMSIS_DSP_FLOAT_FFT_KERNEL_H
#define CORVANE_PLATFORM_CMSIS_DSP_FLOAT_FFT_KERNEL_H

#include <cstdint>

#include "CmsisDsp.h"

namespace Halvex::Platform {

constexpr uint32_t kFloatFftMaxLength = 4096;
constexpr uint32_t kFixedFftMaxLength = 128;

// One length's tables: for each radix-4 pass of a sub-transform of length
// n > 4 the twiddles w^p, w^2p, w^3p (w = e^(-j2π/n), p < n/4) as six arrays
// of n/4 values (real and imaginary parts of each power; the last pass needs
// none), then the bit-reversal permutation.
template <typename Real>
struct FftPlan {
  uint32_t length;
  const Real* twiddles;
  const uint16_t* bitReversed;
};
using FloatFftPlan = FftPlan<float32_t>;

// Two split buffers (real, imaginary), sized to the longest transform.
template <typename Real, uint32_t MaxLength>
struct alignas(64) FftScratch {
  Real re[2][MaxLength];
  Real im[2][MaxLength];
};
using FloatFftScratch = FftScratch<float32_t, kFloatFftMaxLength>;
// Q31 samples are transformed in double, Q15 samples in float.
using Q31FftScratch = FftScratch<double, kFixedFftMaxLength>;
using Q15FftScratch = FftScratch<float32_t, kFixedFftMaxLength>;

// The tables of a length with a constant instance, made on first use; null
// for any other length.
const FloatFftPlan* FindFloatFftPlan(uint32_t length);
const FftPlan<double>* FindDoubleFftPlan(uint32_t length);

// The same transforms built for each instruction set, in place on
// interleaved data. Float: forward unscaled, inverse scaled by 1/N. Q31 and
// Q15: both directions scaled by 1/N, rounded to the nearest sample value
// and saturated.
namespace Generic {
void FloatTransform(const FloatFftPlan& plan, float32_t* data, bool inverse, bool naturalOrder,
                    FloatFftScratch& scratch);
void Q31Transform(const FftPlan<double>& plan, q31_t* data, bool inverse, bool naturalOrder, Q31FftScratch& scratch);
void Q15Transform(const FloatFftPlan& plan, q15_t* data, bool inverse, bool naturalOrder, Q15FftScratch& scratch);
}
#if defined(__x86_64__)
namespace Avx2 {
void FloatTransform(const FloatFftPlan& plan, float32_t* data, bool inverse, bool naturalOrder,
                    FloatFftScratch& scratch);
void Q31Transform(const FftPlan<double>& plan, q31_t* data, bool inverse, bool naturalOrder, Q31FftScratch& scratch);
void Q15Transform(const FloatFftPlan& plan, q15_t* data, bool inverse, bool naturalOrder, Q15FftScratch& scratch);
}
// True when this processor runs the AVX2 build.
inline bool Avx2Runs() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
#else
namespace Avx2 = Generic;
inline bool Avx2Runs() { return false; }
#endif

}  // namespace Halvex::Platform

#endif
