/*
 * Feeds hand-made frames to the node and compares the forwarded values and the log lines with the
 * expected repairs. The Imputation fixture configures the node and then calls BuildUp, the order
 * that the settings check depends on, and its Feed method also confirms that input and output
 * slots agree after each call. Since the node remembers its last good frame and its frame count,
 * the sequence of Feed calls within a test is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kEnable = 0x8614a9ee;
constexpr uint32_t kLogRepairs = 0x3e81bc1e;
constexpr uint32_t kStartAt = 0xb3caf542;
constexpr uint32_t kGarbageThreshold = 0x51a4ad8f;
constexpr uint32_t kZeroThreshold = 0x2c98fd26;

// The garbage threshold of 1000 lies above the values of the low-numbered frames, so the overflow
// repair stays out of tests about tearing unless a frame starts higher. The zero threshold is tiny
// but positive, because a value of exactly 0 must fall below it.
TestParameterSet Enabled(int32_t startAt, float garbage = 1000.0f, bool logRepairs = true) {
  return OwnSection({{kEnable, BoolValue({1})},
                     {kLogRepairs, BoolValue({logRepairs})},
                     {kStartAt, Int32Value({startAt})},
                     {kGarbageThreshold, FloatValue({garbage})},
                     {kZeroThreshold, FloatValue({1e-6f})}});
}

// A [2, 100] frame of the values first, first + 1, ...; torn: its last Q value is 0.
std::vector<float> Frame(float first, bool torn = false) {
  std::vector<float> values(200);
  std::iota(values.begin(), values.end(), first);
  if (torn) {
    // Index 199 ends the second row. The first row, ending at index 99, stays intact, so one bad
    // row has to be enough to call the frame torn.
    values[199] = 0.0f;
  }
  return values;
}

struct Imputation {
  explicit Imputation(const TestParameterSet& parameters) {
    node.Configure(parameters);
    // The settings are checked here, so an incomplete parameter set throws while the fixture is
    // being built.
    node.node->BuildUp();
  }
  // Returns the forwarded values, after checking that the input slot holds the same.
  std::vector<float> Feed(uint32_t counter, const std::vector<float>& values) {
    WriteBaseband(node.In(), counter, 9000 + counter, values);
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(Bytes(node.Out()), Bytes(node.In())) << "repairs are made in the input slot";
    return Baseband(node.Out());
  }
  NodeUnderTest node{"FrameImputation"};
};

TEST(FrameImputationTest, DisabledNodeForwardsUntouched) {
  LogCapture log;
  NodeUnderTest node("FrameImputation");
  // No settings were given, yet BuildUp must not throw: the unset values matter only to an enabled
  // node.
  node.node->BuildUp();
  // A good frame, a torn one and one with a first value of 5000 all have to come through
  // unchanged.
  for (const auto& values : {Frame(1), Frame(1, true), std::vector<float>{5000, 3, 7, 8}}) {
    WriteBaseband(node.In(), 1, 2, values);
    const auto input = Bytes(node.In());
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(Bytes(node.Out()), input);
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST(FrameImputationTest, TornFramesAreReplacedByTheLastGoodFrame) {
  Imputation imputation(Enabled(1));
  EXPECT_EQ(imputation.Feed(1, Frame(1)), Frame(1));
  // One frame has been seen by now, which meets the start number 1, so the stored frame replaces
  // this one.
  EXPECT_EQ(imputation.Feed(2, Frame(500, true)), Frame(1));
  // The repaired frame did not become the good one.
  EXPECT_EQ(imputation.Feed(3, Frame(700, true)), Frame(1));
  EXPECT_EQ(imputation.Feed(4, Frame(900)), Frame(900));
  // The first value, 1100, is above the threshold of 1000, so the overflow repair acts too, but
  // the replacement then overwrites all 200 values.
  EXPECT_EQ(imputation.Feed(5, Frame(1100, true)), Frame(900));
}

TEST(FrameImputationTest, TornFramesBeforeTheStartCountAsGood) {
  Imputation imputation(Enabled(2));
  EXPECT_EQ(imputation.Feed(1, Frame(1)), Frame(1));
  // Only one frame was seen before this one and the start number is 2, so it passes as it is and
  // becomes the stored frame. The next torn frame is judged with a count of 2 and is replaced by
  // it.
  EXPECT_EQ(imputation.Feed(2, Frame(300, true)), Frame(300, true));
  EXPECT_EQ(imputation.Feed(3, Frame(600, true)), Frame(300, true));
}

TEST(FrameImputationTest, TornFirstFrameCannotBeRepaired) {
  LogCapture log;
  // With start number 0 the first frame is already subject to replacement, but nothing is stored
  // yet.
  Imputation imputation(Enabled(0));
  EXPECT_EQ(imputation.Feed(17, Frame(1, true)), Frame(1, true));
  // The first torn frame was not stored as good, so the second finds no replacement either and
  // gets its own warning.
  EXPECT_EQ(imputation.Feed(18, Frame(5, true)), Frame(5, true));
  EXPECT_EQ(log.At(LogLevel::Warning),
            (std::vector<std::string>{"Frame imputations enabled.", "  17, 9017: Could NOT repair frame",
                                      "  18, 9018: Could NOT repair frame"}));
}

TEST(FrameImputationTest, OverflowInTheFirstCellTakesTheFollowingValues) {
  struct Case {
    std::vector<float> input;
    std::vector<float> expected;
  };
  // Either leading value can trigger the repair, and both are then replaced. The other rows mark
  // its limits: a negative value, a value equal to the threshold and a NaN are left alone.
  const Case cases[] = {
      {{5000, 3, 7, 8}, {7, 8, 7, 8}},
      {{3, 5000, 7, 8}, {7, 8, 7, 8}},
      {{-5000, 3, 7, 8}, {-5000, 3, 7, 8}},
      {{1000, 3, 7, 8}, {1000, 3, 7, 8}},
      {{NAN, 3, 7, 8}, {NAN, 3, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    Imputation imputation(Enabled(0));
    const auto output = imputation.Feed(1, c.input);
    ASSERT_EQ(output.size(), c.expected.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
      // NaN is unequal to itself, so a plain comparison would fail the last case even when the
      // value is untouched.
      EXPECT_TRUE(output[i] == c.expected[i] || (std::isnan(output[i]) && std::isnan(c.expected[i]))) << i;
    }
  }
}

TEST(FrameImputationTest, RepairsAreLoggedWhenAsked) {
  for (const bool logRepairs : {true, false}) {
    SCOPED_TRACE(logRepairs);
    LogCapture log;
    Imputation imputation(Enabled(0, 1000.0f, logRepairs));
    imputation.Feed(1, Frame(1));
    // This frame starts at 2000 and ends in 0, so it needs both repairs. The messages appear in
    // the order the steps run.
    imputation.Feed(2, Frame(2000, true));
    // The tearing message is written even when repair logging is off; the two repair messages
    // follow the setting.
    std::vector<std::string> expected = {"  2, 9002: Tearing"};
    if (logRepairs) {
      expected.insert(expected.end(), {"  2, 9002: Repaired overflow", "  2, 9002: Repaired frame"});
    }
    EXPECT_EQ(log.At(LogLevel::Info), expected);
  }
}

TEST(FrameImputationTest, EnabledNodeNeedsAllThreeSettings) {
  struct Case {
    uint32_t missing;
    const char* text;
  };
  const Case cases[] = {
      {kStartAt, "FrameImputation: StartAtUpdateNumber not set"},
      {kGarbageThreshold, "FrameImputation: GarbageThreshold not set"},
      {kZeroThreshold, "FrameImputation: ZeroDataThreshold not set"},
  };
  for (const auto& c : cases) {
    NodeUnderTest node("FrameImputation");
    TestParameterSet parameters = OwnSection({{kEnable, BoolValue({1})}});
    for (const uint32_t key : {kStartAt, kGarbageThreshold, kZeroThreshold}) {
      if (key != c.missing) {
        // The values given differ from the unset markers -1 and -1.0, so only the missing key can
        // make BuildUp throw.
        parameters.Set(kNodeSection, key, key == kStartAt ? Int32Value({0}) : FloatValue({1.0f}));
      }
    }
    node.Configure(parameters);
    try {
      node.node->BuildUp();
      ADD_FAILURE() << c.text;
    } catch (const FlowConfigurationError& error) {
      EXPECT_STREQ(error.what(), c.text);
    }
  }
}

TEST(FrameImputationTest, EnabledNodeRefusesFramesItCannotRead) {
  Imputation imputation(Enabled(0));
  NodeUnderTest& node = imputation.node;
  // The array semantic does not match, so no data is found.
  WriteArray<float>(node.In(), 1, 1, kRadarJ5, 0x1234, {2, 2}, {1, 2, 3, 4});
  EXPECT_THROW(node.Process(), FlowProcessError);
  // One dimension gives no column count.
  WriteArray<float>(node.In(), 1, 1, kRadarJ5, kBasebandFloat, {4}, {1, 2, 3, 4});
  EXPECT_THROW(node.Process(), FlowProcessError);
  // The shape asks for 2 times 3 values but only 4 are there, so working by the shape would read
  // past the end.
  WriteUncheckedArray(node.In(), kRadarJ5, kBasebandFloat, {2, 3}, {1, 2, 3, 4});
  EXPECT_THROW(node.Process(), FlowProcessError);
  MakeEmpty(node.In());
  EXPECT_THROW(node.Process(), FlowProcessError);
  // A frame of one column: the first-cell repair has no following value to take.
  EXPECT_EQ(imputation.Feed(1, {5000, 2}), (std::vector<float>{5000, 2}));
}

}  // namespace
