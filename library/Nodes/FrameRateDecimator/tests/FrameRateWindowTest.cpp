/*
 * Checks FillFrameRateWindow against weights worked out here from closed formulas. The helpers
 * build expected windows in double and scale them to sum to one, so agreement within 1e-6 covers
 * both shape and scaling. A second test expects a FlowConfigurationError for type 1 and for tapers
 * out of range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/FrameRateDecimator/FrameRateWindow.h"

using namespace Halvex::Corvane;

namespace {

std::vector<float> Normalised(std::vector<double> weights) {
  double sum = 0.0;
  for (const double weight : weights) {
    sum += weight;
  }
  std::vector<float> result;
  for (const double weight : weights) {
    result.push_back(static_cast<float>(weight / sum));
  }
  return result;
}

std::vector<float> RaisedCosineTen() {
  std::vector<double> weights(10);
  for (int i = 1; i <= 5; ++i) {
    // One value fills both mirrored places: i = 1 sets weights 0 and 9, i = 5 the middle pair 4
    // and 5.
    weights[i - 1] = weights[10 - i] = (1.0 - std::cos(2.0 * M_PI * i / 11.0)) / 2.0;
  }
  return Normalised(weights);
}

std::vector<float> GaussianFive() {
  std::vector<double> weights;
  for (int n = 0; n < 5; ++n) {
    // 0.8 is the half width 2 divided by the alpha 2.5 of the gaussian case, so the two must
    // change together.
    weights.push_back(std::exp(-0.5 * std::pow((n - 2.0) / 0.8, 2.0)));
  }
  return Normalised(weights);
}

struct WindowCase {
  std::string name;
  std::size_t length;
  uint8_t type;
  float taperPercent;
  float gaussAlpha;
  std::vector<float> expected;
};

TEST(FrameRateWindowTest, WeightsFollowTheirFormulasAndSumToOne) {
  // In the case of seven, 0.75 is (1 - cos(2 pi / 3)) / 2, one taper weight at each end around
  // five full ones.
  const WindowCase cases[] = {
      {"rectangular", 4, 0, 0.0f, 0.0f, {0.25f, 0.25f, 0.25f, 0.25f}},
      {"raised cosine without flat part", 10, 2, 0.0f, 0.0f, RaisedCosineTen()},
      {"tapered cosine all flat", 10, 2, 100.0f, 0.0f, std::vector<float>(10, 0.1f)},
      {"tapered cosine, flat count rounded away from zero", 7, 2, 50.0f, 0.0f,
       Normalised({0.75, 1, 1, 1, 1, 1, 0.75})},
      {"tapered cosine of one", 1, 2, 0.0f, 0.0f, {1.0f}},
      {"gaussian", 5, 3, 0.0f, 2.5f, GaussianFive()},
      {"gaussian of one", 1, 3, 0.0f, 2.5f, {1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRateWindow window;
    FillFrameRateWindow(window, c.length, c.type, c.taperPercent, c.gaussAlpha);
    ASSERT_EQ(window.size(), c.expected.size());
    for (std::size_t i = 0; i < window.size(); ++i) {
      EXPECT_NEAR(window[i], c.expected[i], 1e-6f) << "weight " << i;
    }
  }
}

TEST(FrameRateWindowTest, RefusesUnknownTypesAndTapersOutsideTheHalf) {
  FrameRateWindow window;
  try {
    FillFrameRateWindow(window, 4, 1, 0.0f, 0.0f);
    FAIL() << "window type 1 accepted";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "unknown windowtype for FrameRateDecimator");
  }
  // NaN fails every ordered comparison, so testing only for values below 0 or above 100 would let
  // it pass.
  for (const float taper : {-1.0f, 100.5f, NAN}) {
    EXPECT_THROW(FillFrameRateWindow(window, 8, 2, taper, 0.0f), FlowConfigurationError) << taper;
  }
}

}  // namespace
