/*
 * Feeds short sequences of frames to the node registered as "StaticRemovalInplace_MTI" and checks
 * its output against hand-computed differences and a direct evaluation of the filter sum. The node
 * overwrites its input, so results are read back from the input slot after Process. Filter state
 * lives in the node between calls: frame order matters, and a frame with geometry has to come
 * before filtering can start. The last test covers what happens when that order, the coefficients
 * or the frame format are wrong.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kCoefficients = 0xff0c10cb;

// Runs frames of `rows` through a fresh node; the first carries the geometry.
std::vector<std::vector<float>> Filter(const std::vector<float>& coefficients,
                                       const std::vector<std::vector<float>>& frames) {
  // A fresh node per call keeps the history of one sequence out of the next.
  NodeUnderTest node("StaticRemovalInplace_MTI");
  node.Configure(OwnSection({{kCoefficients, FloatValue(coefficients)}}));
  // The geometry takes half the value count, so four values give 2. It is read from the first
  // frame, so `frames` must not be empty.
  const frameConfig geometry{true, static_cast<int32_t>(frames[0].size() / 2), 0.0f, 0.1f, 1};
  std::vector<std::vector<float>> out;
  for (std::size_t frame = 0; frame < frames.size(); ++frame) {
    WriteBaseband(node.In(), frame, frame, frames[frame], frame == 0 ? &geometry : nullptr);
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
    out.push_back(Baseband(node.In()));
  }
  return out;
}

TEST(StaticRemovalMTITest, DifferenceFilterSubtractsThePreviousFrame) {
  // The last coefficient weighs the newest frame, so {-1, 1} means current minus previous. For the
  // third frame this gives 0-2, 0-4, 1-6 and 1-8.
  const auto out = Filter({-1.0f, 1.0f}, {{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 0, 1, 1}});
  EXPECT_EQ(out[0], (std::vector<float>{1, 2, 3, 4})) << "the first frame passes unchanged";
  EXPECT_EQ(out[1], (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(out[2], (std::vector<float>{-2, -4, -5, -7}));
}

// Every value has its own state: y_n = c[L−1]·x_n + c[L−2]·x_(n−1) + … per value.
TEST(StaticRemovalMTITest, EveryValueRunsItsOwnFilterAcrossFrames) {
  // Lengths 1, 3 and 4 cover a plain gain, a middle size and the longest filter accepted here;
  // seven frames outlast the start-up phase of each.
  for (const std::vector<float>& c : {std::vector<float>{0.5f}, std::vector<float>{0.25f, -0.5f, 1.0f},
                                      std::vector<float>{0.1f, 0.2f, -0.7f, 0.4f}}) {
    SCOPED_TRACE(c.size());
    std::vector<std::vector<float>> frames;
    for (int frame = 0; frame < 7; ++frame) {
      std::vector<float> rows;
      for (int i = 0; i < 6; ++i) {
        // The remainder spreads the inputs over -5 to 5, so neighbouring values and successive
        // frames differ and mixed-up states would show.
        rows.push_back(static_cast<float>((frame * 7 + i * 3) % 11) - 5.0f);
      }
      frames.push_back(rows);
    }
    const auto out = Filter(c, frames);
    for (std::size_t n = 0; n < frames.size(); ++n) {
      for (std::size_t i = 0; i < 6; ++i) {
        double expected = 0.0;
        // Frames before the first count as zero, hence k <= n. With {0.25, -0.5, 1}, value 0 is -5
        // and then 2, so its second output is 1·2 + (-0.5)·(-5) = 4.5.
        for (std::size_t k = 0; k < c.size() && k <= n; ++k) {
          expected += c[c.size() - 1 - k] * frames[n - k][i];
        }
        EXPECT_NEAR(out[n][i], expected, 1e-5) << "frame " << n << " value " << i;
      }
    }
  }
}

TEST(StaticRemovalMTITest, RefusesWhatItCannotFilter) {
  const frameConfig geometry{true, 2, 0.0f, 0.1f, 1};
  {
    NodeUnderTest node("StaticRemovalInplace_MTI");
    node.Configure(OwnSection({{kCoefficients, FloatValue({1.0f, -1.0f})}}));
    // Without geometry the node answers Break and leaves the data untouched; the same node
    // recovers once a frame brings it.
    WriteBaseband(node.In(), 1, 1, {1, 2, 3, 4});
    EXPECT_EQ(node.Process(), ProcessResult::Break) << "no filters before the geometry";
    EXPECT_EQ(Baseband(node.In()), (std::vector<float>{1, 2, 3, 4}));
    WriteBaseband(node.In(), 2, 2, {1, 2, 3, 4}, &geometry);
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
    // Six values arrive where the geometry was set for four, which is an error and not a Break.
    WriteBaseband(node.In(), 3, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_THROW(node.Process(), FlowProcessError) << "wider than configured";
  }
  {
    NodeUnderTest node("StaticRemovalInplace_MTI");
    WriteBaseband(node.In(), 1, 1, {1, 2, 3, 4}, &geometry);
    EXPECT_THROW(node.Process(), FlowConfigurationError) << "no coefficients";
  }
  {
    NodeUnderTest node("StaticRemovalInplace_MTI");
    node.Configure(OwnSection({{kCoefficients, FloatValue({1, 2, 3, 4, 5})}}));
    WriteBaseband(node.In(), 1, 1, {1, 2, 3, 4}, &geometry);
    EXPECT_ANY_THROW(node.Process()) << "five coefficients exceed the filter's capacity";
  }
  {
    NodeUnderTest node("StaticRemovalInplace_MTI");
    node.Configure(OwnSection({{kCoefficients, FloatValue({1.0f})}}));
    // No geometry is given here either, yet the node throws where the first block got Break: the
    // semantics are checked before the missing filters.
    WriteArray<float>(node.In(), 1, 1, kRadarJ9, kBasebandFloat, {2, 2}, {1, 2, 3, 4});
    try {
      node.Process();
      ADD_FAILURE() << "expected an error";
    } catch (const FlowProcessError& error) {
      EXPECT_STREQ(error.what(),
                   "StaticRemoval_IIR expected SIGNAL_SEMANTIC_RADAR_FRAME / ARRAY_SEMANTIC_BBIQ_FLOAT32 see "
                   "Semantics.h");
    }
  }
}

}  // namespace
