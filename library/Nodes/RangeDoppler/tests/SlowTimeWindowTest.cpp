/*
 * Checks the slow-time window builder against a Hann formula worked out here and against flat
 * stretches of ones. One vector is reused across calls of different lengths, so each call must
 * also resize and overwrite it. Unknown window types and tapers outside 0 to 100 have to throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/RangeDoppler/SlowTimeWindow.h"

using namespace Halvex::Algorithms;

namespace {

float Hann(std::size_t j, std::size_t span) {
  // Counting from j + 1 over span + 1 avoids zero ends: for a span of 6 the first weight is about
  // 0.19.
  return 0.5f * (1.0f - std::cos(6.2831855f * static_cast<float>(j + 1) / static_cast<float>(span + 1)));
}

TEST(SlowTimeWindowTest, WindowShapes) {
  std::vector<float> w;
  BuildSlowTimeWindow(w, 4, FFT_WINDOW_RECTANGULAR, 0.0f);
  EXPECT_EQ(w, std::vector<float>(4, 1.0f));

  // A single frame sits at the peak: 0.5 * (1 - cos(pi)) = 1.
  BuildSlowTimeWindow(w, 1, FFT_WINDOW_HANN, 0.0f);
  EXPECT_FLOAT_EQ(w[0], 1.0f);
  BuildSlowTimeWindow(w, 6, FFT_WINDOW_HANN, 0.0f);
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_FLOAT_EQ(w[j], Hann(j, 6)) << j;
  }
  EXPECT_NEAR(w[0], w[5], 1e-6f);  // symmetric, no zero at either end

  // Taper 100 %: all flat. Taper 0 %: a Hann of 2 * floor(L / 2) split over the edges, 1 in the middle.
  BuildSlowTimeWindow(w, 7, FFT_WINDOW_TAPERED_HANN, 100.0f);
  EXPECT_EQ(w, std::vector<float>(7, 1.0f));
  BuildSlowTimeWindow(w, 7, FFT_WINDOW_TAPERED_HANN, 0.0f);
  const std::vector<float> expected{Hann(0, 6), Hann(1, 6), Hann(2, 6), 1.0f, Hann(2, 6), Hann(1, 6), Hann(0, 6)};
  for (std::size_t j = 0; j < 7; ++j) {
    EXPECT_FLOAT_EQ(w[j], expected[j]) << j;
  }
  // Taper 50 % of a half of 5: round(2.5) = 3 flat, 2 tapered values each side.
  BuildSlowTimeWindow(w, 10, FFT_WINDOW_TAPERED_HANN, 50.0f);
  const std::vector<float> half{Hann(0, 4), Hann(1, 4), 1.0f, 1.0f, 1.0f};
  for (std::size_t j = 0; j < 5; ++j) {
    EXPECT_FLOAT_EQ(w[j], half[j]) << j;
    // The second half mirrors the first, so index 9 takes the weight of index 0.
    EXPECT_FLOAT_EQ(w[9 - j], half[j]) << j;
  }
}

TEST(SlowTimeWindowTest, UnknownTypesAndTapersAreRefused) {
  std::vector<float> w;
  try {
    BuildSlowTimeWindow(w, 4, 3, 0.0f);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "unrecognized fftwinType");
  }
  // Both sides of the percentage range are probed, just above 100 and just below 0.
  EXPECT_THROW(BuildSlowTimeWindow(w, 4, FFT_WINDOW_TAPERED_HANN, 101.0f), Halvex::Corvane::FlowConfigurationError);
  EXPECT_THROW(BuildSlowTimeWindow(w, 4, FFT_WINDOW_TAPERED_HANN, -1.0f), Halvex::Corvane::FlowConfigurationError);
}

}  // namespace
