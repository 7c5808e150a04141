/*
 * Runs the "SignalFrameBuffer" node through its configuration, message and Process interfaces,
 * first alone and then inside a small flow. Cycle plays the scheduler of a looping partition and
 * records each pass, which makes the order visible: frames are held back while buffering, an
 * enabling message lets the next cycle replay the kept ones oldest first, and live frames follow
 * until EndOfSubgraphData closes the period. Live frames come out one cycle late, so the cycle of
 * frame 7 puts out frame 6. The flow test expects the same sequence when another node sends the
 * message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Errors.h"
#include "Core/ParameterHelper.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kBufferSizeFrames = 0x567cbf88;
constexpr uint32_t kEnableForFrames = 0xe0fd276f;
constexpr uint32_t kBufferSizeTime = 0xce980e3b;
constexpr uint32_t kFlushReport = 0x6c380d87;
constexpr uint32_t kFlushTime = 0x68ab12fc;

using Pass = std::pair<ProcessResult, uint32_t>;  // result and the output frame's counter (0 when none)

// One cycle over a looping partition headed by the node: passes repeat while
// the node returns Continue.
std::vector<Pass> Cycle(NodeUnderTest& node, uint32_t counter) {
  WriteBaseband(node.In(), counter, 1000 * counter, {1.0f * counter, 2.0f});
  std::vector<Pass> passes;
  // The bound keeps a node that never stops returning Continue from hanging the test; the overlong
  // list then fails the comparison.
  for (int pass = 0; pass < 100; ++pass) {
    const ProcessResult result = node.Process();
    // The output slot is read only after Continue, the one result that comes with a frame here.
    // Counters start at 1, so 0 cannot be mistaken for a frame.
    passes.emplace_back(result, result == ProcessResult::Continue ? ReadSignalFrame(node.Out())->counter() : 0);
    if (result != ProcessResult::Continue) {
      break;
    }
  }
  return passes;
}

std::vector<uint8_t> Enabling(int32_t frames) {
  // The key sits in a section called "Trigger", not in the one that configurations use. A count of
  // 0 is a valid request and still replays what is stored.
  return TestParameterSet().Set(Fnv1a("Trigger"), kEnableForFrames, Int32Value({frames})).Finish();
}

constexpr auto kContinue = ProcessResult::Continue;
constexpr auto kSubgraphBreak = ProcessResult::SubgraphBreak;
constexpr auto kEnd = ProcessResult::EndOfSubgraphData;

TEST(SignalFrameBufferTest, ReplaysTheKeptFramesThenPassesLiveFramesForThePeriod) {
  NodeUnderTest node("SignalFrameBuffer");
  node.Configure(OwnSection({{kBufferSizeFrames, Int32Value({3})}}));
  for (uint32_t counter = 1; counter <= 5; ++counter) {
    // While buffering, a cycle is a single pass that puts nothing out.
    EXPECT_EQ(Cycle(node, counter), (std::vector<Pass>{{kSubgraphBreak, 0}}));
  }
  node.Message(Enabling(2));

  // The store holds 3, 4 and 5 when the message arrives. They go out one per pass, and the cycle
  // closes with SubgraphBreak, not EndOfSubgraphData, because the period of two live frames (6 and
  // 7) is still to come.
  EXPECT_EQ(Cycle(node, 6), (std::vector<Pass>{{kContinue, 3}, {kContinue, 4}, {kContinue, 5}, {kSubgraphBreak, 0}}));
  // The flush report went out once, in the last pass of the replay.
  ASSERT_EQ(node.services.messages.size(), 1u);
  const auto& report = node.services.messages[0];
  EXPECT_EQ(report.sender, node.node.get());
  const auto* set = Halvex::Serialization::GetSizePrefixedParameterSet(report.bytes.data());
  EXPECT_EQ(set->semantic(), 0u);
  ASSERT_EQ(set->sections()->size(), 1u);
  const auto section = ParameterHelper::FindSection(report.bytes, kFlushReport);
  // Type and element count of the flush time are pinned down; its value is left open.
  const auto* flushTime = section[kFlushTime].Value();
  ASSERT_NE(flushTime, nullptr);
  EXPECT_EQ(flushTime->type(), Halvex::Serialization::DataType::UInt32);
  EXPECT_EQ(flushTime->shape()->size(), 1u);
  EXPECT_EQ(flushTime->uint32_data()->size(), 1u);

  // Frame 6 arrived during the replay and goes out now. Frame 7 follows one cycle later and is the
  // second live frame, so that cycle ends the subgraph data.
  EXPECT_EQ(Cycle(node, 7), (std::vector<Pass>{{kContinue, 6}, {kSubgraphBreak, 0}}));
  EXPECT_EQ(Cycle(node, 8), (std::vector<Pass>{{kContinue, 7}, {kEnd, 0}}));
  // Buffering again, frame 8 was not kept.
  EXPECT_EQ(Cycle(node, 9), (std::vector<Pass>{{kSubgraphBreak, 0}}));
  node.Message(Enabling(0));
  // Only 9 is replayed although the limit is 3: frames 6 and 7 have already been passed on and 8
  // was not kept. With a period of 0 the end follows in the same cycle.
  EXPECT_EQ(Cycle(node, 10), (std::vector<Pass>{{kContinue, 9}, {kEnd, 0}}));
  EXPECT_EQ(node.services.messages.size(), 1u) << "a replay of one frame is not reported";
}

TEST(SignalFrameBufferTest, ConfigurationWithTheEnablingKeyStartsEnabled) {
  NodeUnderTest node("SignalFrameBuffer");
  // No buffer size is given, yet the enabling key alone configures the node. Frame 1 is the whole
  // period: it is held for one cycle, then put out together with the end.
  node.Configure(OwnSection({{kEnableForFrames, Int32Value({1})}}));
  EXPECT_EQ(Cycle(node, 1), (std::vector<Pass>{{kSubgraphBreak, 0}}));
  EXPECT_EQ(Cycle(node, 2), (std::vector<Pass>{{kContinue, 1}, {kEnd, 0}}));
  EXPECT_EQ(Cycle(node, 3), (std::vector<Pass>{{kSubgraphBreak, 0}}));
}

TEST(SignalFrameBufferTest, EnablingAgainWhileEnabledReplacesThePeriod) {
  LogCapture log;
  NodeUnderTest node("SignalFrameBuffer");
  node.Configure(OwnSection({{kBufferSizeFrames, Int32Value({1})}}));
  node.Message(Enabling(5));
  EXPECT_TRUE(log.At(LogLevel::Warning).empty());
  // Despite the wording of the warning, the new count takes the place of the old one. If the 5
  // still ran, or 6 in total, the cycle of frame 2 would close with SubgraphBreak.
  node.Message(Enabling(1));
  EXPECT_EQ(log.At(LogLevel::Warning),
            (std::vector<std::string>{"Enabling requested while already enabled (extending it)!"}));
  EXPECT_EQ(Cycle(node, 1), (std::vector<Pass>{{kSubgraphBreak, 0}}));
  EXPECT_EQ(Cycle(node, 2), (std::vector<Pass>{{kContinue, 1}, {kEnd, 0}}));
}

TEST(SignalFrameBufferTest, RefusedConfigurationKeepsThePreviousPolicy) {
  NodeUnderTest node("SignalFrameBuffer");
  node.Configure(OwnSection({{kBufferSizeFrames, Int32Value({2})}}));
  Cycle(node, 1);
  Cycle(node, 2);
  // The mixed settings must be refused before the old policy is touched. The replay of 1 and 2
  // below shows that the stored frames survive as well, not just the limit.
  EXPECT_THROW(node.Configure(OwnSection({{kBufferSizeFrames, Int32Value({5})}, {kBufferSizeTime, FloatValue({1})}})),
               FlowProcessError);
  node.Message(Enabling(0));
  EXPECT_EQ(Cycle(node, 3), (std::vector<Pass>{{kContinue, 1}, {kContinue, 2}, {kEnd, 0}}));
}

TEST(SignalFrameBufferTest, UnconfiguredNodeRefusesFramesAndIgnoresMessages) {
  NodeUnderTest node("SignalFrameBuffer");
  // This message carries a key that would be enough in a configuration, but a message must not
  // create a policy, so Process still throws.
  node.Message(Enabling(1));
  WriteBaseband(node.In(), 1, 1, {1.0f, 2.0f});
  try {
    node.Process();
    FAIL() << "processed without a policy";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "Must configure SignalFrameBuffer for Frames or Time");
  }

  // Configuring a node with two inputs succeeds; the number of inputs is checked in Process.
  NodeUnderTest twoInputs("SignalFrameBuffer", 2);
  twoInputs.Configure(OwnSection({{kBufferSizeFrames, Int32Value({2})}}));
  try {
    twoInputs.Process();
    FAIL() << "two inputs accepted";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "SignalFrameBuffer requires exactly one input.");
  }
}

}  // namespace

namespace {

// The recorder heads a looping partition; a probe enables it with a node
// message in the sixth cycle and receives its flush report.
TEST(SignalFrameBufferFlowTest, ReplaysBufferedFramesThenLiveFramesThenEndsTheSubgraph) {
  constexpr uint32_t kForwarderId = 4;
  std::vector<std::optional<ScriptedSource::Frame>> script;
  for (uint32_t counter = 1; counter <= 10; ++counter) {
    script.push_back(ScriptedSource::Frame{counter, 1000u * counter, {1.0f * counter, 0.0f}, std::nullopt});
  }
  InMemoryFlow flow(5);
  flow.AddOwn<ScriptedSource>({0}, 1, NodeFlagRoot, 1, script);
  auto& probe = flow.AddOwn<MessageProbe>({0}, 2, NodeFlagNone, 2);
  // Cycles are counted from 0 here, so index 5 is the cycle that brings frame 6.
  probe.publishAt[5] = Enabling(2);
  FlowNode& recorder = flow.Add("SignalFrameBuffer", 3, {1}, 3, NodeFlagSubscribe);
  // Whatever follows the recorder in the subgraph: here a pass-through.
  flow.Add("frameDecimator", kForwarderId, {3}, 4, NodeFlagTap);
  flow.Partition(0, 2);
  // The recorder and its follower share the looping partition, so each replayed frame passes
  // through the follower before the recorder runs again. Source and probe lie in front of it and
  // are not part of the loop.
  flow.Partition(2, 4, true);
  InMemoryFlow::Configure(recorder, OwnSection({{kBufferSizeFrames, Int32Value({3})}}));
  flow.Start();

  struct CycleTrace {
    ProcessResult result;
    std::vector<uint64_t> passed;
  };
  std::vector<CycleTrace> trace;
  for (int cycle = 0; cycle < 10; ++cycle) {
    // The tapped list grows over the whole run; its size before the cycle marks where the frames
    // of this cycle begin.
    const std::size_t before = flow.tapped[kForwarderId].size();
    const ProcessResult result = flow.Cycle();
    const auto counters = flow.TappedCounters(kForwarderId);
    trace.push_back({result, {counters.begin() + static_cast<std::ptrdiff_t>(before), counters.end()}});
  }
  // Frames 1 and 2 have left the store of three before the request, 8 arrives as the period ends
  // and is not kept, and 9 and 10 are still buffered when the run stops, so none of these reaches
  // the follower.
  const std::vector<std::vector<uint64_t>> passed = {{}, {}, {}, {}, {}, {3, 4, 5}, {6}, {7}, {}, {}};
  const ProcessResult results[] = {kSubgraphBreak, kSubgraphBreak, kSubgraphBreak, kSubgraphBreak, kSubgraphBreak,
                                   kSubgraphBreak, kSubgraphBreak, kEnd,           kSubgraphBreak, kSubgraphBreak};
  for (std::size_t cycle = 0; cycle < trace.size(); ++cycle) {
    SCOPED_TRACE("cycle of frame " + std::to_string(cycle + 1));
    EXPECT_EQ(trace[cycle].passed, passed[cycle]);
    EXPECT_EQ(trace[cycle].result, results[cycle]);
  }

  ASSERT_EQ(probe.received.size(), 1u);
  // The report reaches the probe in the same cycle in which it sent the request.
  EXPECT_EQ(probe.received[0].cycle, 5);
  EXPECT_TRUE(ParameterHelper::FindSection(probe.received[0].bytes, kFlushReport)[kFlushTime]);
}

}  // namespace
