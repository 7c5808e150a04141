/*
 * Checks the averaging, the announcement of the geometry, the counters and the refusal of bad
 * settings or frames, first on a single node and finally in a small flow with a source and a
 * configurator. Frame i holds i times a fixed pattern, so an averaged output equals the pattern
 * times the weighted mean of the frame numbers, and one factor describes the expected result.
 * FeedFrames gives the geometry with its first frame only, which makes that frame position 0 of
 * the first group. Tests that call Feed directly choose for themselves when the geometry arrives.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kCategory = 0x1b00dd87;
constexpr uint32_t kFast = 0x21f989b2;
constexpr uint32_t kSlow = 0xe9f6f7e1;
constexpr uint32_t kUseOutputCounter = 0x9eebfea2;
constexpr uint32_t kFactor = 0xf3561825;
constexpr uint32_t kWindowType = 0x11e9e935;
constexpr uint32_t kFramesToDecimate = 0xd912db3e;
constexpr uint32_t kTaperPercent = 0xc956bcc8;

// Two bins match the four values per frame that Feed writes, two for each row.
const frameConfig kGeometry{true, 2, 0.5f, 0.1f, 1};

// The defaults average whole groups of four with equal weights, so a test names only what it
// changes.
struct Settings {
  int32_t factor = 4;
  int32_t frames = 4;
  int32_t window = 0;
  bool useOutputCounter = false;
  float taperPercent = 0.0f;
};

TestParameterSet Decimation(const Settings& s, uint32_t section = kNodeSection, uint32_t category = kFast) {
  TestParameterSet set;
  // The category has to be in the same section as the settings; a section of an unknown category
  // is ignored.
  set.Set(section, kCategory, UInt32Value({category}))
      .Set(section, kFactor, Int32Value({s.factor}))
      .Set(section, kFramesToDecimate, Int32Value({s.frames}))
      .Set(section, kWindowType, Int32Value({s.window}))
      .Set(section, kUseOutputCounter, BoolValue({s.useOutputCounter}))
      .Set(section, kTaperPercent, FloatValue({s.taperPercent}));
  return set;
}

// Frame i holds i times (1, 10, 100, 1000) over two bins.
ProcessResult Feed(NodeUnderTest& node, uint32_t counter, float i, bool withGeometry = false) {
  // The four values differ by factors of ten, so a mix-up of bins or rows shows in the result.
  WriteBaseband(node.In(), counter, 5000 + counter, {i, 10 * i, 100 * i, 1000 * i},
                withGeometry ? &kGeometry : nullptr);
  return node.Process();
}

std::vector<float> Times(float factor) { return {factor, 10 * factor, 100 * factor, 1000 * factor}; }

// Feeds frames 0 to count - 1 (the first with the geometry) and collects the outputs.
struct Output {
  int frame;
  uint32_t counter;
  bool announcesGeometry;
  std::vector<float> values;
};
std::vector<Output> FeedFrames(NodeUnderTest& node, int count, uint32_t firstCounter = 100) {
  std::vector<Output> outputs;
  for (int i = 0; i < count; ++i) {
    const auto result = Feed(node, firstCounter + i, static_cast<float>(i), i == 0);
    if (result == ProcessResult::Continue) {
      const auto* frame = ReadSignalFrame(node.Out());
      // The values are copied out at once, because the node writes its next output into the same
      // slot.
      outputs.push_back({i, frame->counter(), GetStateChanges(frame) != nullptr, Baseband(node.Out())});
    } else {
      // Anything but an output must be a plain Break, so other results cannot slip by unnoticed.
      EXPECT_EQ(result, ProcessResult::Break) << "frame " << i;
    }
  }
  return outputs;
}

void ExpectValues(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // The tolerance grows with the expected value: 1.001 at 1000 but only 0.002 at 1, as float
    // rounding grows in the same way.
    EXPECT_NEAR(actual[i], expected[i], 1e-3f * (1.0f + expected[i])) << i;
  }
}

TEST(FrameRateDecimatorTest, AveragesEachGroupIntoOneFrame) {
  NodeUnderTest node("FrameRateDecimator");
  node.Configure(Decimation({4, 4}));
  const auto outputs = FeedFrames(node, 8);
  ASSERT_EQ(outputs.size(), 2u);
  // Frame 3 completes the first group, so the output appears with it and takes its counter, 100 +
  // 3.
  EXPECT_EQ(outputs[0].frame, 3);
  EXPECT_EQ(outputs[0].counter, 103u);
  // The mean of frames 0 to 3 is 1.5.
  ExpectValues(outputs[0].values, Times(1.5f));
  EXPECT_EQ(outputs[1].frame, 7);
  EXPECT_EQ(outputs[1].counter, 107u);
  // The mean of 4 to 7 is 5.5. A larger value here would mean that the sums of the first group
  // were not cleared.
  ExpectValues(outputs[1].values, Times(5.5f));
  EXPECT_EQ(ReadShape(node.Out(), kRadarJ5, kBasebandFloat), (std::vector<uint16_t>{2, 2}));
}

TEST(FrameRateDecimatorTest, OnlyTheFirstFramesOfAGroupAreAveraged) {
  NodeUnderTest node("FrameRateDecimator");
  node.Configure(Decimation({4, 2}));
  const auto outputs = FeedFrames(node, 8);
  ASSERT_EQ(outputs.size(), 2u);
  // Only frames 0 and 1 carry weight, 0.5 each, which gives 0.5; frames 2 and 3 just fill the
  // group. The second group averages 4 and 5.
  ExpectValues(outputs[0].values, Times(0.5f));
  ExpectValues(outputs[1].values, Times(4.5f));
}

TEST(FrameRateDecimatorTest, GeometryIsTakenFromTheFirstFrameWithStateChangesAndAnnouncedOnce) {
  NodeUnderTest node("FrameRateDecimator");
  // Groups of two with only the first frame averaged, so each output should equal the first frame
  // of its pair.
  node.Configure(Decimation({2, 1, 0, true}));
  // Without state changes nothing is kept.
  EXPECT_EQ(Feed(node, 7, 50.0f), ProcessResult::Break);
  // Had the frames without geometry been counted, this second one would complete a group and
  // produce an output.
  EXPECT_EQ(Feed(node, 8, 60.0f), ProcessResult::Break);

  // The frame with the geometry is position 0 of the first group.
  EXPECT_EQ(Feed(node, 20, 1.0f, true), ProcessResult::Break);
  ASSERT_EQ(Feed(node, 21, 2.0f), ProcessResult::Continue);
  const auto* first = ReadSignalFrame(node.Out());
  EXPECT_EQ(first->counter(), 21u);  // own counter: initialising frame + 1
  const frameConfig announced = ReadFrameConfig(GetStateChanges(first));
  EXPECT_TRUE(announced.valid);
  EXPECT_EQ(announced.numberOfBins, 2);
  EXPECT_FLOAT_EQ(announced.rangeOffset, 0.5f);
  EXPECT_FLOAT_EQ(announced.binLength, 0.1f);
  // The values 50 and 60 sent earlier must not appear in the sum, and neither does frame 2, which
  // lies beyond the window.
  ExpectValues(Baseband(node.Out()), Times(1.0f));

  // Another geometry does not restart the node. Its own counter goes on to 22 rather than
  // following the input to 91, and nothing is announced again.
  EXPECT_EQ(Feed(node, 90, 3.0f, true), ProcessResult::Break);
  ASSERT_EQ(Feed(node, 91, 4.0f), ProcessResult::Continue);
  const auto* second = ReadSignalFrame(node.Out());
  EXPECT_EQ(second->counter(), 22u);
  EXPECT_EQ(GetStateChanges(second), nullptr);
  ExpectValues(Baseband(node.Out()), Times(3.0f));
}

TEST(FrameRateDecimatorTest, InputCountersAreUsedUnlessTheOwnCounterIsAsked) {
  NodeUnderTest node("FrameRateDecimator");
  node.Configure(Decimation({3, 1}));
  const auto outputs = FeedFrames(node, 6, 40);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_TRUE(outputs[0].announcesGeometry);
  EXPECT_FALSE(outputs[1].announcesGeometry);
  // The counter is that of the last frame in the group: the input starts at 40, so groups of three
  // end at 42 and 45.
  EXPECT_EQ(outputs[0].counter, 42u);
  EXPECT_EQ(outputs[1].counter, 45u);
}

struct ConfigurationCase {
  std::string name;
  Settings settings;
  std::string error;
};

TEST(FrameRateDecimatorTest, InvalidWindowsAreRefusedOnceAndTheNodeStaysSilent) {
  // Each case passes the checks that come before the one it aims at. For example, a factor of 300
  // lets 266 frames through the group check so that the window limit of 265 is what refuses them.
  const ConfigurationCase cases[] = {
      {"more frames than the group", {4, 5}, "cant have numframestodecimate > fpsdecim in FrameRateDecimator"},
      {"no frames", {4, 0}, "FramesToDecimate == 0, makes no sense"},
      {"negative frames", {4, -1}, "cant have numframestodecimate > fpsdecim in FrameRateDecimator"},
      {"window too long", {300, 266}, "FramesToDecimate > MaxFrameRateWindowSize "},
      {"unknown window", {4, 4, 1}, "unknown windowtype for FrameRateDecimator"},
      {"taper beyond the half", {4, 4, 2, false, 150.0f},
       "TaperPercent must lie between 0 and 100 in FrameRateDecimator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("FrameRateDecimator");
    node.Configure(Decimation(c.settings));
    try {
      Feed(node, 1, 1.0f, true);
      // Leaves the test at once, since the silence checked below means nothing if the settings
      // were accepted.
      FAIL() << "accepted";
    } catch (const FlowConfigurationError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
    // Six frames are more than the group of four used in most cases, and each carries the geometry
    // again. The node must neither retry, which would throw, nor send anything.
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(Feed(node, 2 + i, 1.0f, true), ProcessResult::Break);
    }
  }
}

TEST(FrameRateDecimatorTest, LaterParameterChangesCannotBreakTheWindow) {
  NodeUnderTest node("FrameRateDecimator");
  node.Configure(Decimation({4, 2}));
  // This frame fixes the window at two weights of 0.5.
  EXPECT_EQ(Feed(node, 0, 1.0f, true), ProcessResult::Break);
  // A longer average than the window only counts the extra frames.
  node.Configure(Decimation({4, 4}));
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(Feed(node, i, 1.0f), ProcessResult::Break);
  }
  ASSERT_EQ(Feed(node, 3, 1.0f), ProcessResult::Continue);
  // Two frames of 1.0 at weight 0.5 give 1.0. Positions 2 and 3 have no weight in the window,
  // although the new setting asks for four frames.
  ExpectValues(Baseband(node.Out()), Times(1.0f));

  node.Configure(Decimation({0, 2}));
  // The factor is checked on every frame after initialisation, before it is used as a divisor.
  EXPECT_THROW(Feed(node, 4, 1.0f), FlowConfigurationError);
}

TEST(FrameRateDecimatorTest, RefusesFramesWithoutUsableBaseband) {
  const std::string expected =
      "FrameRateDecimator expected signal SIGNAL_SEMANTIC_RADAR_FRAME / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h";
  NodeUnderTest node("FrameRateDecimator");
  node.Configure(Decimation({2, 2}));
  // The full message is compared, because the node also throws FlowProcessError for a frame that
  // is too wide, with another text.
  const auto expectRefused = [&](const char* what) {
    try {
      node.Process();
      ADD_FAILURE() << what << " accepted";
    } catch (const FlowProcessError& error) {
      EXPECT_EQ(error.what(), expected) << what;
    }
  };
  WriteArray<float>(node.In(), 1, 1, kRadarJ5, 0x1234, {2, 2}, {1, 2, 3, 4});
  expectRefused("other array");
  // Zero bins and zero values agree with each other, but a frame without values is still refused.
  WriteArray<float>(node.In(), 1, 1, kRadarJ5, kBasebandFloat, {2, 0}, {});
  expectRefused("no values");
  WriteArray<float>(node.In(), 1, 1, kRadarJ5, kBasebandFloat, {4}, {1, 2, 3, 4});
  expectRefused("one dimension");
  // Three bins in two rows need 6 values, and only 4 are present.
  WriteUncheckedArray(node.In(), kRadarJ5, kBasebandFloat, {2, 3}, {1, 2, 3, 4});
  expectRefused("fewer values than the shape");
  MakeEmpty(node.In());
  expectRefused("empty slot");
  WriteArray<int32_t>(node.In(), 1, 1, kRadarJ5, kBasebandFloat, {2, 2}, {1, 2, 3, 4});
  // The semantics are right but the elements are integers. This error comes from reading the array
  // as float, so only the broader exception type is expected.
  EXPECT_THROW(node.Process(), std::runtime_error);

  // A frame wider than the announced geometry would overrun the sums.
  EXPECT_EQ(Feed(node, 1, 1.0f, true), ProcessResult::Break);
  // Six values make three bins, while the sums have room for the two announced ones. The frame is
  // at position 1 of a window of two, so it would be added.
  WriteBaseband(node.In(), 2, 2, std::vector<float>(6, 1.0f));
  EXPECT_THROW(node.Process(), FlowProcessError);
}

TEST(FrameRateDecimatorTest, ReadsOnlySectionsOfTheFirstKnownCategory) {
  NodeUnderTest node("FrameRateDecimator");
  const ParameterSection list[] = {{0, 1}, {0, 2}, {0, 3}};
  // Sections of an unknown category, of the fast one and of the slow one.
  TestParameterSet all;
  // Each section has its own factor, so the rhythm of the outputs tells which one was read: 2 from
  // the unknown category, 3 from the fast one, 5 from the slow one.
  for (const auto& [section, category, factor] :
       {std::tuple<uint32_t, uint32_t, int32_t>{1, 12345, 2}, {2, kFast, 3}, {3, kSlow, 5}}) {
    all.Set(section, kCategory, UInt32Value({category}))
        .Set(section, kFactor, Int32Value({factor}))
        .Set(section, kFramesToDecimate, Int32Value({1}));
  }
  node.node->SetParameters(FlowContext{}, all.Finish(), list);
  // A node message is read through the list given first; the slow section stays ignored.
  node.Message(TestParameterSet().Set(3, kCategory, UInt32Value({kSlow})).Set(3, kFactor, Int32Value({7})).Finish());
  const auto outputs = FeedFrames(node, 6);
  // A factor of 3 gives outputs at frames 2 and 5. A factor of 5 would give one output in six
  // frames, and the 7 from the message none.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].frame, 2);
  EXPECT_EQ(outputs[1].frame, 5);
}

}  // namespace

namespace {

// A source without geometry, the configurator announcing it, the decimator
// averaging pairs: the geometry travels in the state changes.
TEST(FrameRateDecimatorFlowTest, GeometryFromTheConfiguratorReachesTheDecimator) {
  constexpr uint32_t kApply = 0xf64301fc;
  constexpr uint32_t kRangeBins = 0x0cf899b4;
  constexpr uint32_t kRangeOffset = 0xc861a815;
  constexpr uint32_t kBinLength = 0x8a68a35a;
  constexpr uint32_t kDecimatorId = 3;

  std::vector<std::optional<ScriptedSource::Frame>> script;
  for (uint32_t i = 0; i < 6; ++i) {
    const float v = static_cast<float>(i);
    script.push_back(ScriptedSource::Frame{i, 100u + i, {v, 10 * v, 100 * v, 1000 * v}, std::nullopt});
  }
  InMemoryFlow flow(4);
  flow.AddOwn<ScriptedSource>({0}, 1, NodeFlagRoot, 1, script);
  FlowNode& configurator = flow.Add("frameConfigurator", 2, {1}, 2);
  FlowNode& decimator = flow.Add("FrameRateDecimator", kDecimatorId, {2}, 3, NodeFlagTap);
  flow.Partition(0, 3);
  // The configurator supplies the two bins that match the four values of each scripted frame;
  // without its announcement the decimator would drop everything.
  InMemoryFlow::Configure(configurator, OwnSection({{kApply, BoolValue({1})},
                                                    {kRangeBins, Int32Value({2})},
                                                    {kRangeOffset, FloatValue({0.5f})},
                                                    {kBinLength, FloatValue({0.1f})}}));
  InMemoryFlow::Configure(decimator, Decimation({2, 2}));
  flow.Start();
  for (int cycle = 0; cycle < 6; ++cycle) {
    flow.Cycle();
  }
  // Six frames in pairs give three outputs, each with the counter of the second frame of its pair.
  EXPECT_EQ(flow.TappedCounters(kDecimatorId), (std::vector<uint64_t>{1, 3, 5}));
  const auto& outputs = flow.tapped[kDecimatorId];
  ASSERT_EQ(outputs.size(), 3u);
  // Offset and bin count must be those set on the configurator, as the source announces none.
  const frameConfig announced = ReadFrameConfig(GetStateChanges(ReadSignalFrame(outputs[0])));
  EXPECT_EQ(announced.numberOfBins, 2);
  EXPECT_FLOAT_EQ(announced.rangeOffset, 0.5f);
  // The announcement belongs to the first output alone.
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(outputs[1])), nullptr);
  // The means of the pairs 0 and 1, 2 and 3, 4 and 5.
  const float expectedMeans[] = {0.5f, 2.5f, 4.5f};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto [shape, data] = GetSignalHelper<float>(ReadSignalFrame(outputs[i]), kRadarJ5, kBasebandFloat);
    ExpectValues({data->begin(), data->end()}, Times(expectedMeans[i]));
  }
}

}  // namespace
