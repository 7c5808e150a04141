// The combiner node on hand-made presence3 frames: selection by mode,
// confidence, reports kept per source and the transient-blockout exchange.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Core/Errors.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/AppNodes/AppLogicCombinerNode.h"
#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/DSP/DetectionSemantics.h"
#include "Nodes/tests/NodeTestSupport.h"
#include "SnappyParameters.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The number of ids may differ from the number of rows, which the persistence test uses to send an
// id that has no row.
struct Presence3 {
  std::vector<uint32_t> ids;
  std::vector<float> rows;  // five values per row
  std::vector<float> confidence;
  double time = 1.5;
};

// A row of source `id`: counter 7, direction 1, distance, state, quality 5.
std::vector<float> Row(float state, float distance = 2.0f) { return {7.0f, 1.0f, distance, state, 5.0f}; }

void Write(SignalFrame& slot, const Presence3& p, uint32_t counter = 40) {
  const double times[] = {p.time};
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    SignalList signals;
    // The row count comes from the values, not from the ids: ten floats make two rows whatever the
    // id list holds.
    const uint16_t rows = static_cast<uint16_t>(p.rows.size() / kPresenceRowLength);
    // An empty confidence list leaves the array out of the frame altogether, so the cases without
    // confidence test a missing array and not an empty one.
    if (p.confidence.empty()) {
      AppendSignal(signals, fbb, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE, {1}, times,
                   ARRAY_SEMANTIC_PRESENCESINGLE, {rows, kPresenceRowLength}, p.rows, ARRAY_SEMANTIC_PRESENCE_SOURCE_ID,
                   {p.ids.size()}, p.ids);
    } else {
      AppendSignal(signals, fbb, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE, {1}, times,
                   ARRAY_SEMANTIC_PRESENCESINGLE, {rows, kPresenceRowLength}, p.rows, ARRAY_SEMANTIC_PRESENCE_SOURCE_ID,
                   {p.ids.size()}, p.ids, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE, {p.confidence.size()}, p.confidence);
    }
    return BuildSignalFrameFromSignals(fbb, counter, 900, 0, signals);
  });
}

std::vector<float> Concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// A configured and built-up combiner node with the debug flag on, ready for Process. Reports
// persist inside the node, so cases that must not influence each other each need a new instance.
struct Combiner {
  explicit Combiner(int32_t mode, uint32_t inputs = 1) : test("appLogicCombinerNode", inputs) {
    test.Configure(CombinerParameters(mode).Set(kCombinerSection, Fnv1a("EnableDebug"), BoolValue({1})));
    test.node->BuildUp();
  }
  // Within this struct the name hides the free function Row; the tests outside it still reach the
  // free one to make input rows.
  std::vector<float> Row() { return ReadValues<float>(test.Out(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCESINGLE); }
  float Confidence() {
    // With at(), an empty confidence array raises an exception instead of reading past the end.
    return ReadValues<float>(test.Out(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE).at(0);
  }
  NodeUnderTest test;
};

TEST(AppLogicCombinerNodeTest, ModesSelectTheirSource) {
  struct Case {
    int32_t mode;
    float state0, state1, state2;
    float expectedDistance;  // distance of source s is s + 1; 0 for the combiner's own report
  };
  // In mode 0 the expected order is source 0, then 2, then 1: states 0, 1, 1 give distance 3 from
  // source 2, and only all-zero states give the combiner's own report. Modes 1, 2 and 3 expect
  // sources 0, 1 and 2 even when that source's state is 0 and others are 1.
  const Case cases[] = {
      {0, 0, 1, 1, 3.0f}, {0, 1, 1, 1, 1.0f}, {0, 0, 1, 0, 2.0f}, {0, 0, 0, 0, 0.0f},
      {1, 0, 1, 1, 1.0f}, {2, 0, 0, 1, 2.0f}, {3, 1, 1, 0, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " states " + std::to_string(c.state0) + std::to_string(c.state1) +
                 std::to_string(c.state2));
    Combiner combiner(c.mode);
    // The ids are out of order on purpose, with each row placed to match, so a node that took rows
    // by position instead of by id would report the wrong distance.
    Write(combiner.test.In(), {{2, 0, 1}, Concat({Row(c.state2, 3.0f), Row(c.state0, 1.0f), Row(c.state1, 2.0f)}), {}});
    ASSERT_EQ(combiner.test.Process(), ProcessResult::Continue);
    const auto row = combiner.Row();
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[2], c.expectedDistance);
    // The own report carries the frame's counter; the others their own.
    EXPECT_EQ(row[0], c.expectedDistance == 0.0f ? 40.0f : 7.0f);
    // The output is labelled as source 3 whichever source was selected.
    EXPECT_EQ(ReadValues<uint32_t>(combiner.test.Out(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCE_SOURCE_ID),
              std::vector<uint32_t>{3});
    EXPECT_EQ(ReadShape(combiner.test.Out(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE),
              (std::vector<uint16_t>{1, 1}));
    EXPECT_EQ(ReadValues<double>(combiner.test.Out(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE),
              std::vector<double>{1.5});
  }
  // An unknown mode passes configuration and build-up; the error comes from Process.
  Combiner unknown(4);
  Write(unknown.test.In(), {{1}, Row(1), {}});
  // EXPECT_THROW checks the type alone, so the inner handler compares the message and then
  // rethrows for the outer check.
  EXPECT_THROW(
      {
        try {
          unknown.test.Process();
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Not implemented");
          throw;
        }
      },
      std::runtime_error);
}

TEST(AppLogicCombinerNodeTest, ConfidenceFollowsTheSelectedState) {
  struct Case {
    float state;
    std::vector<float> confidence;
    float expected;
  };
  // With state 1, {40, 70} gives 70 and {NaN, 30} gives 30, so a NaN must not reach the output.
  // With state 0 the same {40, 70} gives 100. Without a confidence array the result is 0 in either
  // state.
  const Case cases[] = {
      {1, {40, 70}, 70}, {0, {40, 70}, 100}, {1, {55}, 55}, {1, {kNaN, 30}, 30}, {1, {}, 0}, {0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.confidence) + " state " + std::to_string(c.state));
    // Mode 2 selects source 1, the one source sent here, so the state and the confidence values
    // alone decide the result.
    Combiner combiner(2);
    Write(combiner.test.In(), {{1}, Row(c.state), c.confidence});
    ASSERT_EQ(combiner.test.Process(), ProcessResult::Continue);
    EXPECT_EQ(combiner.Confidence(), c.expected);
  }
}

TEST(AppLogicCombinerNodeTest, ReportsPersistAndOnlyMatchingRowsChangeThem) {
  Combiner combiner(2, 2);
  Write(combiner.test.In(0), {{1}, Row(1, 2.5f), {}});
  // The id 1 stands second, so its row is the one with distance 4; the row of source 3 with
  // distance 9 must have no effect.
  Write(combiner.test.In(1), {{3, 1}, Concat({Row(0, 9.0f), Row(1, 4.0f)}), {}});
  ASSERT_EQ(combiner.test.Process(), ProcessResult::Continue);
  EXPECT_EQ(combiner.Row()[2], 4.0f);  // the later input wins

  struct Case {
    const char* name;
    Presence3 frame;
  };
  // None of these frames offers a row for source 1: the id is absent, stands at index 1 when there
  // is a single row, or the id list is empty. The report with distance 4 from the first step must
  // therefore come out again.
  const Case unchanged[] = {
      {"source 3 only", {{3}, Row(0, 8.0f), {}}},
      {"id beyond the rows", {{3, 1}, Row(0, 8.0f), {}}},
      {"no ids", {{}, Row(0, 8.0f), {}}},
  };
  for (const Case& c : unchanged) {
    SCOPED_TRACE(c.name);
    // Both inputs are overwritten; otherwise the old frame in the second one would deliver
    // distance 4 again and hide a lost report.
    Write(combiner.test.In(0), c.frame);
    Write(combiner.test.In(1), c.frame);
    ASSERT_EQ(combiner.test.Process(), ProcessResult::Continue);
    EXPECT_EQ(combiner.Row(), (std::vector<float>{7, 1, 4, 1, 5}));
  }
}

TEST(AppLogicCombinerNodeTest, RowValuesSaturateAndNaNGivesZero) {
  Combiner combiner(2);
  // One value per conversion: the NaN counter gives 0, direction 300 stops at 255, the distance
  // passes unchanged, state -5 gives 0, and quality 1e20 stops at 4294967295, which as a float
  // reads back as 4294967296.
  Write(combiner.test.In(), {{1}, {kNaN, 300.0f, 1.0f, -5.0f, 1e20f}, {}});
  ASSERT_EQ(combiner.test.Process(), ProcessResult::Continue);
  EXPECT_EQ(combiner.Row(), (std::vector<float>{0, 255, 1, 0, 4294967296.0f}));
}

TEST(AppLogicCombinerNodeTest, BlockoutMessagesSwitchAutoTriggerOffWhileNoSenderIsKnown) {
  // Builds a blockout message as serialized bytes, with the sender as the one part that varies.
  const auto blockout = [](int32_t sender) {
    TestParameterSet set;
    set.Set(kTransientBlockOutMsgSection, kTransientBlockOutSenderKey, Int32Value({sender}))
        .Set(kTransientBlockOutMsgSection, kTriggerTimeKey, FloatValue({2.0f}))
        .Set(kTransientBlockOutMsgSection, kTransientBlockOutFlagKey, UInt8Value({1}));
    return set.Finish();
  };
  TestParameterSet other;
  other.Set(Fnv1a("Other"), Fnv1a("Value"), Int32Value({1}));
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> messages;
    bool autoTrigger;
  };
  // Auto trigger starts on. A message that leaves no sender known switches it off, even one from
  // an unrelated set, while a known sender 5 keeps it on through the unrelated set. Sender 0 after
  // sender 5 switches it off, so 0 counts as no sender.
  const Case cases[] = {
      {"other set, no sender yet", {other.Finish()}, false},
      {"sender 5, then another set", {blockout(5), other.Finish()}, true},
      {"sender 5, then sender 0", {blockout(5), blockout(0)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest test("appLogicCombinerNode");
    TestParameterSet set;
    set.Set(Fnv1a("ThresholdingCtrl"), Fnv1a("AutoTrigger"), BoolValue({1}));
    test.Configure(set);
    auto& node = static_cast<AppLogicCombinerNode&>(*test.node);
    // Calls the handler directly, since the point is that it changes nothing until BuildUp has
    // run.
    node.handleTransientBlockOutMsg(c.messages.front());  // before build-up: ignored
    EXPECT_TRUE(node.autoTrigger());
    test.node->BuildUp();
    for (const auto& message : c.messages) {
      test.Message(message);
    }
    EXPECT_EQ(node.autoTrigger(), c.autoTrigger);
  }

  // The sending side: the node needs neither parameters nor build-up to send, and the test
  // services record the bytes. The values 0, 3.5 and 1 must come back as flag, trigger time and
  // sender.
  NodeUnderTest sender("appLogicCombinerNode");
  auto& node = static_cast<AppLogicCombinerNode&>(*sender.node);
  node.notifyTransientBlockOutMsg({0, 3.5f, 1});
  // A fatal check, because the lines below index the first message.
  ASSERT_EQ(sender.services.messages.size(), 1u);
  const auto section = ParameterHelper::FindSection(sender.services.messages[0].bytes, kTransientBlockOutMsgSection);
  EXPECT_EQ(ParameterHelper::GetParameterSet(sender.services.messages[0].bytes)->semantic(), kMessageSemantic);
  EXPECT_EQ(ParameterHelper::GetScalar<float>(section[kTriggerTimeKey]), 3.5f);
  EXPECT_EQ(ParameterHelper::GetScalar<int32_t>(section[kTransientBlockOutSenderKey]), 1);
  EXPECT_EQ(ParameterHelper::GetScalar<uint8_t>(section[kTransientBlockOutFlagKey]), 0);
}

TEST(AppLogicCombinerNodeTest, BadConfigurationAndFrames) {
  NodeUnderTest times("appLogicCombinerNode");
  TestParameterSet set;
  // Three values where a minimum and a maximum belong must be refused already while configuring.
  set.Set(Fnv1a("ThresholdingCtrl"), Fnv1a("MinMaxDisableTime"), FloatValue({1, 2, 3}));
  EXPECT_THROW(times.Configure(set), FlowConfigurationError);

  Combiner combiner(2);
  // A float time stamp where a double belongs.
  WriteUncheckedArray(combiner.test.In(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE, {1}, {1.0f});
  // Caught by hand so that the message can be compared; ADD_FAILURE reports the case where nothing
  // is thrown.
  try {
    combiner.test.Process();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Semantic has bad datatype.");
  }
  // The input slot still holds the bad frame, so with an empty input list the node must return
  // Break without reading it.
  EXPECT_EQ(combiner.test.node->Process(combiner.test.frames, {}, 1), ProcessResult::Break);
}

}  // namespace
