/*
 * Pins how SaturatingCast turns floating-point values into integers: fractions are cut toward
 * zero, values beyond the target range stick to its nearest limit, and NaN becomes 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Core/SaturatingCast.h"

namespace {

using Halvex::Corvane::SaturatingCast;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SaturatingCastTest, TruncatesInRangeAndSaturatesBeyond) {
  EXPECT_EQ(SaturatingCast<int32_t>(123.9f), 123);
  EXPECT_EQ(SaturatingCast<int32_t>(-123.9f), -123);
  EXPECT_EQ(SaturatingCast<int32_t>(kNaN), 0);
  EXPECT_EQ(SaturatingCast<int32_t>(kInf), INT32_MAX);
  EXPECT_EQ(SaturatingCast<int32_t>(-kInf), INT32_MIN);
  // 2^31 is the first float past the largest int32.
  EXPECT_EQ(SaturatingCast<int32_t>(2147483648.0f), INT32_MAX);
  // Floats just below 2^31 are 128 apart, so 2^31 - 128 is the largest one that still fits and
  // must come through unchanged.
  EXPECT_EQ(SaturatingCast<int32_t>(2147483520.0f), 2147483520);
  EXPECT_EQ(SaturatingCast<int32_t>(-2147483648.0f), INT32_MIN);

  EXPECT_EQ(SaturatingCast<uint8_t>(-0.5), 0);
  EXPECT_EQ(SaturatingCast<uint8_t>(-1.0), 0);
  EXPECT_EQ(SaturatingCast<uint8_t>(255.9), 255);
  EXPECT_EQ(SaturatingCast<uint8_t>(256.0), 255);
  EXPECT_EQ(SaturatingCast<uint16_t>(1e30f), UINT16_MAX);
  // A double holds 2^32 - 1 exactly, so this value is in range and the next line is the first
  // integer past it.
  EXPECT_EQ(SaturatingCast<uint32_t>(4294967295.0), UINT32_MAX);
  EXPECT_EQ(SaturatingCast<uint32_t>(4294967296.0), UINT32_MAX);
  EXPECT_EQ(SaturatingCast<int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(SaturatingCast<int64_t>(-9.3e18), INT64_MIN);
  EXPECT_EQ(SaturatingCast<uint64_t>(kNaN), 0u);
  EXPECT_EQ(SaturatingCast<uint64_t>(1.9e19), UINT64_MAX);
}

}  // namespace
