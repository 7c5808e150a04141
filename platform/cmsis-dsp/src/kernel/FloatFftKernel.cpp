// The float transform's passes: radix-4 Stockham (one radix-2 pass for odd
// powers of two) on split real and imaginary arrays. Built once per
// instruction set, each build in its own namespace (CORVANE_FFT_TARGET); the
// transform picks one at load time.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "../FloatFftKernel.h"

namespace Halvex::Platform::CORVANE_FFT_TARGET {
namespace {

// Explicit vectors: each instruction-set build lowers them to its widest
// registers. Scratch offsets are multiples of the vector width; the caller's
// buffer and the twiddle tables may be unaligned.
using V4 = float32_t __attribute__((vector_size(16)));
using V8 = float32_t __attribute__((vector_size(32)));
using V4Unaligned = float32_t __attribute__((vector_size(16), aligned(4)));
using Lanes4 = int32_t __attribute__((vector_size(16)));

inline V4 LoadUnaligned(const float32_t* from) { return *reinterpret_cast<const V4Unaligned*>(from); }
inline void StoreUnaligned(float32_t* to, V4 value) { *reinterpret_cast<V4Unaligned*>(to) = value; }
template <typename V>
inline V& At(float32_t* at) {
  return *reinterpret_cast<V*>(at);
}
template <typename V>
inline const V& At(const float32_t* at) {
  return *reinterpret_cast<const V*>(at);
}

// Radix-4 decimation-in-frequency butterfly on inputs a, b, c, d (k = 0..3):
// output 0 is a + b + c + d, output k > 0 is turned by the twiddle wk = ck + j dk.
// `T` is a vector of twiddles or one twiddle for all lanes.
template <typename V, typename T>
inline void Butterfly4(const V (&re)[4], const V (&im)[4], T c1, T d1, T c2, T d2, T c3, T d3,
                                   V (&outRe)[4], V (&outIm)[4]) {
  const V sumAcR = re[0] + re[2], sumAcI = im[0] + im[2], difAcR = re[0] - re[2], difAcI = im[0] - im[2];
  const V sumBdR = re[1] + re[3], sumBdI = im[1] + im[3], difBdR = re[1] - re[3], difBdI = im[1] - im[3];
  // Output 1 takes (a - c) - j(b - d), output 3 (a - c) + j(b - d).
  const V t1r = difAcR + difBdI, t1i = difAcI - difBdR;
  const V t2r = sumAcR - sumBdR, t2i = sumAcI - sumBdI;
  const V t3r = difAcR - difBdI, t3i = difAcI + difBdR;
  outRe[0] = sumAcR + sumBdR;
  outIm[0] = sumAcI + sumBdI;
  outRe[1] = t1r * c1 - t1i * d1;
  outIm[1] = t1r * d1 + t1i * c1;
  outRe[2] = t2r * c2 - t2i * d2;
  outIm[2] = t2r * d2 + t2i * c2;
  outRe[3] = t3r * c3 - t3i * d3;
  outIm[3] = t3r * d3 + t3i * c3;
}

// Rows of four outputs (k = 0..3 for four p) into y[4p + k] order.
inline void Transpose4(V4 (&rows)[4]) {
  const V4 t0 = __builtin_shuffle(rows[0], rows[1], Lanes4{0, 4, 1, 5});
  const V4 t1 = __builtin_shuffle(rows[0], rows[1], Lanes4{2, 6, 3, 7});
  const V4 t2 = __builtin_shuffle(rows[2], rows[3], Lanes4{0, 4, 1, 5});
  const V4 t3 = __builtin_shuffle(rows[2], rows[3], Lanes4{2, 6, 3, 7});
  rows[0] = __builtin_shuffle(t0, t2, Lanes4{0, 1, 4, 5});
  rows[1] = __builtin_shuffle(t0, t2, Lanes4{2, 3, 6, 7});
  rows[2] = __builtin_shuffle(t1, t3, Lanes4{0, 1, 4, 5});
  rows[3] = __builtin_shuffle(t1, t3, Lanes4{2, 3, 6, 7});
}

// The first pass (stride 1), vectorised across p: reads the caller's
// interleaved data (conjugated for the inverse), writes split y[4p + k].
inline void FirstPass(uint32_t n, const float32_t* w, const float32_t* data, float32_t imaginarySign,
                                  float32_t* yr, float32_t* yi) {
  const size_t m = n / 4;
  for (size_t p = 0; p < m; p += 4) {
    V4 re[4], im[4];
    for (size_t k = 0; k < 4; ++k) {
      const V4 low = LoadUnaligned(data + 2 * (p + k * m));
      const V4 high = LoadUnaligned(data + 2 * (p + k * m) + 4);
      re[k] = __builtin_shuffle(low, high, Lanes4{0, 2, 4, 6});
      im[k] = __builtin_shuffle(low, high, Lanes4{1, 3, 5, 7}) * imaginarySign;
    }
    V4 outRe[4], outIm[4];
    Butterfly4(re, im, LoadUnaligned(w + p), LoadUnaligned(w + m + p), LoadUnaligned(w + 2 * m + p),
               LoadUnaligned(w + 3 * m + p), LoadUnaligned(w + 4 * m + p), LoadUnaligned(w + 5 * m + p), outRe,
               outIm);
    Transpose4(outRe);
    Transpose4(outIm);
    for (size_t k = 0; k < 4; ++k) {
      At<V4>(yr + 4 * p + 4 * k) = outRe[k];
      At<V4>(yi + 4 * p + 4 * k) = outIm[k];
    }
  }
}

// A later radix-4 pass of a sub-transform of length n at stride s (a
// multiple of V's width): x[q + s(p + k n/4)] → y[q + s(4p + k)], vectorised
// across q with one twiddle per p.
template <typename V>
inline void Radix4Pass(uint32_t n, size_t s, const float32_t* w, const float32_t* xr,
                                   const float32_t* xi, float32_t* yr, float32_t* yi) {
  constexpr size_t kWidth = sizeof(V) / sizeof(float32_t);
  const size_t m = n / 4;
  for (size_t p = 0; p < m; ++p) {
    const float32_t c1 = w[p], d1 = w[m + p], c2 = w[2 * m + p], d2 = w[3 * m + p], c3 = w[4 * m + p],
                    d3 = w[5 * m + p];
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

// The last radix-2 pass at stride length/2, in place on split data.
inline void LastRadix2Pass(uint32_t length, float32_t* xr, float32_t* xi) {
  const size_t half = length / 2;
  for (size_t q = 0; q < half; q += 8) {
    const V8 ar = At<V8>(xr + q), ai = At<V8>(xi + q), br = At<V8>(xr + half + q), bi = At<V8>(xi + half + q);
    At<V8>(xr + q) = ar + br;
    At<V8>(xi + q) = ai + bi;
    At<V8>(xr + half + q) = ar - br;
    At<V8>(xi + half + q) = ai - bi;
  }
}

}  // namespace

void FloatTransform(const FloatFftPlan& plan, float32_t* data, bool inverse, bool naturalOrder,
                    FloatFftScratch& scratch) {
  const uint32_t length = plan.length;
  float32_t* xr = scratch.re[0];
  float32_t* xi = scratch.im[0];
  float32_t* yr = scratch.re[1];
  float32_t* yi = scratch.im[1];

  const float32_t sign = inverse ? -1.0f : 1.0f;
  const float32_t* w = plan.twiddles;
  FirstPass(length, w, data, sign, xr, xi);
  w += 6 * (length / 4);
  size_t stride = 4;
  uint32_t n = length / 4;
  for (; n >= 4; n /= 4, stride *= 4) {
    if (stride == 4) {
      Radix4Pass<V4>(n, stride, w, xr, xi, yr, yi);
    } else {
      Radix4Pass<V8>(n, stride, w, xr, xi, yr, yi);
    }
    w += 6 * (n / 4);
    std::swap(xr, yr);
    std::swap(xi, yi);
  }
  if (n == 2) {
    LastRadix2Pass(length, xr, xi);
  }

  const float32_t scale = inverse ? 1.0f / static_cast<float32_t>(length) : 1.0f;
  const float32_t imaginaryScale = sign * scale;
  if (naturalOrder) {
    for (size_t k = 0; k < length; k += 4) {
      const V4 re = At<V4>(xr + k) * scale;
      const V4 im = At<V4>(xi + k) * imaginaryScale;
      StoreUnaligned(data + 2 * k, __builtin_shuffle(re, im, Lanes4{0, 4, 1, 5}));
      StoreUnaligned(data + 2 * k + 4, __builtin_shuffle(re, im, Lanes4{2, 6, 3, 7}));
    }
  } else {
    // The permutation is its own inverse: gather, so that the writes run in order.
    const uint16_t* order = plan.bitReversed;
    for (size_t k = 0; k < length; ++k) {
      data[2 * k] = xr[order[k]] * scale;
      data[2 * k + 1] = xi[order[k]] * imaginaryScale;
    }
  }
}

}  // namespace Halvex::Platform::CORVANE_FFT_TARGET
