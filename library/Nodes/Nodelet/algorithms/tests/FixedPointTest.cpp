#include <gtest/gtest.h>

#include "Nodes/Nodelet/algorithms/fixed_point.h"
#include "Nodes/Nodelet/algorithms/proximity_minimal_nn.h"

namespace {

TEST(NodeletFixedPoint, ClampsTestTheUpperBoundFirst) {
  EXPECT_EQ(clamp_i16_to_i8(300, -128, 127), 127);
  EXPECT_EQ(clamp_i16_to_i8(-300, -128, 127), -128);
  EXPECT_EQ(clamp_i16_to_i8(-5, -128, 126), -5);
  // Crossed bounds show the order: above hi gives hi, otherwise at least lo.
  EXPECT_EQ(clamp_i16_to_i8(20, 30, 10), 10);
  EXPECT_EQ(clamp_i16_to_i8(5, 30, 10), 30);
  EXPECT_EQ(clamp_i32_to_i16(40000), 32767);
  EXPECT_EQ(clamp_i32_to_i16(-40000), -32768);
  EXPECT_EQ(clamp_i32_to_i16(-1234), -1234);
}

TEST(NodeletFixedPoint, IirFilterRoundsAwayFromZeroAndSaturates) {
  struct Case {
    uint8_t divisor, offset, weight;
    int16_t input, previous, expected;
  };
  const Case cases[] = {
      {4, 2, 3, 20, 0, 5},         // (0*3 + 20*1 + 2) / 4
      {4, 2, 3, -10, 0, -3},       // (-10 - 2) / 4, truncated toward zero
      {128, 64, 127, 64, 0, 1},    // the half of 128 lifts 64 to one step
      {1, 0, 0, 32767, 0, 32767},  // gain 1 keeps the input
      {2, 0, 0, 32767, 0, 32767},  // 32767 * 2 / 2 stays inside
      {1, 0, 255, 0, 32767, 32767},  // the previous value weighted 255
      {1, 0, 2, 0, 32767, 32767},  // 65534 saturates
      {1, 0, 2, 0, -32768, -32768},
  };
  for (const Case& c : cases) {
    const uint8_t coeffs[3] = {c.divisor, c.offset, c.weight};
    EXPECT_EQ(iir_filter(coeffs, &c.input, &c.previous), c.expected)
        << int(c.divisor) << "/" << int(c.offset) << "/" << int(c.weight) << " " << c.input << " " << c.previous;
  }
}

TEST(NodeletFixedPoint, QuantizedMultiplierRoundsHalvesUp) {
  for (int shift = -16; shift <= 14; ++shift) {
    for (int16_t multiplier : {int16_t(1), int16_t(16384), int16_t(32767), int16_t(-32768)}) {
      EXPECT_EQ(multiply_by_quantized_multiplier(0, multiplier, static_cast<int8_t>(shift)), 0) << shift;
    }
  }
  struct Case {
    int16_t x, multiplier;
    int8_t shift;
    int16_t expected;
  };
  const Case cases[] = {
      {3, 16384, 0, 2},          // 1.5 rounds up
      {-3, 16384, 0, -1},        // -1.5 rounds toward plus infinity
      {100, 32767, 0, 100},      // scale just below 1
      {-32768, -32768, 14, 0},   // 2^30 halved: 2^29, whose low 16 bits are 0
      {1000, 16384, 3, 4000},    // scale 0.5 * 8
      {1000, 16384, -5, 16},     // 1000 / 64 = 15.6 -> 16
  };
  for (const Case& c : cases) {
    EXPECT_EQ(multiply_by_quantized_multiplier(c.x, c.multiplier, c.shift), c.expected)
        << c.x << " * " << c.multiplier << " shift " << int(c.shift);
  }
}

}  // namespace
