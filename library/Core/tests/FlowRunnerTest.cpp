/*
 * Runs small hand-built flows through a runner and checks the call journal, the answer of the
 * cycle and the frame slot statuses. A test adds nodes (id, input slots, output slot, flags) and
 * partitions (half-open ranges of node indices), then calls Load, which hands the flow to the
 * runner or throws. RunCycle stamps slot 0 as the input frame and walks the partitions. Journal
 * entries join a letter with the node id: P for process, B for build-up, T for tear-down, C for
 * cancel.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>

#include "Core/Errors.h"
#include "Core/FlowRunner.h"
#include "Core/Log.h"
#include "TestFlow.h"
#include "schema/ParameterSet_generated.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr auto Continue = ProcessResult::Continue;
constexpr auto Break = ProcessResult::Break;
constexpr auto EndOfData = ProcessResult::EndOfData;
constexpr auto EndOfSubgraphData = ProcessResult::EndOfSubgraphData;
constexpr auto SubgraphBreak = ProcessResult::SubgraphBreak;

// Leaves the sections out, so two messages differ by their semantic alone. The bytes are copied
// because the builder's storage ends with this function.
std::vector<uint8_t> Message(uint32_t semantic) {
  flatbuffers::FlatBufferBuilder builder;
  builder.FinishSizePrefixed(Halvex::Serialization::CreateParameterSet(builder, 0, semantic));
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

uint64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TEST(FlowRunnerTest, FlowWithoutPartitionsRunsNothing) {
  TestFlow flow(2);
  flow.Add(1, {0}, 1, NodeFlagRoot);
  flow.Load();
  EXPECT_EQ(flow.runner.RunCycle(), Continue);
  EXPECT_TRUE(flow.journal.empty());
}

// Node 1 waits for slot 2, which no node writes, so partition 0 is skipped while partition 1 still
// runs and decides the answer.
TEST(FlowRunnerTest, PartitionsRunInOrderAndASkippedPartitionDoesNotStopTheNext) {
  TestFlow flow(4);
  flow.Add(1, {2}, 1);  // its parent slot never carries a frame
  flow.Add(2, {0}, 3, NodeFlagRoot);
  flow.Partition(0, 1);
  flow.Partition(1, 2);
  flow.Load();
  EXPECT_EQ(flow.runner.RunCycle(), Continue);
  EXPECT_THAT(flow.journal, ElementsAre("P2"));
  // Skipping a node marks its output slot Break, so that nodes reading the slot do not start on an
  // old frame.
  EXPECT_EQ(flow.Status(1), Break);
  EXPECT_EQ(flow.Status(3), Continue);

  // The skipped partition alone answers Break.
  flow.partitions.pop_back();
  flow.Load();
  EXPECT_EQ(flow.runner.RunCycle(), Break);
}

// Continue and Break leave the node idle under AllParents and start it under AnyParent. EndOfData
// in a parent slot does not count as a frame, so EndOfData and Break start nothing even under
// AnyParent. The value 7 stays idle with one parent at Continue, so it must not be treated like
// AnyParent.
TEST(FlowRunnerTest, ProcessPolicyDecidesOnTheParentSlots) {
  struct Case {
    ProcessPolicy policy;
    ProcessResult first;
    ProcessResult second;
    bool runs;
  };
  const Case cases[] = {
      {ProcessPolicy::AllParents, Continue, Continue, true},
      {ProcessPolicy::AllParents, Continue, Break, false},
      {ProcessPolicy::AnyParent, Continue, Break, true},
      {ProcessPolicy::AnyParent, EndOfData, Break, false},
      {static_cast<ProcessPolicy>(7), Continue, Break, false},
  };
  for (const auto& c : cases) {
    TestFlow flow(4);
    TestNode& node = flow.Add(1, {1, 2}, 3, NodeFlagRoot);
    node.policy = c.policy;
    flow.Partition(0, 1);
    flow.Load();
    flow.frames[1].SetStatus(c.first);
    flow.frames[2].SetStatus(c.second);
    flow.frames[3].SetStatus(Continue);
    flow.runner.Process({}, {}, 0);
    EXPECT_EQ(node.calls, c.runs ? 1u : 0u) << static_cast<int>(c.policy);
    EXPECT_EQ(flow.Status(3), c.runs ? Continue : Break) << static_cast<int>(c.policy);
  }
}

TEST(FlowRunnerTest, EndOfDataEndsTheCycleOnceEveryRootHasEnded) {
  TestFlow flow(4);
  TestNode& first = flow.Add(1, {0}, 1, NodeFlagRoot);
  TestNode& second = flow.Add(2, {0}, 2, NodeFlagRoot);
  flow.Add(3, {}, 3);
  flow.Partition(0, 3);
  flow.Load();

  first.results = {EndOfData};
  EXPECT_EQ(flow.runner.RunCycle(), Continue);
  EXPECT_EQ(flow.journal.back(), "P3");

  // Each cycle counts the roots afresh.
  EXPECT_EQ(flow.runner.RunCycle(), Continue);
  // Node 1 still answers EndOfData, so now both roots end: the count reaches 2 at node 2 and stops
  // the cycle before node 3. A count kept between cycles would have reached 2 in the second cycle
  // already.
  second.results = {EndOfData};
  flow.journal.clear();
  EXPECT_EQ(flow.runner.RunCycle(), EndOfData);
  EXPECT_THAT(flow.journal, ElementsAre("P1", "P2"));
}

// With no root there is none to wait for, so the cycle ends after the first node that runs,
// whatever it answers. Node 2 is not reached in either cycle.
TEST(FlowRunnerTest, FlowWithoutRootNodeEndsAtTheFirstNodeThatRuns) {
  for (ProcessResult answer : {EndOfData, Continue, Break}) {
    TestFlow flow(3);
    flow.Add(1, {0}, 1).results = {answer};
    flow.Add(2, {}, 2);
    flow.Partition(0, 2);
    flow.Load();
    for (int cycle = 0; cycle < 2; ++cycle) {
      EXPECT_EQ(flow.runner.RunCycle(), EndOfData) << static_cast<int>(answer);
    }
    EXPECT_THAT(flow.journal, ElementsAre("P1", "P1"));
  }
}

TEST(FlowRunnerTest, TapNodesHandTheirFrameToTheTapAndARefusalEndsTheFlow) {
  TestFlow flow(3);
  flow.Add(7, {0}, 1, NodeFlagRoot | NodeFlagTap);
  TestNode& quiet = flow.Add(8, {0}, 2, NodeFlagTap);
  // A tap node that answers Break has no new frame to show, so the tapped list below holds 7 and
  // not 8.
  quiet.results = {Break};
  flow.Partition(0, 2);
  flow.Load();

  // Without a tap function every frame is accepted.
  EXPECT_EQ(flow.runner.RunCycle(), Continue);

  std::vector<uint32_t> tapped;
  bool accept = true;
  flow.runner.SetTap([&](uint32_t id, gsl::span<const uint8_t> bytes) {
    tapped.push_back(id);
    EXPECT_EQ(Halvex::Serialization::GetSizePrefixedSignalFrame(bytes.data())->counter(), id);
    EXPECT_EQ(bytes.size(), flow.frames[1].GetBuffer().size());
    return accept;
  });
  EXPECT_EQ(flow.runner.RunCycle(), Continue);
  EXPECT_THAT(tapped, ElementsAre(7u));

  accept = false;
  EXPECT_EQ(flow.runner.RunCycle(), EndOfData);
  EXPECT_EQ(flow.Status(1), EndOfData);
}

// The end mark that stops the loop also becomes the answer of the cycle. EndOfSubgraphData comes
// with a usable frame, so slot 2 ends at Continue; SubgraphBreak comes without one, so the slot
// ends at Break. In the last case three Break answers keep the loop going and the fourth pass ends
// it.
TEST(FlowRunnerTest, LoopingPartitionRepeatsUntilItsEndMarks) {
  struct Case {
    std::vector<ProcessResult> results;
    std::size_t passes;
    ProcessResult outputStatus;
  };
  const Case cases[] = {
      {{Continue, Continue, EndOfSubgraphData}, 3, Continue},
      {{Continue, SubgraphBreak}, 2, Break},
      // A node that ran counts, whatever it answered.
      {{Break, Break, Break, EndOfSubgraphData}, 4, Continue},
  };
  for (const auto& c : cases) {
    TestFlow flow(3);
    flow.Add(1, {0}, 1, NodeFlagRoot);
    TestNode& looping = flow.Add(2, {1}, 2);
    looping.results = c.results;
    flow.Partition(0, 1);
    flow.Partition(1, 2, true);
    flow.Load();
    EXPECT_EQ(flow.runner.RunCycle(), c.results.back());
    EXPECT_EQ(looping.calls, c.passes);
    EXPECT_EQ(flow.Status(2), c.outputStatus);
  }
}

TEST(FlowRunnerTest, LoopingPartitionEndsWithAPassInWhichNoNodeRuns) {
  // Node 2 feeds on node 3's output: last cycle's frame in slot 3 must not
  // start this cycle's loop, so no node runs and the loop ends at once.
  TestFlow flow(4);
  flow.Add(1, {0}, 1, NodeFlagRoot);
  flow.Add(2, {3}, 2);
  flow.Add(3, {2}, 3);
  flow.Partition(0, 1);
  flow.Partition(1, 3, true);
  flow.Load();
  // Stands for the leftover frame. Nodes 2 and 3 wait on each other's slots, so once slot 3 is
  // cleared neither can start, and a loop that waited for an end mark would spin forever.
  flow.frames[3].SetStatus(Continue);
  EXPECT_EQ(flow.runner.RunCycle(), Break);
  EXPECT_THAT(flow.journal, ElementsAre("P1"));
}

// Node 2 reads and writes slot 1. Clearing the loop's output slots at its start would wipe the
// frame node 1 has just put there, and the loop would end without a run; the in-place flag exempts
// the slot.
TEST(FlowRunnerTest, InPlaceNodeKeepsItsSharedSlotWhenTheLoopStarts) {
  TestFlow flow(2);
  flow.Add(1, {0}, 1, NodeFlagRoot);
  TestNode& inPlace = flow.Add(2, {1}, 1, NodeFlagInPlace);
  inPlace.results = {EndOfSubgraphData};
  flow.Partition(0, 1);
  flow.Partition(1, 2, true);
  flow.Load();
  EXPECT_EQ(flow.runner.RunCycle(), EndOfSubgraphData);
  EXPECT_EQ(inPlace.calls, 1u);
}

// The flow's one root sits in the loop, so its EndOfData on the third pass has to end the whole
// cycle, not just the loop. Node 2 has no input that could hold it back, so a missing P2 shows
// that partition 1 was not entered.
TEST(FlowRunnerTest, EndOfDataInsideALoopEndsTheCycle) {
  TestFlow flow(2);
  TestNode& source = flow.Add(1, {0}, 1, NodeFlagRoot);
  source.results = {Continue, Continue, EndOfData};
  flow.Add(2, {}, 0);
  flow.Partition(0, 1, true);
  flow.Partition(1, 2);
  flow.Load();
  EXPECT_EQ(flow.runner.RunCycle(), EndOfData);
  EXPECT_EQ(source.calls, 3u);
  EXPECT_THAT(flow.journal, ::testing::Not(::testing::Contains("P2")));
}

// Delivery goes by the subscribe flag and the semantic filter, not by partitions: nodes 2 and 3
// are in none and still receive. An empty filter lets both messages through, the filter {5} just
// one. The sender is subscribed too, but is left out because it passes itself as the source.
TEST(FlowRunnerTest, MessagesReachSubscribersButNeverTheSender) {
  TestFlow flow(2);
  TestNode& sender = flow.Add(1, {0}, 1, NodeFlagRoot | NodeFlagSubscribe);
  TestNode& everything = flow.Add(2, {}, 1, NodeFlagSubscribe);
  TestNode& onlyFive = flow.Add(3, {}, 1, NodeFlagSubscribe);
  onlyFive.acceptedSemantics = {5};
  onlyFive.includeSemantics = onlyFive.acceptedSemantics;
  TestNode& deaf = flow.Add(4, {}, 1);
  flow.Partition(0, 1);
  flow.Load();

  const auto unnamed = Message(0);
  const auto five = Message(5);
  sender.onProcess = [&](TestNode& self, SignalFrameSpan) {
    self.services->Events().PublishMessage(&self, unnamed);
    self.services->Events().PublishMessage(&self, five);
  };
  flow.runner.RunCycle();

  EXPECT_TRUE(sender.received.empty());
  EXPECT_TRUE(deaf.received.empty());
  ASSERT_EQ(everything.received.size(), 2u);
  EXPECT_EQ(everything.received[0].bytes, unnamed);
  EXPECT_EQ(everything.received[0].sectionCount, 0u);
  EXPECT_EQ(everything.received[0].rootDirectory, "");
  ASSERT_EQ(onlyFive.received.size(), 1u);
  EXPECT_EQ(onlyFive.received[0].bytes, five);
}

TEST(FlowRunnerTest, EmptyMessageIsOnlyWarnedAbout) {
  TestFlow flow(1);
  flow.Add(1, {}, 0, NodeFlagSubscribe);
  flow.Load();
  std::vector<std::pair<LogLevel, std::string>> lines;
  OutputToFunction::Set([&](LogLevel level, const char* text) { lines.emplace_back(level, text); });
  flow.runner.Services().Events().PublishMessage(nullptr, {});
  OutputToFunction::Clear();
  EXPECT_TRUE(flow.Node(0).received.empty());
  EXPECT_THAT(lines, ElementsAre(std::make_pair(LogLevel::Warning, std::string("nothing to publish\n"))));
}

// Nodes are served in order, and one without sections throws when its turn comes, not in a check
// up front. The first node therefore keeps its parameters while the third gets none: a throw
// leaves the flow partly configured.
TEST(FlowRunnerTest, ParametersGoToEveryNodeWithItsSections) {
  TestFlow flow(1);
  TestNode& first = flow.Add(1, {}, 0);
  first.sectionList = {{1, 2}, {3, 4}};
  first.sections = first.sectionList;
  TestNode& second = flow.Add(2, {}, 0);
  TestNode& third = flow.Add(3, {}, 0);
  third.sectionList = {{5, 6}};
  third.sections = third.sectionList;
  flow.Load();

  FlowContext context{"/flows", ""};
  flow.runner.SetParameters(context, {}, {});
  EXPECT_TRUE(flow.journal.empty());

  const auto parameters = Message(0);
  try {
    flow.runner.SetParameters(context, parameters, {});
    FAIL() << "a node without sections was accepted";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "Node has no sections");
  }
  ASSERT_EQ(first.received.size(), 1u);
  EXPECT_EQ(first.received[0].rootDirectory, "/flows");
  EXPECT_EQ(first.received[0].sectionCount, 2u);
  EXPECT_TRUE(second.received.empty());
  EXPECT_TRUE(third.received.empty());
}

// The runner remembers how far it got. Node 2 logs B2 and then throws, so it does not count as
// built and TearDown undoes node 1 alone. Tear-down goes in reverse order, and a second call finds
// nothing to do.
TEST(FlowRunnerTest, BuildUpAndTearDownTrackWhatWasBuilt) {
  TestFlow flow(1);
  flow.Add(1, {}, 0);
  TestNode& failing = flow.Add(2, {}, 0);
  flow.Add(3, {}, 0);
  flow.Load();

  failing.failBuildUp = true;
  EXPECT_THROW(flow.runner.BuildUp(), std::runtime_error);
  flow.runner.TearDown();
  flow.runner.TearDown();
  EXPECT_THAT(flow.journal, ElementsAre("B1", "B2", "T1"));

  flow.journal.clear();
  failing.failBuildUp = false;
  flow.runner.BuildUp();
  flow.runner.TearDown();
  flow.runner.TearDown();
  EXPECT_THAT(flow.journal, ElementsAre("B1", "B2", "B3", "T3", "T2", "T1"));
}

// BuildUp may follow another BuildUp without a TearDown: it first tears down what is still built.
// The journal splits into B1 B2 (throws), then T1 B1 B2, then T2 T1 B1 B2.
TEST(FlowRunnerTest, BuildUpStartsAtTheFirstNodeAndTearsDownWhatAFailedBuildLeft) {
  TestFlow flow(1);
  flow.Add(1, {}, 0);
  TestNode& failing = flow.Add(2, {}, 0);
  flow.Load();
  failing.failBuildUp = true;
  EXPECT_THROW(flow.runner.BuildUp(), std::runtime_error);
  failing.failBuildUp = false;
  flow.runner.BuildUp();
  flow.runner.BuildUp();
  EXPECT_THAT(flow.journal, ElementsAre("B1", "B2", "T1", "B1", "B2", "T2", "T1", "B1", "B2"));
}

// With 2 slots the highest valid index is 1; with 1 node the range 0 to 2 runs past the end and 1
// to 0 is reversed. A looping node without inputs is refused because it would run in every pass,
// so the loop could not end by a pass in which nothing runs.
TEST(FlowRunnerTest, BrokenFlowIsRefusedWhenSet) {
  struct Case {
    std::vector<uint32_t> inputs;
    uint32_t output;
    FlowPartitionRecord partition;
    const char* text;
  };
  const Case cases[] = {
      {{0, 2}, 1, {0, 1, false}, "Node 9 reads frame slot 2 but the flow has 2 frame slots"},
      {{0}, 2, {0, 1, false}, "Node 9 writes frame slot 2 but the flow has 2 frame slots"},
      {{0}, 1, {0, 2, false}, "Partition 0 covers nodes 0 to 2 but the flow has 1 nodes"},
      {{0}, 1, {1, 0, false}, "Partition 0 covers nodes 1 to 0 but the flow has 1 nodes"},
      {{}, 1, {0, 1, true}, "Node 9 in looping partition 0 has no input frame slot"},
  };
  for (const auto& c : cases) {
    TestFlow flow(2);
    flow.Add(9, c.inputs, c.output, NodeFlagRoot);
    flow.partitions = {c.partition};
    try {
      flow.Load();
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const FlowConfigurationError& error) {
      EXPECT_STREQ(error.what(), c.text);
    }
    // The runner keeps the flow it had (none).
    EXPECT_TRUE(flow.runner.Nodes().empty());
    EXPECT_EQ(flow.runner.RunCycle(), Continue);
  }

  TestFlow missing(1);
  missing.nodes.push_back(nullptr);
  EXPECT_THROW(missing.Load(), FlowConfigurationError);
}

TEST(FlowRunnerTest, SetFlowWiresServicesAndCountsRoots) {
  TestFlow flow(2);
  flow.Add(1, {0}, 1, NodeFlagRoot);
  flow.Add(2, {1}, 1, NodeFlagTap);
  flow.Add(3, {0}, 1, NodeFlagRoot | NodeFlagSubscribe);
  flow.Load();
  EXPECT_EQ(flow.runner.RootCount(), 2u);
  for (const auto& node : flow.nodes) {
    EXPECT_EQ(node->services, &flow.runner.Services());
  }
  EXPECT_EQ(&flow.runner.Services().Clock(), &flow.runner.Clock());
  EXPECT_THROW(flow.runner.Services().SharedMemory(), FlowConfigurationError);
}

// Sync points are used up in ascending order, whatever order they were added in, one per cycle;
// with none left the wall clock steps in. The counter runs on through both and StartRun sets it
// back: 0 (clock), 1 (100), 2 (200), 3 (300), 4 (clock), then 0.
TEST(FlowRunnerTest, InputFrameIsStampedWithCounterAndTimestamp) {
  TestFlow flow(2);
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  flow.Add(1, {0}, 1, NodeFlagRoot).onProcess = [&](TestNode&, SignalFrameSpan frames) {
    const auto* input = ReadFrame(frames[0]);
    seen.emplace_back(input->counter(), input->timestamp());
  };
  flow.Partition(0, 1);
  flow.Load();

  const uint64_t before = NowMilliseconds();
  flow.runner.StartRun();
  flow.runner.RunCycle();
  flow.runner.Clock().AddSyncPoint(300);
  flow.runner.Clock().AddSyncPoint(100);
  flow.runner.Clock().AddSyncPoint(200);
  for (int cycle = 0; cycle < 3; ++cycle) {
    flow.runner.RunCycle();
  }
  flow.runner.RunCycle();
  const uint64_t after = NowMilliseconds();
  flow.runner.StartRun();
  flow.runner.RunCycle();

  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].first, 0u);
  EXPECT_GE(seen[0].second, before);
  EXPECT_LE(seen[0].second, after);
  EXPECT_EQ(seen[1], std::make_pair(1u, uint64_t{100}));
  EXPECT_EQ(seen[2], std::make_pair(2u, uint64_t{200}));
  EXPECT_EQ(seen[3], std::make_pair(3u, uint64_t{300}));
  EXPECT_EQ(seen[4].first, 4u);
  EXPECT_GE(seen[4].second, before);
  EXPECT_EQ(seen[5].first, 0u);
  EXPECT_EQ(flow.Status(0), Continue);
}

// FlatBuffers leaves out a scalar that equals its schema default unless the builder is told to
// keep it, and a field left out has no bytes to overwrite in place.
TEST(FlowRunnerTest, ResetInputFrameStoresCounterAndTimestamp) {
  TestFlow flow(1);
  flow.Load();
  flow.runner.ResetInputFrame();
  // Mutating a field succeeds only when the buffer stores it.
  auto* frame = Halvex::Serialization::GetMutableSizePrefixedSignalFrame(
      flow.frames[0].builder.GetCurrentBufferPointer());
  EXPECT_EQ(frame->timestamp(), 0u);
  EXPECT_TRUE(frame->mutate_counter(0));
  EXPECT_TRUE(frame->mutate_timestamp(0));
}

// Nodes are asked in flow order, without any partition. Node 1 declines, node 2 accepts and node 3
// is not asked; with no taker the answer is false.
TEST(FlowRunnerTest, ProcessCancelStopsAtTheFirstNodeThatTakesIt) {
  TestFlow flow(1);
  flow.Add(1, {}, 0);
  flow.Add(2, {}, 0).takesCancel = true;
  flow.Add(3, {}, 0).takesCancel = true;
  flow.Load();
  EXPECT_TRUE(flow.runner.ProcessCancel());
  EXPECT_THAT(flow.journal, ElementsAre("C1", "C2"));

  TestFlow empty(0);
  empty.Load();
  EXPECT_FALSE(empty.runner.ProcessCancel());
}
