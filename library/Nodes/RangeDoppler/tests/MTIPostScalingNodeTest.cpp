/*
 * Checks the mtiPostScaling nodes, which multiply each Doppler bin by the inverse power response
 * of a filter given by its coefficients. The helpers configure a node, put a synthetic
 * range-Doppler frame in its input slot and run it. Results are read back from that same slot,
 * because the node scales in place. The tests cover the weights themselves, their use on centred
 * map rows, and the settings and frames that must be refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/DSP/MapArray.h"
#include "Nodes/RangeDoppler/tests/RangeDopplerTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;
namespace Serialization = Halvex::Serialization;

namespace {

TestParameterSet Scaling(std::vector<float> coefficients, int32_t saturation, bool map = false) {
  TestParameterSet set;
  set.Set(kNodeSection, "MtiFilterMaxIndexSaturation"_id, Int32Value({saturation}))
      .Set(kNodeSection, "OutputRangeDoppler2D"_id, BoolValue({map}));
  // An empty list leaves the key out altogether, so the node runs with no coefficients set.
  if (!coefficients.empty()) {
    set.Set(kNodeSection, "MTIFilterCoeffsVec"_id, FloatValue(coefficients));
  }
  return set;
}

// A range-Doppler frame with a power row of ones and, when rows > 0, a map whose
// shape claims `rows` rows while its data hold `dataRows` rows of (1, 2, ..., n).
void WriteRangeDoppler(SignalFrame& slot, std::size_t n, std::size_t rows = 0, std::size_t dataRows = 0) {
  // A row of ones makes the scaled row equal to the weights.
  const std::vector<float> row(n, 1.0f);
  std::vector<float> map;
  for (std::size_t r = 0; r < dataRows; ++r) {
    for (std::size_t k = 0; k < n; ++k) {
      // Distinct values per column expose a factor applied to the wrong column, which a map of
      // ones would hide less clearly.
      map.push_back(static_cast<float>(k + 1));
    }
  }
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto rowArray = detail::BuildSignalArray(fbb, ArrayEntry<float>{ARRAY_SEMANTIC_RD_POWER, {1, n}, row});
    // Without rows the frame carries no map array at all, rather than an empty one.
    if (rows == 0) {
      std::array<KeyedOffset<Serialization::SignalArray>, 1> arrays{{rowArray}};
      std::array<KeyedOffset<Serialization::Signal>, 1> signal{
          {{SIGNAL_SEMANTIC_RANGEDOPPLER, detail::MakeSignal(fbb, SIGNAL_SEMANTIC_RANGEDOPPLER, arrays)}}};
      return detail::MakeSignalFrame(fbb, 1, 1, 0, signal);
    }
    std::array<KeyedOffset<Serialization::SignalArray>, 2> arrays{
        {rowArray, BuildMapArray(fbb, ARRAY_SEMANTIC_RD_POWER_2D, rows, n, map)}};
    std::array<KeyedOffset<Serialization::Signal>, 1> signal{
        {{SIGNAL_SEMANTIC_RANGEDOPPLER, detail::MakeSignal(fbb, SIGNAL_SEMANTIC_RANGEDOPPLER, arrays)}}};
    return detail::MakeSignalFrame(fbb, 1, 1, 0, signal);
  });
}

// The weights the node applied: a row of ones scaled in place.
std::vector<float> Weights(const char* name, std::vector<float> coefficients, int32_t saturation, std::size_t n) {
  NodeUnderTest node(name);
  node.Configure(Scaling(std::move(coefficients), saturation));
  WriteRangeDoppler(node.In(), n);
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_TRUE(node.Out().GetBuffer().empty());  // in place: no frame of its own
  return ReadValues<float>(node.In(), SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER);
}

// 1 / |sum_i c_i e^(-j 2 pi k i / n)|^2 in double precision.
double InverseResponse(const std::vector<float>& c, std::size_t k, std::size_t n) {
  std::complex<double> h;
  for (std::size_t i = 0; i < c.size(); ++i) {
    // For coefficients 1, -1 and k = n / 2 the sum is 1 + 1 = 2, its squared magnitude 4 and the
    // result 0.25.
    h += static_cast<double>(c[i]) * std::polar(1.0, -2.0 * M_PI * static_cast<double>(k * i) / static_cast<double>(n));
  }
  return 1.0 / std::norm(h);
}

TEST(MTIPostScalingNodeTest, TwoPulseCancellerIsInvertedWithTheSaturatedBins) {
  const auto weights = Weights("mtiPostScaling_16", {1.0f, -1.0f}, 0, 16);
  ASSERT_EQ(weights.size(), 16u);
  // The response of 1, -1 is |1 - e^(-j 2 pi k / 16)|^2 = 4 sin^2(pi k / 16), so bin 8 expects
  // 0.25. Bin 0 is left out because the response there is zero.
  for (std::size_t k = 1; k < 16; ++k) {
    const double s = std::sin(M_PI * static_cast<double>(k) / 16.0);
    EXPECT_NEAR(weights[k], 1.0 / (4.0 * s * s), 1e-3 * weights[k]) << k;
  }
  // Saturation index 0 still covers bin 0, which takes the finite weight of its neighbour.
  EXPECT_EQ(weights[0], weights[1]);

  const auto saturated = Weights("mtiPostScaling", {1.0f, -1.0f}, 2, 16);
  // Index 2 reaches bins 0 to 2 and, on the negative Doppler side, 14 and 15. All share one
  // weight, while bin 3 keeps its own.
  for (const std::size_t k : {0, 1, 2, 14, 15}) {
    EXPECT_EQ(saturated[k], saturated[2]) << k;
  }
  EXPECT_NEAR(saturated[3], weights[3], 1e-6f);

  // A negative index leaves bin 0 at 1/|H[0]|^2, infinite for a filter summing to zero.
  const auto unsaturated = Weights("mtiPostScaling_16", {1.0f, -1.0f}, -1, 16);
  EXPECT_EQ(unsaturated[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(unsaturated[1], weights[1]);
  // Without coefficients every weight is infinite.
  for (const float w : Weights("mtiPostScaling_16", {}, 0, 16)) {
    EXPECT_EQ(w, std::numeric_limits<float>::infinity());
  }
}

TEST(MTIPostScalingNodeTest, FourTapFilterAtEveryLength) {
  const std::vector<float> taps{0.5f, -1.5f, 1.5f, -0.5f};
  for (const std::size_t n : {16, 64, 256, 1024, 4096}) {
    const std::string name = "mtiPostScaling_" + std::to_string(n);
    const auto weights = Weights(name.c_str(), taps, 3, n);
    ASSERT_EQ(weights.size(), n);
    // These bins lie outside the saturated ones even at the shortest length: for 16 they are 4, 6,
    // 8 and 12, against 0 to 3 and 13 to 15. At n / 2 the taps add up to 4, so the weight is 1/16.
    for (const std::size_t k : {n / 4, 3 * n / 8, n / 2, 3 * n / 4}) {
      EXPECT_NEAR(weights[k], InverseResponse(taps, k, n), 1e-3 * weights[k]) << name << " bin " << k;
    }
    EXPECT_EQ(weights[0], weights[3]);
    EXPECT_EQ(weights[n - 1], weights[3]);
  }
}

TEST(MTIPostScalingNodeTest, MapRowsGetTheSameFactorPerDopplerBin) {
  NodeUnderTest node("mtiPostScaling_16");
  // Saturation keeps the weight of bin 0 finite, so the products below can be compared.
  node.Configure(Scaling({1.0f, -1.0f}, 1, true));
  // The shape claims four rows; the data hold two, as from a node that started mid-cycle.
  WriteRangeDoppler(node.In(), 16, 4, 2);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  const auto row = ReadValues<float>(node.In(), SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER);
  const auto map = ReadValues<float>(node.In(), SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER_2D);
  // Two rows of 16: the values present set the size, not the four rows claimed by the shape.
  ASSERT_EQ(map.size(), 32u);
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t column = 0; column < 16; ++column) {
      // Column 0 belongs to transform bin 8 and column 8 to bin 0. The row read back holds the
      // weights in transform order.
      const std::size_t dopplerBin = (column + 8) % 16;  // centred column -> transform bin
      EXPECT_FLOAT_EQ(map[r * 16 + column], static_cast<float>(column + 1) * row[dopplerBin]) << r << " " << column;
    }
  }

  // With the map switched on but absent only the row is scaled.
  WriteRangeDoppler(node.In(), 16);
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
}

TEST(MTIPostScalingNodeTest, BadSettingsAndFramesAreRefused) {
  struct Case {
    const char* name;
    const char* node;
    int32_t saturation;
    std::size_t n;
    std::string error;
  } cases[] = {
      {"saturation at half the length", "mtiPostScaling_16", 8, 16,
       "MtiFilterMaxIndexSaturation in mtipostscaling node too big, must be <fftsize/2"},
      {"length mismatch", "mtiPostScaling_32", 0, 16,
       "fftsize in parameter file not matching specified mtipostscaling node with fftsize=32"},
      {"unsupported length", "mtiPostScaling", 0, 100, "fftsize not supported in rangedoppler node"},
  };
  for (const Case& c : cases) {
    NodeUnderTest node(c.node);
    // Configured outside the try block, because these errors are due only in Process, where the
    // row's length is first known.
    node.Configure(Scaling({1.0f, -1.0f}, c.saturation));
    WriteRangeDoppler(node.In(), c.n);
    try {
      node.Process();
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const FlowConfigurationError& error) {
      EXPECT_EQ(error.what(), c.error) << c.name;
    }
  }
  // The largest index allowed at length 16, since 7 is below 16 / 2.
  EXPECT_EQ(Weights("mtiPostScaling_16", {1.0f, -1.0f}, 7, 16).size(), 16u);

  NodeUnderTest node("mtiPostScaling");
  // Five coefficients are refused while configuring, whereas the four taps used above are
  // accepted. The same node then takes a valid set.
  EXPECT_ANY_THROW(node.Configure(Scaling({1, 2, 3, 4, 5}, 0)));
  node.Configure(Scaling({1.0f, -1.0f}, 0));
  // The signal is there but holds only a complex row, so the search for the power row must fail
  // with its message.
  WriteArray<float>(node.In(), 1, 1, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_COMPLEX, {1, 32},
                    std::vector<float>(32));
  try {
    node.Process();
    FAIL() << "no error";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(),
                 "mtiPostScaling expected signal SIGNAL_SEMANTIC_RANGEDOPPLER / SIGNAL_SEMANTIC_RANGEDOPPLER see "
                 "Semantics.h");
  }
  // The 32 values fit the shape, but the row array must not have two rows.
  WriteArray<float>(node.In(), 1, 1, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER, {2, 16},
                    std::vector<float>(32));
  EXPECT_THROW(node.Process(), FlowProcessError);  // "bad float data"
  // After the first row fixed the length, a row of another length is refused.
  WriteRangeDoppler(node.In(), 16);
  // Also shows that the refused frames before it left the node usable and did not fix its length
  // at 32.
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
  WriteRangeDoppler(node.In(), 32);
  EXPECT_THROW(node.Process(), FlowProcessError);
}

}  // namespace
