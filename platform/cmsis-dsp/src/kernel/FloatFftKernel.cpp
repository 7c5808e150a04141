// The complex transforms' passes: radix-4 Stockham (one radix-2 pass for odd
// powers of two) on split real and imaginary arrays, in float for float and
// Q15 samples and in double for Q31 samples (exact for every input sample,
// rounded once at the end). Built once per instruction set, each build in its
// own namespace (CORVANE_FFT_TARGET); the transforms pick one at load time.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "../FloatFftKernel.h"

namespace Halvex::Platform::CORVANE_FFT_TARGET {
namespace {

// Explicit vectors: each instruction-set build lowers them to its widest
// registers. Scratch offsets are multiples of the vector width; the caller's
// buffer and the twiddle tables may be unaligned.
template <typename T, size_t Lanes>
struct VectorOf {
  typedef T type __attribute__((vector_size(Lanes * sizeof(T))));
  typedef T unaligned __attribute__((vector_size(Lanes * sizeof(T)), aligned(alignof(T))));
};
template <typename T>
using V4 = typename VectorOf<T, 4>::type;
template <typename T>
using V8 = typename VectorOf<T, 8>::type;
// The widest vector every build handles well: 32 bytes.
template <typename T>
using Wide = typename VectorOf<T, 32 / sizeof(T)>::type;

template <typename V>
using ElementOf = std::remove_reference_t<decltype(std::declval<V>()[0])>;
template <typename V>
constexpr size_t kLanesOf = sizeof(V) / sizeof(ElementOf<V>);

template <size_t Lanes = 4, typename T>
inline typename VectorOf<T, Lanes>::type LoadUnaligned(const T* from) {
  return *reinterpret_cast<const typename VectorOf<T, Lanes>::unaligned*>(from);
}
template <typename T, typename V>
inline void StoreUnaligned(T* to, V value) {
  *reinterpret_cast<typename VectorOf<T, kLanesOf<V>>::unaligned*>(to) = value;
}
template <typename V, typename T>
inline V& At(T* at) {
  return *reinterpret_cast<V*>(at);
}
template <typename V, typename T>
inline const V& At(const T* at) {
  return *reinterpret_cast<const V*>(at);
}

// Four samples (interleaved real and imaginary parts) as Real values;
// exact for every sample type used.
template <typename Real, typename Sample>
inline V4<Real> LoadSamples(const Sample* from) {
  return __builtin_convertvector(LoadUnaligned(from), V4<Real>);
}

// Real and imaginary parts of four, or with V8 eight, interleaved complex
// samples.
template <typename Real, typename Sample, typename V>
inline void LoadComplex(const Sample* from, V& re, V& im) {
  if constexpr (kLanesOf<V> == 8 && std::is_same_v<Sample, Real>) {
    const V low = LoadUnaligned<8>(from);
    const V high = LoadUnaligned<8>(from + 8);
    re = __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14);
    im = __builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
  } else if constexpr (kLanesOf<V> == 8) {
    static_assert(sizeof(Sample) == 2, "eight lanes for float and Q15 samples");
#if defined(__AVX2__)
    // Each 32-bit lane holds one sample pair: the low half is the real part.
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    re = reinterpret_cast<V>(_mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16)));
    im = reinterpret_cast<V>(_mm256_cvtepi32_ps(_mm256_srai_epi32(pairs, 16)));
#else
    V4<Real> reLow, imLow, reHigh, imHigh;
    LoadComplex<Real>(from, reLow, imLow);
    LoadComplex<Real>(from + 8, reHigh, imHigh);
    re = __builtin_shufflevector(reLow, reHigh, 0, 1, 2, 3, 4, 5, 6, 7);
    im = __builtin_shufflevector(imLow, imHigh, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
  } else if constexpr (sizeof(Sample) == 2) {
    // Eight Q15 samples fill one 16-byte load and, converted, one float vector.
    using In = typename VectorOf<Sample, 8>::unaligned;
    const V8<Real> both = __builtin_convertvector(*reinterpret_cast<const In*>(from), V8<Real>);
    re = __builtin_shufflevector(both, both, 0, 2, 4, 6);
    im = __builtin_shufflevector(both, both, 1, 3, 5, 7);
  } else if constexpr (std::is_integral_v<Sample>) {
    // Split as integers, half the width of the wide values they become.
#if defined(__AVX2__)
    // Spelled out: the generic form converts two values at a time.
    const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i split = _mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    re = reinterpret_cast<V>(_mm256_cvtepi32_pd(_mm256_castsi256_si128(split)));
    im = reinterpret_cast<V>(_mm256_cvtepi32_pd(_mm256_extracti128_si256(split, 1)));
#else
    using In = typename VectorOf<Sample, 8>::unaligned;
    const V8<Sample> both = *reinterpret_cast<const In*>(from);
    const V8<Sample> split = __builtin_shufflevector(both, both, 0, 2, 4, 6, 1, 3, 5, 7);
    re = __builtin_convertvector(__builtin_shufflevector(split, split, 0, 1, 2, 3), V4<Real>);
    im = __builtin_convertvector(__builtin_shufflevector(split, split, 4, 5, 6, 7), V4<Real>);
#endif
  } else {
    const V4<Real> low = LoadSamples<Real>(from);
    const V4<Real> high = LoadSamples<Real>(from + 4);
    re = __builtin_shufflevector(low, high, 0, 2, 4, 6);
    im = __builtin_shufflevector(low, high, 1, 3, 5, 7);
  }
}

// Lane-wise clamp to [low, high]. The comparison form compiles to
// compare-and-blend; the instruction set's own maximum and minimum take one
// instruction each where this build has them.
template <typename V>
inline V Clamped(V value, V low, V high) {
#if defined(__AVX__)
  using Element = ElementOf<V>;
  if constexpr (sizeof(V) == 32 && std::is_same_v<Element, double>) {
    const __m256d atLeast = _mm256_max_pd(reinterpret_cast<__m256d>(value), reinterpret_cast<__m256d>(low));
    return reinterpret_cast<V>(_mm256_min_pd(atLeast, reinterpret_cast<__m256d>(high)));
  } else if constexpr (sizeof(V) == 32 && std::is_same_v<Element, float>) {
    const __m256 atLeast = _mm256_max_ps(reinterpret_cast<__m256>(value), reinterpret_cast<__m256>(low));
    return reinterpret_cast<V>(_mm256_min_ps(atLeast, reinterpret_cast<__m256>(high)));
  }
#endif
  value = value < low ? low : value;
  return value > high ? high : value;
}

// Real values rounded to the nearest sample value (ties to even) and
// saturated, still as Real. The clamp first keeps the result in the sample
// range; adding the constant leaves no bits below the units, so the addition
// itself rounds.
template <typename Sample, typename Real, typename V>
inline V RoundWithin(V value) {
  constexpr Real kLow = static_cast<Real>(std::numeric_limits<Sample>::min());
  constexpr Real kHigh = static_cast<Real>(std::numeric_limits<Sample>::max());
  constexpr Real kRound = Real{3} * static_cast<Real>(1ULL << (std::numeric_limits<Real>::digits - 2));
  value = Clamped(value, V{} + kLow, V{} + kHigh);
  return (value + kRound) - kRound;
}

// Four complex values, re and im, as interleaved samples at `to`.
template <typename Sample, typename Real>
inline void StoreComplex(Sample* to, V4<Real> re, V4<Real> im) {
  if constexpr (std::is_floating_point_v<Sample>) {
    StoreUnaligned(to, __builtin_shufflevector(re, im, 0, 4, 1, 5));
    StoreUnaligned(to + 4, __builtin_shufflevector(re, im, 2, 6, 3, 7));
  } else {
    static_assert(sizeof(Sample) == 2, "Q31 samples are written by their own SampleWriter");
    const V8<Real> both = RoundWithin<Sample, Real>(__builtin_shufflevector(re, im, 0, 4, 1, 5, 2, 6, 3, 7));
    // Through 32-bit integers: a direct conversion is not vectorised.
    const V8<int32_t> wide = __builtin_convertvector(both, V8<int32_t>);
    *reinterpret_cast<typename VectorOf<Sample, 8>::unaligned*>(to) = __builtin_convertvector(wide, V8<Sample>);
  }
}

// Four or eight complex values as interleaved samples: the first four at
// `toLow`, the next four at `toHigh`.
template <typename Sample, typename V>
inline void StoreComplexes(Sample* toLow, Sample* toHigh, V re, V im) {
  using Real = ElementOf<V>;
  if constexpr (kLanesOf<V> == 4) {
    StoreComplex<Sample, Real>(toLow, re, im);
  } else if constexpr (std::is_same_v<Sample, Real>) {
    // Pairs within each 16-byte half, then the halves recombined.
    const V low = __builtin_shufflevector(re, im, 0, 8, 1, 9, 4, 12, 5, 13);
    const V high = __builtin_shufflevector(re, im, 2, 10, 3, 11, 6, 14, 7, 15);
    StoreUnaligned(toLow, __builtin_shufflevector(low, high, 0, 1, 2, 3, 8, 9, 10, 11));
    StoreUnaligned(toHigh, __builtin_shufflevector(low, high, 4, 5, 6, 7, 12, 13, 14, 15));
  } else {
    StoreComplex<Sample, Real>(toLow, __builtin_shufflevector(re, re, 0, 1, 2, 3),
                               __builtin_shufflevector(im, im, 0, 1, 2, 3));
    StoreComplex<Sample, Real>(toHigh, __builtin_shufflevector(re, re, 4, 5, 6, 7),
                               __builtin_shufflevector(im, im, 4, 5, 6, 7));
  }
}

// Turns the last pass's values into samples: scaled, the imaginary part
// signed (conjugated back after an inverse), rounded and saturated where the
// samples are integers.
template <typename Sample, typename Real>
struct SampleWriter {
  SampleWriter(Real scale, Real imaginarySign) : scale(scale), imaginaryScale(imaginarySign * scale) {}

  template <typename V>
  void operator()(Sample* toLow, Sample* toHigh, V re, V im) const {
    StoreComplexes(toLow, toHigh, re * scale, im * imaginaryScale);
  }

  Real scale;
  Real imaginaryScale;
};

// Q31 samples from double. In place of scaling by 1/N, rounding and
// converting, the bounds and the rounding constant are scaled by N: the sum's
// units are then N, and its low 32 bits are the rounded sample itself.
template <>
struct SampleWriter<q31_t, double> {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the sample is read from the low half of each double");
  using V = V4<double>;

  SampleWriter(double scale, double imaginarySign)
      : imaginarySign(imaginarySign),
        low(V{} + std::numeric_limits<q31_t>::min() / scale),
        high(V{} + std::numeric_limits<q31_t>::max() / scale),
        rounding(V{} + 0x1.8p52 / scale) {}

  void operator()(q31_t* to, q31_t*, V re, V im) const {
    using Bits = V8<int32_t>;
    const Bits reBits = reinterpret_cast<Bits>(Clamped(re, low, high) + rounding);
    const Bits imBits = reinterpret_cast<Bits>(Clamped(im * imaginarySign, low, high) + rounding);
    StoreUnaligned(to, __builtin_shufflevector(reBits, imBits, 0, 8, 2, 10, 4, 12, 6, 14));
  }

  double imaginarySign;
  V low;
  V high;
  V rounding;
};

// Radix-4 decimation-in-frequency butterfly before its twiddles, on inputs
// a, b, c, d: output 0 is a + b + c + d, output 1 (a - c) - j(b - d), output 2
// (a + c) - (b + d), output 3 (a - c) + j(b - d).
template <typename V>
inline void Butterfly4Sums(const V (&re)[4], const V (&im)[4], V (&outRe)[4], V (&outIm)[4]) {
  const V sumAcR = re[0] + re[2], sumAcI = im[0] + im[2], difAcR = re[0] - re[2], difAcI = im[0] - im[2];
  const V sumBdR = re[1] + re[3], sumBdI = im[1] + im[3], difBdR = re[1] - re[3], difBdI = im[1] - im[3];
  outRe[0] = sumAcR + sumBdR;
  outIm[0] = sumAcI + sumBdI;
  outRe[1] = difAcR + difBdI;
  outIm[1] = difAcI - difBdR;
  outRe[2] = sumAcR - sumBdR;
  outIm[2] = sumAcI - sumBdI;
  outRe[3] = difAcR - difBdI;
  outIm[3] = difAcI + difBdR;
}

// The whole butterfly: output k > 0 is turned by the twiddle wk = ck + j dk.
// `T` is a vector of twiddles or one twiddle for all lanes.
template <typename V, typename T>
inline void Butterfly4(const V (&re)[4], const V (&im)[4], T c1, T d1, T c2, T d2, T c3, T d3, V (&outRe)[4],
                       V (&outIm)[4]) {
  V tRe[4], tIm[4];
  Butterfly4Sums(re, im, tRe, tIm);
  outRe[0] = tRe[0];
  outIm[0] = tIm[0];
  outRe[1] = tRe[1] * c1 - tIm[1] * d1;
  outIm[1] = tRe[1] * d1 + tIm[1] * c1;
  outRe[2] = tRe[2] * c2 - tIm[2] * d2;
  outIm[2] = tRe[2] * d2 + tIm[2] * c2;
  outRe[3] = tRe[3] * c3 - tIm[3] * d3;
  outIm[3] = tRe[3] * d3 + tIm[3] * c3;
}

// Rows of four outputs (k = 0..3 for four p) into y[4p + k] order; eight
// lanes are two such blocks of four, one per 16-byte half.
template <typename V>
inline void Transpose4(V (&rows)[4]) {
  if constexpr (kLanesOf<V> == 8) {
    const V t0 = __builtin_shufflevector(rows[0], rows[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const V t1 = __builtin_shufflevector(rows[0], rows[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const V t2 = __builtin_shufflevector(rows[2], rows[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const V t3 = __builtin_shufflevector(rows[2], rows[3], 2, 10, 3, 11, 6, 14, 7, 15);
    rows[0] = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    rows[1] = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    rows[2] = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    rows[3] = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
  } else if constexpr (sizeof(ElementOf<V>) == 8) {
    // Doubles fill two 16-byte halves: pair within the halves, then swap halves.
    const V t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 2, 6);
    const V t1 = __builtin_shufflevector(rows[0], rows[1], 1, 5, 3, 7);
    const V t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 2, 6);
    const V t3 = __builtin_shufflevector(rows[2], rows[3], 1, 5, 3, 7);
    rows[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    rows[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    rows[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    rows[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  } else {
    const V t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
    const V t1 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
    const V t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
    const V t3 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
    rows[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    rows[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    rows[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    rows[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  }
}

// Rows of blocks of four values, stored in block order at `to`: with four
// lanes row k is block k; with eight, row k holds blocks k and 4 + k.
template <typename V, typename Real>
inline void StoreBlocks(Real* to, const V (&rows)[4]) {
  if constexpr (kLanesOf<V> == 8) {
    At<V>(to) = __builtin_shufflevector(rows[0], rows[1], 0, 1, 2, 3, 8, 9, 10, 11);
    At<V>(to + 8) = __builtin_shufflevector(rows[2], rows[3], 0, 1, 2, 3, 8, 9, 10, 11);
    At<V>(to + 16) = __builtin_shufflevector(rows[0], rows[1], 4, 5, 6, 7, 12, 13, 14, 15);
    At<V>(to + 24) = __builtin_shufflevector(rows[2], rows[3], 4, 5, 6, 7, 12, 13, 14, 15);
  } else {
    for (size_t k = 0; k < 4; ++k) {
      At<V>(to + 4 * k) = rows[k];
    }
  }
}

// The first pass (stride 1), vectorised across p: reads the caller's
// interleaved samples (conjugated for the inverse), writes split y[4p + k].
template <typename V, typename Real, typename Sample>
inline void FirstPass(uint32_t n, const Real* w, const Sample* data, Real imaginarySign, Real* yr, Real* yi) {
  constexpr size_t kLanes = kLanesOf<V>;
  const size_t m = n / 4;
  for (size_t p = 0; p < m; p += kLanes) {
    V re[4], im[4];
    for (size_t k = 0; k < 4; ++k) {
      LoadComplex<Real>(data + 2 * (p + k * m), re[k], im[k]);
      im[k] *= imaginarySign;
    }
    V outRe[4], outIm[4];
    Butterfly4(re, im, LoadUnaligned<kLanes>(w + p), LoadUnaligned<kLanes>(w + m + p),
               LoadUnaligned<kLanes>(w + 2 * m + p), LoadUnaligned<kLanes>(w + 3 * m + p),
               LoadUnaligned<kLanes>(w + 4 * m + p), LoadUnaligned<kLanes>(w + 5 * m + p), outRe, outIm);
    Transpose4(outRe);
    Transpose4(outIm);
    StoreBlocks(yr + 4 * p, outRe);
    StoreBlocks(yi + 4 * p, outIm);
  }
}

// A later radix-4 pass of a sub-transform of length n at stride s (a
// multiple of V's width): x[q + s(p + k n/4)] → y[q + s(4p + k)], vectorised
// across q with one twiddle per p.
template <typename V, typename Real>
inline void Radix4Pass(uint32_t n, size_t s, const Real* w, const Real* xr, const Real* xi, Real* yr, Real* yi) {
  constexpr size_t kWidth = sizeof(V) / sizeof(Real);
  const size_t m = n / 4;
  for (size_t p = 0; p < m; ++p) {
    const Real c1 = w[p], d1 = w[m + p], c2 = w[2 * m + p], d2 = w[3 * m + p], c3 = w[4 * m + p], d3 = w[5 * m + p];
    for (size_t q = 0; q < s; q += kWidth) {
      V re[4], im[4];
      for (size_t k = 0; k < 4; ++k) {
        re[k] = At<V>(xr + s * (p + k * m) + q);
        im[k] = At<V>(xi + s * (p + k * m) + q);
      }
      V outRe[4], outIm[4];
      Butterfly4(re, im, c1, d1, c2, d2, c3, d3, outRe, outIm);
      for (size_t k = 0; k < 4; ++k) {
        At<V>(yr + s * (4 * p + k) + q) = outRe[k];
        At<V>(yi + s * (4 * p + k) + q) = outIm[k];
      }
    }
  }
}

// The radix-4 pass at stride 4 in eight lanes: p and p + 1 at once, each
// with its own twiddles, x[4(p + k n/4) + q] → y[4(4p + k) + q].
template <typename Real>
inline void Radix4PassAtStride4(uint32_t n, const Real* w, const Real* xr, const Real* xi, Real* yr, Real* yi) {
  using V = V8<Real>;
  const size_t m = n / 4;
  // Two broadcasts and a blend where the build has them: built lane by lane
  // the twiddles would go through memory.
  const auto twiddle = [](const Real* at) {
#if defined(__AVX__)
    if constexpr (std::is_same_v<Real, float>) {
      return reinterpret_cast<V>(_mm256_blend_ps(_mm256_broadcast_ss(at), _mm256_broadcast_ss(at + 1), 0xf0));
    }
#endif
    return V{at[0], at[0], at[0], at[0], at[1], at[1], at[1], at[1]};
  };
  for (size_t p = 0; p < m; p += 2) {
    V re[4], im[4];
    for (size_t k = 0; k < 4; ++k) {
      re[k] = At<V>(xr + 4 * (p + k * m));
      im[k] = At<V>(xi + 4 * (p + k * m));
    }
    V outRe[4], outIm[4];
    Butterfly4(re, im, twiddle(w + p), twiddle(w + m + p), twiddle(w + 2 * m + p), twiddle(w + 3 * m + p),
               twiddle(w + 4 * m + p), twiddle(w + 5 * m + p), outRe, outIm);
    StoreBlocks(yr + 16 * p, outRe);
    StoreBlocks(yi + 16 * p, outIm);
  }
}

// The last pass, whose twiddles are all one, fused with the write-out. It
// reads the rows x[q + kN/4] (k = 0..3) and writes y[q + kN/4]: a radix-4
// butterfly, or (Radix4 false) the two radix-2 butterflies y[q] = x[q] +
// x[q + N/2], y[q + N/2] = x[q] - x[q + N/2] of each half. `write` stores
// the result as samples in natural order or at the bit-reversed positions,
// where y[q + kN/4] lands on rev(q) + rev(k) with k's two bits reversed.
template <typename V, bool Radix4, bool NaturalOrder, typename Real, typename Sample>
inline void LastPass(const FftPlan<Real>& plan, const Real* xr, const Real* xi, const SampleWriter<Sample, Real>& write,
                     Sample* data) {
  constexpr size_t kLanes = kLanesOf<V>;
  const size_t quarter = plan.length / 4;
  for (size_t q = 0; q < quarter; q += kLanes) {
    V re[4], im[4];
    for (size_t k = 0; k < 4; ++k) {
      re[k] = At<V>(xr + q + k * quarter);
      im[k] = At<V>(xi + q + k * quarter);
    }
    V outRe[4], outIm[4];
    if constexpr (Radix4) {
      Butterfly4Sums(re, im, outRe, outIm);
    } else {
      for (size_t k = 0; k < 2; ++k) {
        outRe[k] = re[k] + re[k + 2];
        outIm[k] = im[k] + im[k + 2];
        outRe[k + 2] = re[k] - re[k + 2];
        outIm[k + 2] = im[k] - im[k + 2];
      }
    }
    if constexpr (NaturalOrder) {
      for (size_t k = 0; k < 4; ++k) {
        Sample* const to = data + 2 * (q + k * quarter);
        write(to, to + 8, outRe[k], outIm[k]);
      }
    } else {
      // Rows in the order of their offsets 0..3, transposed: lane j's four
      // values are then four neighbours from rev(q + j) on.
      std::swap(outRe[1], outRe[2]);
      std::swap(outIm[1], outIm[2]);
      Transpose4(outRe);
      Transpose4(outIm);
      const uint16_t* const order = plan.bitReversed + q;
      for (size_t j = 0; j < 4; ++j) {
        write(data + 2 * order[j], data + 2 * order[(j + 4) % kLanes], outRe[j], outIm[j]);
      }
    }
  }
}

// The last pass built for its radix and order.
template <typename V, typename Real, typename Sample>
void WriteOut(const FftPlan<Real>& plan, bool radix4, bool naturalOrder, const Real* xr, const Real* xi,
              const SampleWriter<Sample, Real>& write, Sample* data) {
  if (radix4) {
    naturalOrder ? LastPass<V, true, true>(plan, xr, xi, write, data)
                 : LastPass<V, true, false>(plan, xr, xi, write, data);
  } else {
    naturalOrder ? LastPass<V, false, true>(plan, xr, xi, write, data)
                 : LastPass<V, false, false>(plan, xr, xi, write, data);
  }
}

// In place on interleaved samples: the inverse and, with `scaleForward`, the
// forward transform too are scaled by 1/N.
template <typename Real, typename Sample, typename Scratch>
void Transform(const FftPlan<Real>& plan, Sample* data, bool inverse, bool naturalOrder, bool scaleForward,
               Scratch& scratch) {
  const uint32_t length = plan.length;
  Real* xr = scratch.re[0];
  Real* xi = scratch.im[0];
  Real* yr = scratch.re[1];
  Real* yi = scratch.im[1];

  const Real sign = inverse ? Real{-1} : Real{1};
  const Real* w = plan.twiddles;
  // Eight lanes where the float passes fill them; doubles fill four.
  constexpr bool kEightLanes = kLanesOf<Wide<Real>> == 8;
  if (length >= 32) {
    FirstPass<Wide<Real>>(length, w, data, sign, xr, xi);
  } else {
    FirstPass<V4<Real>>(length, w, data, sign, xr, xi);
  }
  w += 6 * (length / 4);
  size_t stride = 4;
  uint32_t n = length / 4;
  for (; n > 4; n /= 4, stride *= 4) {
    if (stride == 4) {
      if constexpr (kEightLanes) {
        Radix4PassAtStride4(n, w, xr, xi, yr, yi);
      } else {
        Radix4Pass<V4<Real>>(n, stride, w, xr, xi, yr, yi);
      }
    } else {
      Radix4Pass<Wide<Real>>(n, stride, w, xr, xi, yr, yi);
    }
    w += 6 * (n / 4);
    std::swap(xr, yr);
    std::swap(xi, yi);
  }

  const Real scale = inverse || scaleForward ? Real{1} / static_cast<Real>(length) : Real{1};
  const SampleWriter<Sample, Real> write(scale, sign);
  if (length >= 32) {
    WriteOut<Wide<Real>>(plan, n == 4, naturalOrder, xr, xi, write, data);
  } else {
    WriteOut<V4<Real>>(plan, n == 4, naturalOrder, xr, xi, write, data);
  }
}

}  // namespace

void FloatTransform(const FloatFftPlan& plan, float32_t* data, bool inverse, bool naturalOrder,
                    FloatFftScratch& scratch) {
  Transform(plan, data, inverse, naturalOrder, false, scratch);
}

void Q31Transform(const FftPlan<double>& plan, q31_t* data, bool inverse, bool naturalOrder,
                  Q31FftScratch& scratch) {
  Transform(plan, data, inverse, naturalOrder, true, scratch);
}

void Q15Transform(const FloatFftPlan& plan, q15_t* data, bool inverse, bool naturalOrder, Q15FftScratch& scratch) {
  Transform(plan, data, inverse, naturalOrder, true, scratch);
}

}  // namespace Halvex::Platform::CORVANE_FFT_TARGET
