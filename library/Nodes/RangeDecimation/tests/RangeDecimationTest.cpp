/*
 * Runs both decimation nodes on small synthetic frames and compares their output with sums worked
 * out independently in the tests. Most tests follow one path: configure a node, write a frame that
 * carries the geometry, call Process, then read the output frame back. That first frame matters,
 * because the nodes size themselves and check their settings only when the geometry arrives. Other
 * tests cover factor 1, refused settings, frames that come too early or do not fit, and settings
 * changed after the set-up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/RangeDecimation/RangeDecimation.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kDecimFactor = 0x6331c9a2;
constexpr uint32_t kCoeffsVec = 0x5ecb9ff7;
constexpr uint32_t kBinsToCombine = 0xd0b9cf2c;

// I row 1, 2, 3, …; Q row the squares, so every bin is distinct.
std::vector<float> Profile(std::size_t bins) {
  std::vector<float> rows(2 * bins);
  for (std::size_t i = 0; i < bins; ++i) {
    rows[i] = static_cast<float>(i + 1);
    rows[bins + i] = static_cast<float>((i + 1) * (i + 1)) / 10.0f;
  }
  return rows;
}

// Output j of one row: Σ_k h[k]·in[c + j·D − k] with c = ⌊L/2⌋, zero outside.
std::vector<float> FilteredRow(const float* in, std::size_t n, const std::vector<float>& h, std::size_t factor) {
  std::vector<float> out;
  for (std::size_t j = 0; j < n / factor; ++j) {
    // Signed, because the index below runs under zero at the start of the row. With taps 0.25,
    // 0.5, 0.25 and input 1, 2, 3, 4, …, output 0 is 0.25·2 + 0.5·1 = 1 with the third tap falling
    // outside, and output 1 at factor 2 is 0.25·4 + 0.5·3 + 0.25·2 = 3.
    const long centre = static_cast<long>(h.size() / 2 + j * factor);
    double sum = 0.0;
    for (std::size_t k = 0; k < h.size(); ++k) {
      const long index = centre - static_cast<long>(k);
      if (index >= 0 && index < static_cast<long>(n)) {
        sum += h[k] * in[index];
      }
    }
    out.push_back(static_cast<float>(sum));
  }
  return out;
}

// Checks the values, shape, counter, timestamp and geometry of the filtering node's output, on a
// first frame with geometry and a second one without.
TEST(RangeDecimationTest, FiltersAndKeepsEveryDthBinWithTheGeometryRewritten) {
  struct Case {
    std::string name;
    std::size_t bins;
    int32_t factor;
    std::vector<float> coefficients;
  };
  // Bin counts 10 and 17 are no multiples of their factors, so the cut to whole outputs is
  // covered: 10 / 3 gives 3 and 17 / 4 gives 4. The asymmetric taps would expose a filter run in
  // the wrong direction. Only the eleven-tap case also reaches past the end of the row: its last
  // output is centred on index 5 + 5·5 = 30, one beyond the last bin.
  const Case cases[] = {
      {"single tap keeps bins 0, 3, 6", 10, 3, {1.0f}},
      {"half-band smoother", 12, 2, {0.25f, 0.5f, 0.25f}},
      {"asymmetric five taps", 17, 4, {0.1f, -0.2f, 0.6f, 0.3f, 0.05f}},
      {"eleven taps", 30, 5, std::vector<float>(11, 1.0f / 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("rangeDecimation");
    node.Configure(OwnSection({{kDecimFactor, Int32Value({c.factor})}, {kCoeffsVec, FloatValue(c.coefficients)}}));
    const frameConfig geometry{true, static_cast<int32_t>(c.bins), 0.3f, 0.05f, 1};
    for (uint32_t frame = 0; frame < 2; ++frame) {
      const auto rows = Profile(c.bins);
      // The null geometry on the second frame shows that the node goes on working from what it
      // stored at set-up.
      WriteBaseband(node.In(), 7 + frame, 900 + frame, rows, frame == 0 ? &geometry : nullptr);
      ASSERT_EQ(node.Process(), ProcessResult::Continue);
      auto expected = FilteredRow(rows.data(), c.bins, c.coefficients, c.factor);
      const auto q = FilteredRow(rows.data() + c.bins, c.bins, c.coefficients, c.factor);
      expected.insert(expected.end(), q.begin(), q.end());
      const auto out = Baseband(node.Out());
      ASSERT_EQ(out.size(), expected.size());
      for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_NEAR(out[i], expected[i], 1e-4f) << "value " << i;
      }
      const std::size_t m = c.bins / c.factor;
      EXPECT_EQ(ReadShape(node.Out(), kRadarJ5, kBasebandFloat), (std::vector<uint16_t>{2, static_cast<uint16_t>(m)}));
      const auto* written = ReadSignalFrame(node.Out());
      EXPECT_EQ(written->counter(), 7 + frame);
      EXPECT_EQ(written->timestamp(), 900 + frame);
      if (frame == 0) {
        const frameConfig out = ReadFrameConfig(GetStateChanges(written));
        EXPECT_TRUE(out.valid);
        EXPECT_EQ(out.numberOfBins, static_cast<int32_t>(m));
        EXPECT_FLOAT_EQ(out.rangeOffset, 0.3f);
        EXPECT_FLOAT_EQ(out.binLength, 0.05f * c.factor);
        EXPECT_EQ(out.decimationFactor, c.factor);
      } else {
        // The rewritten geometry is expected once, with the first output frame; later frames carry
        // no state changes.
        EXPECT_EQ(GetStateChanges(written), nullptr);
      }
    }
  }
}

TEST(RangeDecimationTest, BasicNodeSumsTheFirstBinsOfEveryBlock) {
  struct Case {
    int32_t factor;
    int32_t combined;
  };
  for (const Case c : {Case{4, 2}, Case{3, 3}, Case{5, 1}}) {
    SCOPED_TRACE(std::to_string(c.factor) + "/" + std::to_string(c.combined));
    NodeUnderTest node("rangeDecimationBasic");
    node.Configure(OwnSection({{kDecimFactor, Int32Value({c.factor})}, {kBinsToCombine, Int32Value({c.combined})}}));
    constexpr std::size_t kBins = 14;
    const frameConfig geometry{true, kBins, 0.0f, 0.1f, 1};
    const auto rows = Profile(kBins);
    WriteBaseband(node.In(), 1, 1, rows, &geometry);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    std::vector<float> expected;
    for (const std::size_t row : {std::size_t{0}, kBins}) {
      for (std::size_t j = 0; j < kBins / c.factor; ++j) {
        double sum = 0.0;
        for (int k = 0; k < c.combined; ++k) {
          sum += rows[row + j * c.factor + k];
        }
        expected.push_back(static_cast<float>(sum / std::sqrt(c.combined)));
      }
    }
    const auto out = Baseband(node.Out());
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out[i], expected[i], 1e-4f) << "value " << i;
    }
  }
}

// Both nodes get the same settings; the basic one does not read the coefficients and relies on its
// default of one bin to combine, which factor 1 just allows.
TEST(RangeDecimationTest, FactorOnePassesFramesByteIdentical) {
  for (const char* name : {"rangeDecimation", "rangeDecimationBasic"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    NodeUnderTest node(name);
    node.Configure(OwnSection({{kDecimFactor, Int32Value({1})}, {kCoeffsVec, FloatValue({1.0f})}}));
    const frameConfig geometry{true, 6, 0.0f, 0.1f, 1};
    for (uint32_t frame = 0; frame < 3; ++frame) {
      WriteBaseband(node.In(), frame, frame, Profile(6), frame == 0 ? &geometry : nullptr);
      ASSERT_EQ(node.Process(), ProcessResult::Continue);
      // Compares whole buffers, so the geometry in the first frame must come through untouched as
      // well.
      EXPECT_EQ(Bytes(node.Out()), Bytes(node.In()));
    }
    // Exactly one warning for three frames, since the set-up that logs it runs only once.
    EXPECT_EQ(log.At(LogLevel::Warning),
              std::vector<std::string>{"RangeDecimationFactor < 2 in rangeDecim node, this node not needed or not "
                                       "configured"});
  }
}

// Configure stands outside the try block, so it has to accept each of these settings; the error
// must come from the first Process call with a valid geometry.
TEST(RangeDecimationTest, UnusableSettingsAreRefusedAtSetUp) {
  struct Case {
    std::string name;
    const char* node;
    TestParameterSet parameters;
    std::string message;
  };
  // Twelve fit the node's array of 600, so reading them succeeds and the filter's own limit
  // refuses them at set-up. The eleven taps used above are still accepted.
  const std::vector<float> twelve(12, 0.1f);
  const Case cases[] = {
      {"default factor", "rangeDecimation", OwnSection({{kCoeffsVec, FloatValue({1.0f})}}),
       "DecimFactor must be at least 1 in rangedecimation node"},
      {"negative factor", "rangeDecimation",
       OwnSection({{kDecimFactor, Int32Value({-2})}, {kCoeffsVec, FloatValue({1.0f})}}),
       "DecimFactor must be at least 1 in rangedecimation node"},
      {"no coefficients", "rangeDecimation", OwnSection({{kDecimFactor, Int32Value({2})}}),
       "No range decimation filter coefficients in rangedecimation node"},
      {"twelve coefficients", "rangeDecimation",
       OwnSection({{kDecimFactor, Int32Value({2})}, {kCoeffsVec, FloatValue(twelve)}}),
       "Number of range decimation filter coefficients too big in rangedecimation node"},
      {"basic defaults", "rangeDecimationBasic", OwnSection({}), "number of bins to combine must be <= DecimFactor"},
      {"combine none", "rangeDecimationBasic",
       OwnSection({{kDecimFactor, Int32Value({2})}, {kBinsToCombine, Int32Value({0})}}),
       "number of bins to combine cant be zero"},
      {"combine negative", "rangeDecimationBasic",
       OwnSection({{kDecimFactor, Int32Value({2})}, {kBinsToCombine, Int32Value({-1})}}),
       "number of bins to combine cant be negative"},
      {"combine more than the factor", "rangeDecimationBasic",
       OwnSection({{kDecimFactor, Int32Value({2})}, {kBinsToCombine, Int32Value({3})}}),
       "number of bins to combine must be <= DecimFactor"},
  };
  const frameConfig geometry{true, 8, 0.0f, 0.1f, 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node(c.node);
    node.Configure(c.parameters);
    WriteBaseband(node.In(), 1, 1, Profile(8), &geometry);
    try {
      node.Process();
      ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error& error) {
      // Compares text, not pointers, because the message is a std::string.
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST(RangeDecimationTest, FramesBeforeTheGeometryGiveBreakAndMisfitFramesAreRefused) {
  NodeUnderTest node("rangeDecimation");
  node.Configure(OwnSection({{kDecimFactor, Int32Value({2})}, {kCoeffsVec, FloatValue({1.0f})}}));
  // Without geometry the node cannot size itself, so it gives Break and stays ready for the next
  // frame.
  WriteBaseband(node.In(), 1, 1, Profile(8));
  EXPECT_EQ(node.Process(), ProcessResult::Break);
  const frameConfig geometry{true, 8, 0.0f, 0.1f, 1};
  WriteBaseband(node.In(), 2, 2, Profile(8), &geometry);
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
  // Nine bins per row make 18 values where the stored geometry of 8 bins calls for 16.
  WriteBaseband(node.In(), 3, 3, Profile(9));
  try {
    node.Process();
    ADD_FAILURE() << "expected an error";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "not exactly enough float data");
  }
}

// Settings given after set-up wait for the next set-up; the basic node must
// not read a smaller factor, a zero factor or a wider block from them.
TEST(RangeDecimationTest, BasicNodeKeepsItsSetUpAfterLaterParameters) {
  const frameConfig geometry{true, 8, 0.0f, 0.1f, 1};
  const auto rows = Profile(8);
  // Read live, 2/2 would yield four outputs per row instead of two, 0/1 would divide by zero, and
  // 4/4 would sum four bins instead of picking one.
  for (const auto& later : {std::vector<int32_t>{2, 2}, std::vector<int32_t>{0, 1}, std::vector<int32_t>{4, 4}}) {
    SCOPED_TRACE(std::to_string(later[0]) + "/" + std::to_string(later[1]));
    NodeUnderTest node("rangeDecimationBasic");
    node.Configure(OwnSection({{kDecimFactor, Int32Value({4})}, {kBinsToCombine, Int32Value({1})}}));
    WriteBaseband(node.In(), 1, 1, rows, &geometry);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    node.Configure(
        OwnSection({{kDecimFactor, Int32Value({later[0]})}, {kBinsToCombine, Int32Value({later[1]})}}));
    WriteBaseband(node.In(), 2, 2, rows);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    // Factor 4 with one bin keeps bins 0 and 4 of each row of 8, which are indices 0, 4, 8 and 12
    // of the joined rows: 1, 5, 0.1 and 2.5.
    EXPECT_EQ(Baseband(node.Out()), (std::vector<float>{rows[0], rows[4], rows[8], rows[12]}));
  }
}

// Settings come from the record alone here; SetParameters is never called.
TEST(RangeDecimationTest, ConfigurationRecordBuildsTheFilteringNode) {
  FlowNodeConfiguration<kRangeDecimationTypeId> configuration;
  configuration.DecimFactor = 2;
  configuration.coefficients[0] = 2.0f;
  configuration.coefficientCount = 1;
  // The factory returns a raw pointer that the caller owns.
  std::unique_ptr<FlowNode> node(CreateNodeByTypeId<kRangeDecimationTypeId>(3, configuration));
  std::vector<SignalFrame> frames(2);
  const std::vector<uint32_t> inputs = {0};
  const frameConfig geometry{true, 4, 0.0f, 0.1f, 1};
  WriteBaseband(frames[0], 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}, &geometry);
  ASSERT_EQ(node->Process(frames, inputs, 1), ProcessResult::Continue);
  // The single tap of 2 doubles bins 0 and 2 of each row: 1 and 3 become 2 and 6, 5 and 7 become
  // 10 and 14.
  EXPECT_EQ(Baseband(frames[1]), (std::vector<float>{2, 6, 10, 14}));
}

}  // namespace
