// Element-wise kernels, convolution and FIR filtering against direct loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "CmsisDsp.h"

namespace {

constexpr q31_t kMax = std::numeric_limits<q31_t>::max();
constexpr q31_t kMin = std::numeric_limits<q31_t>::min();

std::vector<float32_t> RandomFloats(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float32_t> value(-1.0f, 1.0f);
  std::vector<float32_t> values(count);
  for (auto& v : values) {
    v = value(random);
  }
  return values;
}

TEST(Kernels, FloatMagnitudeSquaredAndProductWorkInPlace) {
  std::vector<float32_t> data = {3.0f, -4.0f, -0.5f, 0.25f, 0.0f, 2.0f};
  arm_cmplx_mag_squared_f32(data.data(), data.data(), 3);
  EXPECT_FLOAT_EQ(data[0], 25.0f);
  EXPECT_FLOAT_EQ(data[1], 0.3125f);
  EXPECT_FLOAT_EQ(data[2], 4.0f);

  const std::vector<float32_t> weights = {2.0f, -1.0f, 0.5f};
  arm_mult_f32(data.data(), weights.data(), data.data(), 3);
  EXPECT_FLOAT_EQ(data[0], 50.0f);
  EXPECT_FLOAT_EQ(data[1], -0.3125f);
  EXPECT_FLOAT_EQ(data[2], 2.0f);
}

// Blocks of four and the tail after them, in place and into another array:
// each value exactly re * re + im * im.
TEST(Kernels, FloatMagnitudeSquaredEqualsTheDirectSumAtEveryLength) {
  for (uint32_t n = 0; n < 14; ++n) {
    const std::vector<float32_t> input = RandomFloats(2 * n, n);
    std::vector<float32_t> expected(n);
    for (uint32_t k = 0; k < n; ++k) {
      expected[k] = input[2 * k] * input[2 * k] + input[2 * k + 1] * input[2 * k + 1];
    }
    std::vector<float32_t> separate(n + 1, -1.0f);
    arm_cmplx_mag_squared_f32(input.data(), separate.data(), n);
    EXPECT_EQ(separate.back(), -1.0f) << n;  // nothing written past the end
    separate.pop_back();
    EXPECT_EQ(separate, expected) << n;
    std::vector<float32_t> inPlace = input;
    arm_cmplx_mag_squared_f32(inPlace.data(), inPlace.data(), n);
    inPlace.resize(n);
    EXPECT_EQ(inPlace, expected) << n;
  }
}

// Inputs in 1.31, results in 3.29: re² + im² in real terms, within one step.
TEST(Kernels, Q31MagnitudeSquaredGivesThreePointTwentyNine) {
  std::vector<q31_t> data = {1 << 30, 0, kMin, kMin, kMax, kMax, -(1 << 29), 1 << 28, 12345, -678};
  const std::vector<q31_t> input = data;
  arm_cmplx_mag_squared_q31(data.data(), data.data(), 5);
  EXPECT_EQ(data[0], 1 << 27);  // 0.25
  EXPECT_EQ(data[1], 1 << 30);  // 2.0, the largest possible result
  for (size_t k = 0; k < 5; ++k) {
    const double re = std::ldexp(input[2 * k], -31);
    const double im = std::ldexp(input[2 * k + 1], -31);
    EXPECT_NEAR(data[k], std::ldexp(re * re + im * im, 29), 2.0) << k;
  }
}

TEST(Kernels, Q31ShiftSaturatesLeftAndRoundsDownRight) {
  struct Case {
    q31_t value;
    int8_t shift;
    q31_t expected;
  };
  const Case cases[] = {
      {1, 4, 16},
      {-3, 2, -12},
      {0x40000000, 1, kMax},
      {-0x40000001, 1, kMin},
      {-0x40000000, 1, kMin},
      {kMax, 31, kMax},
      {0, 31, 0},
      {-1, 31, kMin},
      {5, -1, 2},
      {-5, -1, -3},
      {kMin, -31, -1},
      {kMax, -31, 0},
      {123, 0, 123},
  };
  for (const Case& c : cases) {
    q31_t value = c.value;
    arm_shift_q31(&value, c.shift, &value, 1);
    EXPECT_EQ(value, c.expected) << c.value << " shifted by " << int{c.shift};
  }
}

TEST(Kernels, ConvolutionIsFullLinearConvolution) {
  struct Lengths {
    uint32_t a;
    uint32_t b;
  };
  for (const Lengths lengths : {Lengths{1, 1}, Lengths{5, 3}, Lengths{3, 5}, Lengths{64, 7}, Lengths{7, 64}}) {
    const auto a = RandomFloats(lengths.a, lengths.a);
    const auto b = RandomFloats(lengths.b, 100 + lengths.b);
    // One guard value past the end must stay untouched.
    std::vector<float32_t> out(lengths.a + lengths.b, 42.0f);
    arm_conv_f32(a.data(), lengths.a, b.data(), lengths.b, out.data());
    for (uint32_t n = 0; n + 1 < out.size(); ++n) {
      double expected = 0.0;
      for (uint32_t k = 0; k < lengths.a; ++k) {
        if (n >= k && n - k < lengths.b) {
          expected += static_cast<double>(a[k]) * b[n - k];
        }
      }
      EXPECT_NEAR(out[n], expected, 1e-5) << lengths.a << "*" << lengths.b << " at " << n;
    }
    EXPECT_EQ(out.back(), 42.0f);
  }
}

// Coefficients go in time-reversed, the signal arrives in uneven blocks
// (single samples as a per-frame filter uses them, longer and empty ones), filtered
// in place; the output must equal y[n] = Σ b[k]·x[n−k] over the whole signal.
TEST(Kernels, FirCarriesStateAcrossInPlaceBlocks) {
  constexpr uint32_t kMaxBlock = 8;
  const std::vector<uint32_t> blocks = {1, 1, 0, 5, 8, 1, 3, 8, 2, 1, 0};
  for (const uint16_t taps : {uint16_t{1}, uint16_t{3}, uint16_t{4}, uint16_t{9}}) {
    const auto b = RandomFloats(taps, taps);
    const std::vector<float32_t> reversed(b.rbegin(), b.rend());
    const auto x = RandomFloats(30, 7);
    // Dirty state must be cleared by init.
    std::vector<float32_t> state(taps + kMaxBlock - 1, 99.0f);
    arm_fir_instance_f32 fir;
    arm_fir_init_f32(&fir, taps, reversed.data(), state.data(), kMaxBlock);

    std::vector<float32_t> y = x;
    size_t position = 0;
    for (const uint32_t block : blocks) {
      arm_fir_f32(&fir, y.data() + position, y.data() + position, block);
      position += block;
    }
    ASSERT_EQ(position, x.size());
    for (size_t n = 0; n < x.size(); ++n) {
      double expected = 0.0;
      for (size_t k = 0; k < taps && k <= n; ++k) {
        expected += static_cast<double>(b[k]) * x[n - k];
      }
      EXPECT_NEAR(y[n], expected, 1e-5) << taps << " taps, sample " << n;
    }
  }
}

}  // namespace
