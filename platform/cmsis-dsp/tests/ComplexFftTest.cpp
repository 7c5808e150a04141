// Every transform length, direction and sample type against a double-precision
// DFT of the same (quantised) input.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "CmsisDsp.h"
#ifndef CORVANE_VENDOR_CMSIS_DSP
#include "FloatFftKernel.h"
#endif

namespace {

using Complex = std::complex<double>;
using Signal = std::vector<Complex>;

const double kPi = std::acos(-1.0);

// Forward: sum x[n] e^(-j2πkn/N); inverse: e^(+j2πkn/N), unscaled.
Signal Dft(const Signal& x, bool inverse) {
  // Evaluates the defining sum directly, in time proportional to n², so it shares no pass
  // structure or tables with the transforms under test.
  const size_t n = x.size();
  const double sign = inverse ? 1.0 : -1.0;
  Signal roots(n);
  for (size_t m = 0; m < n; ++m) {
    // Each root is computed from its own angle rather than by repeated multiplication, which would
    // accumulate rounding error.
    roots[m] = std::polar(1.0, sign * 2.0 * kPi * static_cast<double>(m) / static_cast<double>(n));
  }
  Signal result(n);
  for (size_t k = 0; k < n; ++k) {
    // Spelled out: std::complex's product checks for infinities, slowly.
    double re = 0.0;
    double im = 0.0;
    size_t root = 0;
    // `root` equals i * k mod n, which is enough because the roots repeat after n steps. For n =
    // 16 and k = 5 it runs 0, 5, 10, 15, 4 and so on.
    for (size_t i = 0; i < n; ++i, root = (root + k) % n) {
      const Complex& w = roots[root];
      re += x[i].real() * w.real() - x[i].imag() * w.imag();
      im += x[i].real() * w.imag() + x[i].imag() * w.real();
    }
    result[k] = Complex(re, im);
  }
  return result;
}

enum class Input { Impulse, Tone, Noise };

// Values of magnitude below one, as fractions of full scale.
Signal MakeInput(Input kind, size_t n) {
  Signal x(n);
  switch (kind) {
    case Input::Impulse:
      // At index 3 the impulse gives bins of equal magnitude but different phase. At index 0 all
      // bins would be equal, and a wrong output order would go unseen.
      x[3] = Complex(0.999, -0.5);
      break;
    case Input::Tone:
      for (size_t i = 0; i < n; ++i) {
        // Five whole turns over the signal, so a forward transform gathers the energy in bin 5 and
        // an inverse one in bin n - 5. The remainder keeps the angle within one turn, where the
        // sine and cosine lose less precision.
        x[i] = std::polar(0.7, 2.0 * kPi * static_cast<double>(5 * i % n) / static_cast<double>(n));
      }
      break;
    case Input::Noise: {
      // Seeding with the length makes repeated calls for the same n return the same signal, so a
      // failure can be reproduced.
      std::mt19937 random(static_cast<uint32_t>(n));
      std::uniform_real_distribution<double> value(-0.7, 0.7);
      for (auto& sample : x) {
        sample = Complex(value(random), value(random));
      }
      break;
    }
  }
  return x;
}

const char* Name(Input kind) { return kind == Input::Impulse ? "impulse" : kind == Input::Tone ? "tone" : "noise"; }

double Rms(const Signal& x) {
  double sum = 0.0;
  for (const auto& value : x) {
    // std::norm is the squared magnitude, so no square root is needed per value. The signal must
    // not be empty, as the sum is divided by its size.
    sum += std::norm(value);
  }
  return std::sqrt(sum / static_cast<double>(x.size()));
}

template <typename Sample>
std::vector<Sample> Quantise(const Signal& x) {
  // Full scale is 2^15 for Q15 and 2^31 for Q31. In Q15, 0.7 becomes 22938 and -0.5 becomes
  // -16384. An input of exactly 1.0 would not fit the sample type, hence the magnitudes below one
  // in MakeInput.
  const double full = std::ldexp(1.0, std::numeric_limits<Sample>::digits);
  std::vector<Sample> data;
  for (const auto& value : x) {
    data.push_back(static_cast<Sample>(std::lround(value.real() * full)));
    data.push_back(static_cast<Sample>(std::lround(value.imag() * full)));
  }
  return data;
}

template <typename Sample>
Signal Dequantise(const std::vector<Sample>& data) {
  // Integer samples are not divided by full scale again, so spectra and tolerances in the
  // fixed-point tests are in sample steps. Float samples merely widen to double.
  Signal x(data.size() / 2);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = Complex(static_cast<double>(data[2 * i]), static_cast<double>(data[2 * i + 1]));
  }
  return x;
}

const arm_cfft_instance_f32* FloatInstance(uint32_t n) {
  const arm_cfft_instance_f32* const instances[] = {
      &arm_cfft_sR_f32_len16,   &arm_cfft_sR_f32_len32,   &arm_cfft_sR_f32_len64,
      &arm_cfft_sR_f32_len128,  &arm_cfft_sR_f32_len256,  &arm_cfft_sR_f32_len512,
      &arm_cfft_sR_f32_len1024, &arm_cfft_sR_f32_len2048, &arm_cfft_sR_f32_len4096};
  // Length 16 maps to index 0 and 4096 to index 8. There is no range check, so n must be a power
  // of two within those bounds.
  return instances[static_cast<int>(std::log2(n)) - 4];
}

using FloatTransform = std::function<void(uint32_t n, float32_t* data, bool inverse, bool natural)>;

// arm_cfft_f32, and each instruction-set build of its kernel this processor
// runs, so that the builds it does not pick are tested as well.
std::vector<std::pair<std::string, FloatTransform>> FloatTransforms() {
  std::vector<std::pair<std::string, FloatTransform>> transforms{
      {"arm_cfft_f32", [](uint32_t n, float32_t* data, bool inverse, bool natural) {
         arm_cfft_f32(FloatInstance(n), data, inverse, natural);
       }}};
#ifndef CORVANE_VENDOR_CMSIS_DSP
  using Kernel = void (*)(const Halvex::Platform::FloatFftPlan&, float32_t*, bool, bool,
                          Halvex::Platform::FloatFftScratch&);
  const auto direct = [](Kernel kernel) {
    return [kernel](uint32_t n, float32_t* data, bool inverse, bool natural) {
      // Both kernels wrapped by `direct` share this one buffer, because they have the same closure
      // type. That works as long as calls do not overlap: a transform fills the scratch in its
      // first pass before reading it. Being static also keeps the large buffer off the stack.
      static Halvex::Platform::FloatFftScratch scratch;
      // The plan is dereferenced without a null check, so n must be a length the tables cover.
      kernel(*Halvex::Platform::FindFloatFftPlan(n), data, inverse, natural, scratch);
    };
  };
  transforms.emplace_back("generic kernel", direct(Halvex::Platform::Generic::FloatTransform));
  // Running the AVX2 build on a processor without those instructions would stop the test program.
  // On other architectures the check is false and the Avx2 name is an alias of Generic, so this
  // still compiles.
  if (Halvex::Platform::Avx2Runs()) {
    transforms.emplace_back("AVX2 kernel", direct(Halvex::Platform::Avx2::FloatTransform));
  }
#endif
  return transforms;
}

template <typename Sample>
using FixedTransform = std::function<void(uint32_t n, Sample* data, bool inverse, bool natural)>;

void Transform(uint32_t n, q31_t* data, bool inverse, bool natural) {
  // The table ends at 128, so index log2(n) - 4 must lie in 0 to 3. This function and the next are
  // overloads on the sample pointer, which lets FixedTransforms call either by the same name.
  const arm_cfft_instance_q31* instances[] = {&arm_cfft_sR_q31_len16, &arm_cfft_sR_q31_len32, &arm_cfft_sR_q31_len64,
                                              &arm_cfft_sR_q31_len128};
  arm_cfft_q31(instances[static_cast<int>(std::log2(n)) - 4], data, inverse, natural);
}

void Transform(uint32_t n, q15_t* data, bool inverse, bool natural) {
  const arm_cfft_instance_q15* instances[] = {&arm_cfft_sR_q15_len16, &arm_cfft_sR_q15_len32, &arm_cfft_sR_q15_len64,
                                              &arm_cfft_sR_q15_len128};
  arm_cfft_q15(instances[static_cast<int>(std::log2(n)) - 4], data, inverse, natural);
}

#ifndef CORVANE_VENDOR_CMSIS_DSP
// A kernel build of a fixed-point transform with its tables and scratch.
FixedTransform<q31_t> Direct(void (*kernel)(const Halvex::Platform::FftPlan<double>&, q31_t*, bool, bool,
                                            Halvex::Platform::Q31FftScratch&)) {
  return [kernel](uint32_t n, q31_t* data, bool inverse, bool natural) {
    static Halvex::Platform::Q31FftScratch scratch;
    // Q31 samples are transformed in double and therefore need the double tables; the Q15 overload
    // below takes the float ones.
    kernel(*Halvex::Platform::FindDoubleFftPlan(n), data, inverse, natural, scratch);
  };
}

FixedTransform<q15_t> Direct(void (*kernel)(const Halvex::Platform::FloatFftPlan&, q15_t*, bool, bool,
                                            Halvex::Platform::Q15FftScratch&)) {
  return [kernel](uint32_t n, q15_t* data, bool inverse, bool natural) {
    // This scratch holds 128 values per buffer, while the float plan lookup succeeds up to 4096. A
    // longer n would find a plan and then write past the buffers, so callers must stay within 128.
    static Halvex::Platform::Q15FftScratch scratch;
    kernel(*Halvex::Platform::FindFloatFftPlan(n), data, inverse, natural, scratch);
  };
}
#endif

// As FloatTransforms, for arm_cfft_q31 or arm_cfft_q15.
template <typename Sample>
std::vector<std::pair<std::string, FixedTransform<Sample>>> FixedTransforms() {
  std::vector<std::pair<std::string, FixedTransform<Sample>>> transforms{
      {"CMSIS name", [](uint32_t n, Sample* data, bool inverse, bool natural) { Transform(n, data, inverse, natural); }}};
#ifndef CORVANE_VENDOR_CMSIS_DSP
  namespace Platform = Halvex::Platform;
  // The branch has to be resolved at compile time: a wrapper taking q15_t pointers cannot be
  // stored in a list of q31_t transforms. Direct itself is chosen by the kernel's signature.
  if constexpr (std::is_same_v<Sample, q31_t>) {
    transforms.emplace_back("generic kernel", Direct(Platform::Generic::Q31Transform));
    if (Platform::Avx2Runs()) {
      transforms.emplace_back("AVX2 kernel", Direct(Platform::Avx2::Q31Transform));
    }
  } else {
    transforms.emplace_back("generic kernel", Direct(Platform::Generic::Q15Transform));
    if (Platform::Avx2Runs()) {
      transforms.emplace_back("AVX2 kernel", Direct(Platform::Avx2::Q15Transform));
    }
  }
#endif
  return transforms;
}

std::vector<float32_t> Interleave(const Signal& x) {
  std::vector<float32_t> data;
  for (const auto& value : x) {
    data.push_back(static_cast<float32_t>(value.real()));
    data.push_back(static_cast<float32_t>(value.imag()));
  }
  return data;
}

const Input kInputs[] = {Input::Impulse, Input::Tone, Input::Noise};

TEST(ComplexFft, FloatMatchesDftForEveryLengthAndDirection) {
  const auto transforms = FloatTransforms();
  for (uint32_t n = 16; n <= 4096; n *= 2) {
    for (const bool inverse : {false, true}) {
      for (const Input kind : kInputs) {
        const std::vector<float32_t> input = Interleave(MakeInput(kind, n));
        // The reference starts from the input already rounded to float, so that rounding is not
        // counted as an error of the transform.
        const Signal expected = Dft(Dequantise(input), inverse);
        const double scale = inverse ? 1.0 / n : 1.0;
        for (const auto& [name, transform] : transforms) {
          SCOPED_TRACE(name + " " + std::to_string(n) + (inverse ? " inverse " : " forward ") + Name(kind));
          // Transforms work in place, so each one gets a fresh copy of the input.
          std::vector<float32_t> data = input;
          transform(n, data.data(), inverse, true);
          const Signal actual = Dequantise(data);
          double worst = 0.0;
          for (size_t k = 0; k < n; ++k) {
            worst = std::max(worst, std::abs(actual[k] - expected[k] * scale));
          }
          // The limit is relative to the RMS of the whole spectrum, because a tone leaves most
          // bins near zero, where an error relative to the bin itself would mean nothing. For the
          // forward impulse each bin has magnitude of about 1.117, which allows an error of about
          // 1.1e-5.
          EXPECT_LT(worst, 1e-5 * Rms(expected) * scale) << "largest error " << worst;
        }
      }
    }
  }
}

uint32_t BitReversed(uint32_t index, uint32_t bits) {
  // With 5 bits, index 5 (00101) becomes 20 (10100). Applying the reversal twice gives the index
  // back, so the same mapping serves in both directions.
  uint32_t reversed = 0;
  for (uint32_t bit = 0; bit < bits; ++bit) {
    reversed |= ((index >> bit) & 1u) << (bits - 1 - bit);
  }
  return reversed;
}

template <typename Sample>
std::vector<Sample> NoiseSamples(uint32_t n) {
  // Float noise keeps its fractional values; the integer types need scaling to full scale first.
  if constexpr (std::is_same_v<Sample, float32_t>) {
    return Interleave(MakeInput(Input::Noise, n));
  } else {
    return Quantise<Sample>(MakeInput(Input::Noise, n));
  }
}

// Lengths of an even and an odd number of bits end on different passes, and
// the shortest ones have no pass between the first and the last.
template <typename Sample, typename Transforms>
void ExpectBitReversedOrderIsNaturalPermuted(const Transforms& transforms, std::initializer_list<uint32_t> lengths) {
  for (const auto& [name, transform] : transforms) {
    for (const uint32_t n : lengths) {
      for (const bool inverse : {false, true}) {
        SCOPED_TRACE(name + " " + std::to_string(n) + (inverse ? " inverse" : " forward"));
        std::vector<Sample> natural = NoiseSamples<Sample>(n);
        std::vector<Sample> reversed = natural;
        transform(n, natural.data(), inverse, true);
        transform(n, reversed.data(), inverse, false);
        const auto bits = static_cast<uint32_t>(std::log2(n));
        for (uint32_t k = 0; k < n; ++k) {
          const uint32_t r = BitReversed(k, bits);
          // Position k of the reordered result holds bin r. Equality is exact, even for float,
          // because the order flag affects where the last pass stores its values and not how they
          // are computed.
          ASSERT_EQ(reversed[2 * k], natural[2 * r]) << k;
          ASSERT_EQ(reversed[2 * k + 1], natural[2 * r + 1]) << k;
        }
      }
    }
  }
}

TEST(ComplexFft, WithoutBitReversalEveryTransformGivesTheSameBinsInBitReversedOrder) {
  // Lengths 16, 64 and 4096 end on a radix-4 pass, 32, 128 and 2048 on a radix-2 one. The
  // fixed-point lists stop at 128, the longest length those transforms have here.
  ExpectBitReversedOrderIsNaturalPermuted<float32_t>(FloatTransforms(), {16, 32, 64, 2048, 4096});
  ExpectBitReversedOrderIsNaturalPermuted<q31_t>(FixedTransforms<q31_t>(), {16, 32, 64, 128});
  ExpectBitReversedOrderIsNaturalPermuted<q15_t>(FixedTransforms<q15_t>(), {16, 32, 64, 128});
}

template <typename Sample>
void ExpectFixedPointMatchesScaledDft() {
  for (const auto& [name, transform] : FixedTransforms<Sample>()) {
    for (uint32_t n = 16; n <= 128; n *= 2) {
      for (const bool inverse : {false, true}) {
        for (const Input kind : kInputs) {
          SCOPED_TRACE(name + " " + std::to_string(n) + (inverse ? " inverse " : " forward ") + Name(kind));
          std::vector<Sample> data = Quantise<Sample>(MakeInput(kind, n));
          // The reference must be computed before the transform overwrites `data`.
          const Signal expected = Dft(Dequantise(data), inverse);
          transform(n, data.data(), inverse, true);
          const Signal actual = Dequantise(data);
          // The allowance is in sample steps and grows by one with each doubling of the length: 5
          // steps for 16, 8 for 128.
          const double tolerance = std::log2(n) + 1.0;
          for (size_t k = 0; k < n; ++k) {
            // Both directions are compared with the sum divided by n, unlike the float transform,
            // where only the inverse is scaled.
            ASSERT_NEAR(actual[k].real(), expected[k].real() / n, tolerance) << "bin " << k;
            ASSERT_NEAR(actual[k].imag(), expected[k].imag() / n, tolerance) << "bin " << k;
          }
        }
      }
    }
  }
}

TEST(ComplexFft, Q31MatchesDftOverLengthForEveryLengthAndDirection) { ExpectFixedPointMatchesScaledDft<q31_t>(); }

TEST(ComplexFft, Q15MatchesDftOverLengthForEveryLengthAndDirection) { ExpectFixedPointMatchesScaledDft<q15_t>(); }

// A full-scale constant drives every butterfly to its limit: bin 0 must keep
// the constant itself (N·c scaled by 1/N) and all other bins stay near zero,
// with no wrap-around on the way.
TEST(ComplexFft, FixedPointFullScaleInputDoesNotWrap) {
  // 64 complex samples, with the real parts at the lowest value and the imaginary parts at the
  // highest, so both ends of the range are tried in one run.
  std::vector<q31_t> data(2 * 64);
  for (size_t i = 0; i < data.size(); i += 2) {
    data[i] = std::numeric_limits<q31_t>::min();
    data[i + 1] = std::numeric_limits<q31_t>::max();
  }
  arm_cfft_q31(&arm_cfft_sR_q31_len64, data.data(), 0, 1);
  EXPECT_EQ(data[0], std::numeric_limits<q31_t>::min());
  // The allowance of 7 is log2(64) + 1, the same rule as in ExpectFixedPointMatchesScaledDft.
  EXPECT_NEAR(data[1], std::numeric_limits<q31_t>::max(), 7);
  for (size_t i = 2; i < data.size(); ++i) {
    EXPECT_NEAR(data[i], 0, 7) << "value " << i;
  }
}

// Full-scale square waves on both parts put 4/π of full scale into the real
// part of bin 1: it saturates instead of wrapping round, at either end.
template <typename Sample>
void ExpectOverflowingBinSaturates() {
  constexpr uint32_t n = 64;
  constexpr Sample kMax = std::numeric_limits<Sample>::max();
  constexpr Sample kMin = std::numeric_limits<Sample>::min();
  for (const auto& [name, transform] : FixedTransforms<Sample>()) {
    for (const bool negative : {false, true}) {
      SCOPED_TRACE(name + (negative ? " negative" : " positive"));
      // The bin saturates to `limit`.
      const Sample limit = negative ? kMin : kMax;
      const Sample opposite = negative ? kMax : kMin;
      std::vector<Sample> data(2 * n);
      for (uint32_t i = 0; i < n; ++i) {
        const double angle = 2.0 * kPi * i / n;
        // The real part follows the sign of the cosine and the imaginary part that of the sine.
        // Their fundamentals add up to one rotating tone, which a forward transform collects in
        // bin 1.
        data[2 * i] = std::cos(angle) >= 0.0 ? limit : opposite;
        data[2 * i + 1] = std::sin(angle) >= 0.0 ? limit : opposite;
      }
      const Complex expected = Dft(Dequantise(data), false)[1] / static_cast<double>(n);
      // Checks the test's own premise: the unsaturated bin must lie well outside the sample range,
      // or the check below would prove nothing about saturation.
      ASSERT_GT(std::abs(expected.real()), 1.2 * kMax);
      transform(n, data.data(), false, true);
      // Values 2 and 3 are the real and imaginary parts of bin 1. The real part must sit exactly
      // on the limit, while the imaginary part, which is in range, must be unaffected by the
      // clamping.
      EXPECT_EQ(data[2], limit);
      EXPECT_NEAR(data[3], expected.imag(), 1.0);
    }
  }
}

TEST(ComplexFft, FixedPointOverflowingBinSaturates) {
  ExpectOverflowingBinSaturates<q31_t>();
  ExpectOverflowingBinSaturates<q15_t>();
}

// Without bit reversal the result stays in bit-reversed order.
TEST(ComplexFft, WithoutBitReversalBinsStayInBitReversedOrder) {
  const Signal x = MakeInput(Input::Noise, 16);
  std::vector<float32_t> natural;
  for (const auto& value : x) {
    natural.push_back(static_cast<float32_t>(value.real()));
    natural.push_back(static_cast<float32_t>(value.imag()));
  }
  // Each pair starts from identical samples, so the order flag is the only difference between the
  // two calls.
  std::vector<float32_t> reversed = natural;
  std::vector<q31_t> fixedNatural = Quantise<q31_t>(x);
  std::vector<q31_t> fixedReversed = fixedNatural;
  arm_cfft_f32(&arm_cfft_sR_f32_len16, natural.data(), 0, 1);
  arm_cfft_f32(&arm_cfft_sR_f32_len16, reversed.data(), 0, 0);
  arm_cfft_q31(&arm_cfft_sR_q31_len16, fixedNatural.data(), 0, 1);
  arm_cfft_q31(&arm_cfft_sR_q31_len16, fixedReversed.data(), 0, 0);
  // Written out by hand, which keeps this check independent of the BitReversed helper. Position 1
  // (0001) holds bin 8 (1000), and position 3 (0011) holds bin 12 (1100).
  const size_t bitReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (size_t k = 0; k < 16; ++k) {
    const size_t r = bitReversed[k];
    EXPECT_EQ(reversed[2 * k], natural[2 * r]) << k;
    EXPECT_EQ(reversed[2 * k + 1], natural[2 * r + 1]) << k;
    EXPECT_EQ(fixedReversed[2 * k], fixedNatural[2 * r]) << k;
    EXPECT_EQ(fixedReversed[2 * k + 1], fixedNatural[2 * r + 1]) << k;
  }
}

}  // namespace
