/*
 * Checks that the node changes a single frame and leaves the rest alone, and that it refuses
 * geometries which are incomplete or too large. The parameterized tests run under both registered
 * names; the message and input tests use one. Inputs are ramps, so an expected cut can be read
 * directly from the values, and forwarded frames are compared as bytes.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// Repeats the node's keys as literals, so a change on either side shows up as a failure.
constexpr uint32_t kApply = 0xf64301fc;
constexpr uint32_t kRangeBins = 0x0cf899b4;
constexpr uint32_t kRangeOffset = 0xc861a815;
constexpr uint32_t kBinLength = 0x8a68a35a;

const char* const kNames[] = {"frameConfigurator", "identity"};
const std::string kIncomplete =
    "FrameConfigurator: Incomplete configuration. RangeBins, RangeOffset and BinLength must all be set.";

std::vector<float> Ramp(std::size_t count, float start = 0.0f) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), start);
  return values;
}

// Sends all three geometry values in one call, which is what makes the node configured.
TestParameterSet Geometry(int32_t bins, bool apply) {
  return OwnSection({{kApply, BoolValue({apply})},
                     {kRangeBins, Int32Value({bins})},
                     {kRangeOffset, FloatValue({0.2f})},
                     {kBinLength, FloatValue({0.0064f})}});
}

class FrameConfiguratorTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FrameConfiguratorTest, RebuildsOnlyTheFirstFrameWithTheGeometry) {
  NodeUnderTest node(GetParam());
  // 300 bins are the largest count accepted: 2 x 300 fills the list of 600 exactly.
  node.Configure(Geometry(300, true));

  // More bins than configured: the frame is cut to the first 600 values.
  const auto input = Ramp(700);
  WriteBaseband(node.In(), 41, 123456789, input);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);

  const auto* frame = ReadSignalFrame(node.Out());
  EXPECT_EQ(frame->counter(), 41u);
  EXPECT_EQ(frame->timestamp(), 123456789u);
  const frameConfig geometry = ReadFrameConfig(GetStateChanges(frame));
  EXPECT_TRUE(geometry.valid);
  EXPECT_EQ(geometry.numberOfBins, 300);
  EXPECT_FLOAT_EQ(geometry.rangeOffset, 0.2f);
  EXPECT_FLOAT_EQ(geometry.binLength, 0.0064f);
  EXPECT_EQ(geometry.decimationFactor, 1);
  EXPECT_EQ(ReadShape(node.Out(), kRadarJ5, kBasebandFloat), (std::vector<uint16_t>{2, 300}));
  EXPECT_EQ(Baseband(node.Out()), std::vector<float>(input.begin(), input.begin() + 600));

  // These ramps start at 1 and keep all 700 values, so neither a repeat of the first output nor a
  // cut frame would pass.
  for (uint32_t counter = 42; counter < 44; ++counter) {
    WriteBaseband(node.In(), counter, 5, Ramp(700, 1.0f));
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(Bytes(node.Out()), Bytes(node.In()));
  }
}

TEST_P(FrameConfiguratorTest, WithoutApplyEveryFrameIsForwarded) {
  NodeUnderTest node(GetParam());
  // Four bins would cut the 20 values to 8 if the geometry were applied.
  node.Configure(Geometry(4, false));
  for (uint32_t counter = 0; counter < 3; ++counter) {
    WriteBaseband(node.In(), counter, 100 + counter, Ramp(20));
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(Bytes(node.Out()), Bytes(node.In()));
  }
}

TEST_P(FrameConfiguratorTest, RefusesFramesUntilTheGeometryCameInOneCall) {
  NodeUnderTest node(GetParam());
  WriteBaseband(node.In(), 1, 1, Ramp(8));
  try {
    node.Process();
    FAIL() << "expected FlowConfigurationError";
  } catch (const FlowConfigurationError& error) {
    EXPECT_EQ(error.what(), kIncomplete);
  }

  // RangeBins alone, then the other two: still not a complete configuration.
  node.Configure(OwnSection({{kApply, BoolValue({1})}, {kRangeBins, Int32Value({4})}}));
  node.Configure(OwnSection({{kRangeOffset, FloatValue({0.1f})}, {kBinLength, FloatValue({0.1f})}}));
  // Each call lacked part of the geometry. Values do add up across calls, but only a call holding
  // all three counts as complete.
  EXPECT_THROW(node.Process(), FlowConfigurationError);
}

TEST_P(FrameConfiguratorTest, BinCountsBeyondTheCapacityAreRefused) {
  // 301 bins need 602 values, two more than fit; the negative counts must be caught before they
  // are cast.
  for (const int32_t bins : {301, -1, INT32_MIN}) {
    NodeUnderTest node(GetParam());
    try {
      node.Configure(Geometry(bins, true));
      FAIL() << "accepted " << bins << " bins";
    } catch (const std::bad_alloc& error) {
      EXPECT_STREQ(error.what(), "boost::container::bad_alloc thrown");
    }
    WriteBaseband(node.In(), 1, 1, Ramp(8));
    // The refused call left the node unconfigured, so a frame that would be long enough for a
    // small geometry is rejected as well.
    EXPECT_THROW(node.Process(), FlowConfigurationError) << bins;
  }
}

TEST_P(FrameConfiguratorTest, LaterBinCountAloneIsUsedForTheFirstFrame) {
  NodeUnderTest node(GetParam());
  node.Configure(Geometry(4, true));
  // The node stays configured, and the new count replaces the 4: two bins keep the first four
  // values.
  node.Configure(OwnSection({{kRangeBins, Int32Value({2})}}));
  WriteBaseband(node.In(), 1, 1, Ramp(8));
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(ReadFrameConfig(GetStateChanges(ReadSignalFrame(node.Out()))).numberOfBins, 2);
  EXPECT_EQ(Baseband(node.Out()), (std::vector<float>{0, 1, 2, 3}));

  NodeUnderTest tooMany(GetParam());
  tooMany.Configure(Geometry(4, true));
  // Accepted at this point, because a partial call doesn't check the capacity; Process does. The
  // input has all 800 values, so only the capacity can be the reason for the throw.
  tooMany.Configure(OwnSection({{kRangeBins, Int32Value({400})}}));
  WriteBaseband(tooMany.In(), 1, 1, Ramp(800));
  EXPECT_THROW(tooMany.Process(), std::bad_alloc);
}

// Runs each TEST_P above once per registered name.
INSTANTIATE_TEST_SUITE_P(BothNames, FrameConfiguratorTest, ::testing::ValuesIn(kNames));

TEST(FrameConfiguratorMessageTest, NodeMessageIsReadFromItsFirstSection) {
  NodeUnderTest node("frameConfigurator");
  // Section 1 is complete and section 2 differs in its bin count. Four output values mean 2 bins
  // were used; 3 bins would have given six.
  TestParameterSet message;
  message.Set(1, kApply, BoolValue({1}))
      .Set(1, kRangeBins, Int32Value({2}))
      .Set(1, kRangeOffset, FloatValue({1.0f}))
      .Set(1, kBinLength, FloatValue({0.5f}))
      .Set(2, kRangeBins, Int32Value({3}));
  node.Message(message.Finish());
  WriteBaseband(node.In(), 1, 1, Ramp(8));
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(Baseband(node.Out()), (std::vector<float>{0, 1, 2, 3}));
}

TEST(FrameConfiguratorInputTest, RefusesInputsThatCannotFillTheFirstFrame) {
  NodeUnderTest shortFrame("frameConfigurator");
  // 10 bins need 20 values, and the frame below has only 18.
  shortFrame.Configure(Geometry(10, true));
  WriteBaseband(shortFrame.In(), 1, 1, Ramp(18));
  EXPECT_THROW(shortFrame.Process(), FlowProcessError);

  NodeUnderTest emptySlot("frameConfigurator");
  // With 0 bins no value is required, so this case depends on the node's separate test for a
  // missing frame.
  emptySlot.Configure(Geometry(0, true));
  MakeEmpty(emptySlot.In());
  EXPECT_THROW(emptySlot.Process(), FlowProcessError);

  NodeUnderTest integers("frameConfigurator");
  integers.Configure(Geometry(2, true));
  // Four values are enough for two bins, so only the element type is wrong. The error comes from
  // the typed lookup and not from the node's own check.
  WriteArray<int32_t>(integers.In(), 1, 1, kRadarJ5, kBasebandFloat, {2, 2}, {1, 2, 3, 4});
  try {
    integers.Process();
    FAIL() << "expected the data type error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Semantic has bad datatype.");
  }
}

}  // namespace
