// The simple presence node on single frames: its M-of-N switch, the record
// it writes, its parameters, its debug signal and the frames it refuses.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Core/Errors.h"
#include "Nodes/AppNodes/AppLogicSimpleNode.h"
#include "SimpleNodeFrames.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// Feeds one node at a time with hand-built frames and reads the result back from its output slot.
// Parameters go in through Configure and take effect with BuildUp, after which each Process call
// handles the frame last written to the input slot. The node remembers earlier detections, so the
// order of frames within a test decides the expected states. Fresh nodes separate the cases.
constexpr uint32_t kNodeId = 77;

// The first value of each pair governs entering and the second leaving: {3, 4} with {5, 6} means 3
// detections in 5 frames to enter and 4 misses in 6 to leave.
TestParameterSet MofN(std::vector<int32_t> m, std::vector<int32_t> n) {
  return OwnSection({{Fnv1a("M"), Int32Value(std::move(m))}, {Fnv1a("N"), Int32Value(std::move(n))}});
}

// Runs the node over frames with ('1') or without ('0') a row; the presence
// element after each frame.
std::string Presence(NodeUnderTest& node, const std::string& frames) {
  std::string states;
  // Counting restarts with each call, while the node keeps its detection history.
  uint32_t counter = 0;
  for (const char frame : frames) {
    WriteClusterFrame(node.In(), ++counter, frame == '1' ? ClusterRow(2.5f, 40.0f) : std::vector<float>{});
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
    // Element 0 of the record is 0 or 1, so adding it to '0' gives one character per frame, to
    // compare with the input string position by position.
    states += static_cast<char>('0' + HumanPresence(Bytes(node.Out()))[0]);
  }
  return states;
}

TEST(AppLogicSimpleNodeTest, MofNSwitch) {
  struct Case {
    std::vector<int32_t> m;
    std::vector<int32_t> n;
    std::string frames;
    std::string presence;
  };
  // In the first case the fourth frame brings the third detection, so presence starts there. At
  // the eighth frame the last six are 1,1,0,0,1,0 with only 3 misses; at the ninth they are
  // 1,0,0,1,0,0 with 4, and presence ends.
  const Case cases[] = {
      // Three of five to enter, four of six to leave.
      {{3, 4}, {5, 6}, "101100100", "000111110"},
      {{3, 4}, {5, 6}, "1110000", "0011110"},
      // No M: any change switches at once.
      {{0, 0}, {5, 6}, "1010", "1010"},
      // A window beyond the 16 answers held counts nothing: only M = 0 leaves.
      {{1, 0}, {17, 0}, "1111", "0000"},
      {{0, 1}, {17, 17}, "1000", "1111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    // A new node per case starts with no history, so detections from one case cannot count in the
    // next.
    NodeUnderTest node("AppLogicSimpleNode", 1, kNodeId);
    node.Configure(MofN(c.m, c.n));
    node.node->BuildUp();
    EXPECT_EQ(Presence(node, c.frames), c.presence);
  }
}

TEST(AppLogicSimpleNodeTest, RecordCarriesTheFirstRowWhilePresentAndCopiesTheFrame) {
  NodeUnderTest node("AppLogicSimpleNode", 1, kNodeId);
  // Entering needs no detections and leaving needs 2 misses in 2 frames. One empty frame therefore
  // keeps the record and a second one in a row clears it.
  node.Configure(MofN({0, 2}, {1, 2}));
  node.node->BuildUp();
  struct Frame {
    std::vector<float> rows;
    std::vector<int32_t> record;
  };
  // 2.345 m gives 234.5 and is cut to 234; the strength 1234.9 is cut to 1234. The second row must
  // leave no trace in the record.
  std::vector<float> twoRows = ClusterRow(2.345f, 1234.9f);
  const std::vector<float> second = ClusterRow(5.0f, 9.0f);
  twoRows.insert(twoRows.end(), second.begin(), second.end());
  // The last frame checks saturation: 3e7 m would be 3e9 cm, above the int32 maximum of
  // 2147483647, and -1e30 is far below the minimum. Casting such floats directly is undefined in
  // C++, as is casting NaN, so the limits have to be applied before the cast.
  const Frame frames[] = {
      {twoRows, {1, 234, 0, 1234, 0}},                    // first row, truncated
      {{}, {1, 234, 0, 1234, 0}},                         // no rows, still present: kept
      {ClusterRow(-1.239f, -7.9f), {1, -123, 0, -7, 0}},  // truncated toward zero
      {{}, {1, -123, 0, -7, 0}},
      {{}, {0, 0, 0, 0, 0}},                              // absent: cleared
      {ClusterRow(1.0f, std::numeric_limits<float>::quiet_NaN()), {1, 100, 0, 0, 0}},  // NaN gives 0
      {ClusterRow(3e7f, -1e30f), {1, std::numeric_limits<int32_t>::max(), 0, std::numeric_limits<int32_t>::min(), 0}},
  };
  uint32_t counter = 40;
  for (const Frame& frame : frames) {
    ++counter;
    WriteSignalFrame(node.In(), [&](flatbuffers::FlatBufferBuilder& fbb) {
      const frameConfig geometry{true, 16, 0.5f, 0.25f, 2};
      // The state changes are built as an argument, so they are complete before the enclosing
      // frame is started; FlatBuffers does not allow nested tables to be built inside one another.
      // Ten floats make a row: twoRows gives shape {2, 10} and an empty frame {0, 10}.
      return BuildSignalFrameMultiArray(
          fbb, counter, 5000u + counter, createStateChanges(fbb, geometry), SIGNAL_SEMANTIC_CLUSTER,
          ArrayEntry<float>{ARRAY_SEMANTIC_CLUSTER_PD1, {frame.rows.size() / 10, 10}, frame.rows});
    });
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    const auto out = Bytes(node.Out());
    EXPECT_EQ(HumanPresence(out), frame.record) << "frame " << counter;
    const auto* written = ReadSignalFrame(out);
    EXPECT_EQ(written->counter(), counter);
    EXPECT_EQ(written->timestamp(), 5000u + counter);
    // The geometry is sent with each frame here and must come out with each one, including frames
    // without rows.
    const frameConfig copied = ReadFrameConfig(GetStateChanges(written));
    EXPECT_TRUE(copied.valid);
    EXPECT_EQ(copied.numberOfBins, 16);
    EXPECT_FLOAT_EQ(copied.binLength, 0.25f);
    EXPECT_EQ(ReadValues<uint32_t>(node.Out(), SIGNAL_SEMANTIC_HUMAN_PRESENCE, ARRAY_SEMANTIC_NODE_NAME),
              std::vector<uint32_t>{kNodeId});
    EXPECT_EQ(written->signals()->size(), 1u);  // no debug signal
  }
}

TEST(AppLogicSimpleNodeTest, ParametersComeAsAPairOfTwoValuesEach) {
  LogCapture log;
  NodeUnderTest node("AppLogicSimpleNode", 1, kNodeId);
  // This is the only accepted pair. With it a single detection switches presence on, which makes
  // any later overwrite visible.
  node.Configure(MofN({0, 0}, {5, 6}));
  node.Configure(MofN({3, 4, 5}, {5, 6, 7}));        // three values: ignored
  node.Configure(OwnSection({{Fnv1a("M"), Int32Value({3, 4})}}));  // M alone: ignored
  node.Configure(OwnSection({{Fnv1a("M"), FloatValue({3, 4})}, {Fnv1a("N"), Int32Value({5, 6})}}));  // mistyped
  // The comparison covers the whole list: only the mistyped set warns, while the wrong length and
  // the lone M pass without a warning.
  EXPECT_EQ(log.At(LogLevel::Warning), std::vector<std::string>{"Parameter type mismatch: 3 2"});
  node.node->BuildUp();
  // Under {3, 4} of {5, 6} one detection would give "0", so "1" shows that none of the later sets
  // took hold.
  EXPECT_EQ(Presence(node, "1"), "1");  // still M = {0, 0}

  NodeUnderTest invalid("AppLogicSimpleNode", 1, kNodeId);
  // Each set breaks one half only: 6 > 5 for entering, then 7 > 6 for leaving. Configure accepts
  // both; the check comes in BuildUp.
  for (const auto& [m, n] : {std::pair<std::vector<int32_t>, std::vector<int32_t>>{{6, 4}, {5, 6}},
                             {{3, 7}, {5, 6}}}) {
    invalid.Configure(MofN(m, n));
    try {
      invalid.node->BuildUp();
      ADD_FAILURE() << "M > N accepted";
    } catch (const FlowProcessError& error) {
      EXPECT_STREQ(error.what(), "Invalid configuration of AppLogicSimpleNode: M > N");
    }
  }
}

TEST(AppLogicSimpleNodeTest, DebugSignalCarriesTheRowAndThePowerOfEitherShape) {
  for (const std::vector<uint16_t>& powerShape : {std::vector<uint16_t>{1, 8}, std::vector<uint16_t>{8}}) {
    SCOPED_TRACE(powerShape.size());
    NodeUnderTest node("AppLogicSimpleNode", 1, kNodeId);
    // One frame decides in either direction, so the frame with a row is present and the empty one
    // after it is absent.
    TestParameterSet parameters = MofN({0, 1}, {1, 1});
    parameters.Set(kNodeSection, Fnv1a("EnableDebug"), BoolValue({1}));
    node.Configure(parameters);
    node.node->BuildUp();
    WriteClusterFrame(node.In(), 1, ClusterRow(2.5f, 40.0f), &powerShape);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(ReadValues<float>(node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1),
              (std::vector<float>{0, 2.5f, 0, 0, 0, 0, 0, 40.0f, 0, 0}));
    // The output shape is {1, 8} even when the input power came as {8}, so a reader of the debug
    // signal meets one layout.
    EXPECT_EQ(ReadShape(node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_POWER_PER_BIN),
              (std::vector<uint16_t>{1, 8}));
    EXPECT_EQ(ReadValues<float>(node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_POWER_PER_BIN),
              std::vector<float>(8, 3.0f));
    EXPECT_EQ(HumanPresence(Bytes(node.Out())), (std::vector<int32_t>{1, 250, 0, 40, 0}));
    // Absent: the debug row is empty.
    WriteClusterFrame(node.In(), 2, {}, &powerShape);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    // The empty row has the one-dimensional shape {0}, not {0, 10}.
    EXPECT_EQ(ReadShape(node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1), std::vector<uint16_t>{0});
  }
}

}  // namespace
