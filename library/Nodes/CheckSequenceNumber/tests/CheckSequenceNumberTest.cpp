/*
 * Drives the checkSequenceNumber node with chosen counters and compares its warnings, its output
 * and its exceptions. Most tests call the node directly, with small baseband frames whose counter
 * is what matters. The last one places it behind a frame decimator in an in-memory flow, where a
 * scripted source supplies the counters and the node's output is tapped.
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

constexpr uint32_t kFailOnFrameDrop = 0x5f139013;

// The counters are fed in this order to one node; the warnings are the complete list expected from
// it, in order.
struct SequenceCase {
  std::vector<uint32_t> counters;
  std::vector<std::string> warnings;
};

TEST(CheckSequenceNumberTest, WarnsWhenTheStepChangesAndForwardsEveryFrame) {
  const SequenceCase cases[] = {
      {{10, 12, 14, 17, 19},
       {"Sequence number diff 3 was different from previous diff 2 on sequence number 17",
        "Sequence number diff 2 was different from previous diff 3 on sequence number 19"}},
      {{5, 3}, {"Sequence number 3 was lower than previous 5"}},
      // After a lower number the step is learnt again from the next frame.
      {{5, 3, 4, 5}, {"Sequence number 3 was lower than previous 5"}},
      {{7, 7, 7}, {}},
      {{4294967294u, 4294967295u, 0}, {"Sequence number 0 was lower than previous 4294967295"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.counters));
    LogCapture log;
    // The node remembers the last counter and step, so a new one per case keeps the cases apart.
    NodeUnderTest node("checkSequenceNumber");
    for (const uint32_t counter : c.counters) {
      WriteBaseband(node.In(), counter, 100, {1.0f, 2.0f});
      ASSERT_EQ(node.Process(), ProcessResult::Continue);
      EXPECT_EQ(Bytes(node.Out()), Bytes(node.In()));
    }
    EXPECT_EQ(log.At(LogLevel::Warning), c.warnings);
  }
}

TEST(CheckSequenceNumberTest, FailOnFrameDropStopsAtTheFirstDrop) {
  NodeUnderTest node("checkSequenceNumber");
  node.Configure(OwnSection({{kFailOnFrameDrop, BoolValue({1})}}));
  for (const uint32_t counter : {10u, 12u, 14u}) {
    WriteBaseband(node.In(), counter, 100, {1.0f, 2.0f});
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
  }
  WriteBaseband(node.In(), 17, 100, {1.0f, 2.0f});
  // An unchanged write count after the exception shows that the frame with the drop was not copied
  // to the output.
  const int32_t writesBefore = node.Out().writeCount;
  try {
    node.Process();
    FAIL() << "expected FlowProcessError";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "CheckSequenceNumber node detected frame drops");
  }
  EXPECT_EQ(node.Out().writeCount, writesBefore);
}

TEST(CheckSequenceNumberTest, LaterSectionsOverrideEarlierOnes) {
  NodeUnderTest node("checkSequenceNumber");
  // Section 1 turns the failure on and section 2, read later, turns it off again. The step from 5
  // down to 3 is a break in the sequence, so Process would throw if the first value had won.
  const ParameterSection both[] = {{0, 1}, {0, 2}};
  const auto bytes = TestParameterSet()
                         .Set(1, kFailOnFrameDrop, BoolValue({1}))
                         .Set(2, kFailOnFrameDrop, BoolValue({0}))
                         .Finish();
  node.node->SetParameters(FlowContext{}, bytes, both);
  for (const uint32_t counter : {5u, 3u}) {
    WriteBaseband(node.In(), counter, 100, {1.0f, 2.0f});
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
  }
}

// Two inputs fail on their number even though both hold valid frames; a single empty slot fails
// because no signal frame can be read from it.
TEST(CheckSequenceNumberTest, NeedsExactlyOneFrame) {
  NodeUnderTest twoInputs("checkSequenceNumber", 2);
  WriteBaseband(twoInputs.In(0), 1, 1, {1.0f, 2.0f});
  WriteBaseband(twoInputs.In(1), 1, 1, {1.0f, 2.0f});
  EXPECT_THROW(twoInputs.Process(), FlowProcessError);

  NodeUnderTest emptySlot("checkSequenceNumber");
  MakeEmpty(emptySlot.In());
  EXPECT_THROW(emptySlot.Process(), FlowProcessError);
}

}  // namespace

namespace {

// Counters of a source, thinned by a frame decimator before the check.
std::vector<std::optional<ScriptedSource::Frame>> Counters(std::vector<uint32_t> counters) {
  std::vector<std::optional<ScriptedSource::Frame>> script;
  for (const uint32_t counter : counters) {
    script.push_back(ScriptedSource::Frame{counter, 1000u + counter, {1.0f, 2.0f}, std::nullopt});
  }
  return script;
}

// With factor 2 the decimator passes 0, 2, 4 and 6 from the first eight frames, so the check sees
// a constant step of 2. The ninth cycle brings 10, and 10 - 6 = 4 differs from 2, which ends the
// run because the fail flag is set.
TEST(CheckSequenceNumberFlowTest, DecimatedStreamKeepsItsStepAndALostFrameStopsTheRun) {
  constexpr uint32_t kFactor = 0x3c0107c5;
  constexpr uint32_t kCheckId = 3;
  InMemoryFlow flow(4);
  flow.AddOwn<ScriptedSource>({0}, 1, NodeFlagRoot, 1, Counters({0, 1, 2, 3, 4, 5, 6, 7, 10}));
  FlowNode& decimator = flow.Add("frameDecimator", 2, {1}, 2);
  FlowNode& check = flow.Add("checkSequenceNumber", kCheckId, {2}, 3, NodeFlagTap);
  flow.Partition(0, 3);
  InMemoryFlow::Configure(decimator, OwnSection({{kFactor, Int32Value({2})}}));
  InMemoryFlow::Configure(check, OwnSection({{kFailOnFrameDrop, BoolValue({1})}}));
  flow.Start();
  // One source frame is consumed per cycle, so eight cycles take the counters 0 to 7 and leave 10
  // for the cycle that must throw.
  for (int cycle = 0; cycle < 8; ++cycle) {
    flow.Cycle();
  }
  EXPECT_EQ(flow.TappedCounters(kCheckId), (std::vector<uint64_t>{0, 2, 4, 6}));
  // Frames 8 and 9 never came: the decimator passes 10 after 6.
  EXPECT_THROW(flow.Cycle(), FlowProcessError);
}

}  // namespace
