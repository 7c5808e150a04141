/*
 * Drives the node through the test harness and records which positions of a frame sequence it lets
 * through. Most checks rest on PassingFrames, which feeds numbered frames and compares the passing
 * positions with a list. The counter lives in the node and runs on between calls of that helper,
 * so the tests that configure a node more than once depend on the order of their steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kFactor = 0x3c0107c5;
constexpr uint32_t kIndex = 0x4deff376;

// Positions (counted from the parameter call) of the frames that pass.
std::vector<int> PassingFrames(NodeUnderTest& node, int frameCount) {
  std::vector<int> passed;
  for (int i = 0; i < frameCount; ++i) {
    WriteBaseband(node.In(), static_cast<uint32_t>(i), 1000u + i, {1.0f * i, 2.0f});
    // The slot's write count is taken before the call, since a suppressed frame must leave it
    // unchanged; comparing contents alone would miss a rewrite of equal bytes.
    const int32_t writesBefore = node.Out().writeCount;
    const auto result = node.Process();
    if (result == ProcessResult::Continue) {
      passed.push_back(i);
      // A passing frame is copied byte for byte, header included, not rebuilt.
      EXPECT_EQ(Bytes(node.Out()), Bytes(node.In()));
    } else {
      EXPECT_EQ(result, ProcessResult::Break);
      EXPECT_EQ(node.Out().writeCount, writesBefore) << "a suppressed frame must not be written";
    }
  }
  return passed;
}

struct DecimationCase {
  std::string name;
  ValueBuilder factor;
  ValueBuilder index;
  std::vector<int> passing;
};

TEST(FrameDecimatorTest, PassesOneFramePerPeriod) {
  const DecimationCase cases[] = {
      {"factor 4, index 1", Int32Value({4}), Int32Value({1}), {1, 5}},
      {"factor 3, index 0", Int32Value({3}), Int32Value({0}), {0, 3, 6}},
      {"factor 1", Int32Value({1}), Int32Value({0}), {0, 1, 2, 3, 4, 5, 6, 7}},
      {"UInt32 factor", UInt32Value({2}), UInt32Value({1}), {1, 3, 5, 7}},
      {"index not below the factor", Int32Value({2}), Int32Value({2}), {}},
      {"negative index", Int32Value({2}), Int32Value({-1}), {}},
      {"factor 0 never wraps", Int32Value({0}), Int32Value({2}), {2}},
      {"negative factor never wraps", Int32Value({-3}), Int32Value({5}), {5}},
  };
  // A new node per case keeps the count and the parameters of one case out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("frameDecimator");
    node.Configure(OwnSection({{kFactor, c.factor}, {kIndex, c.index}}));
    EXPECT_EQ(PassingFrames(node, 8), c.passing);
  }
}

TEST(FrameDecimatorTest, Int32WinsOverUInt32AndOtherTypesAreIgnored) {
  NodeUnderTest node("frameDecimator");
  node.Configure(OwnSection({{kFactor, Int32Value({3})}}));
  // A float matches neither integer type, so the factor stays 3 and positions 0, 3 and 6 pass. Had
  // 2.0 been taken as 2, they would be 0, 2, 4 and 6.
  node.Configure(OwnSection({{kFactor, FloatValue({2.0f})}}));
  EXPECT_EQ(PassingFrames(node, 7), (std::vector<int>{0, 3, 6}));
}

TEST(FrameDecimatorTest, EveryParameterCallRestartsThePeriod) {
  NodeUnderTest node("frameDecimator");
  node.Configure(OwnSection({{kFactor, Int32Value({3})}, {kIndex, Int32Value({2})}}));
  EXPECT_EQ(PassingFrames(node, 2), std::vector<int>{});
  // A call without the node's section still restarts the count.
  node.Configure(TestParameterSet().Set(Fnv1a("Other"), kFactor, Int32Value({5})));
  // Two frames were already counted. Without the restart the next one would sit at position 2, and
  // frames 0 and 3 would pass instead of 2 and 5.
  EXPECT_EQ(PassingFrames(node, 6), (std::vector<int>{2, 5}));
  // A node message is read from the first section it carries.
  node.Message(TestParameterSet().Set(1, kIndex, Int32Value({0})).Finish());
  EXPECT_EQ(PassingFrames(node, 4), (std::vector<int>{0, 3}));
}

TEST(FrameDecimatorTest, ZeroSizeFramePassesAsZeroSizeFrame) {
  NodeUnderTest node("frameDecimator");
  // The output starts with content, so finding it empty afterwards shows that the empty input
  // really was copied. The default factor 1 and index 0 let the frame pass without any
  // configuration.
  WriteBaseband(node.Out(), 1, 1, {1.0f, 2.0f});
  MakeEmpty(node.In());
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_TRUE(node.Out().GetBuffer().empty());
}

}  // namespace
