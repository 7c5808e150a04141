/*
 * Tests the nodes "syncBuffer", "syncGate" and "wait" one by one, then buffer and gate together in
 * a small flow. Single nodes run in a NodeUnderTest, whose services record the sync points and
 * messages they send. Messages for the gate are built by hand, so the gate can be tested without a
 * buffer and with malformed input. The closing flow test checks that the buffer's real messages
 * arm the gate and that its sync times reach the clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/ParameterHelper.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// These repeat the nodes' own key values instead of sharing them, so a key changed on one side
// makes the tests fail.
constexpr uint32_t kSyncOffset = 0x50a2256d;
constexpr uint32_t kSyncNumerator = 0xcacf1d3e;
constexpr uint32_t kSyncDenominator = 0xe7890f37;
constexpr uint32_t kSyncBufferNode = 0xaaaa12e0;
constexpr uint32_t kSyncPoint = 0xa0fbea0c;
constexpr uint32_t kTime = 0xdfe4e404;
constexpr uint32_t kMode = 0x534e7732;
constexpr uint32_t kWaitMS = 0xfb34522c;

// The gate hashes the configured name "pacer" to recognise its buffer, so a buffer under test
// needs this hash as its node id.
const uint32_t kBufferId = Fnv1a("pacer");

// The words of a SyncPoint message's Time value, which must have shape [2].
std::vector<uint32_t> TimeWords(const std::vector<uint8_t>& message) {
  const auto* time = ParameterHelper::FindSection(message, kSyncPoint)[kTime].Value();
  if (time == nullptr || time->type() != Halvex::Serialization::DataType::UInt32 || time->shape() == nullptr ||
      time->shape()->size() != 1 || time->shape()->Get(0) != 2) {
    // Records the failure and returns no words, so a caller's comparison fails too instead of
    // reading through a null pointer.
    ADD_FAILURE() << "no Time value of shape [2]";
    return {};
  }
  return {time->uint32_data()->begin(), time->uint32_data()->end()};
}

// Builds a message with a free choice of sender and word count. The shape follows the count, so a
// one-word message is well formed but too short for a sync time. FlatBuffers does not allow nested
// building, so value, parameter and section are finished before the set that holds them.
std::vector<uint8_t> SyncPointMessage(uint32_t semantic, std::vector<uint32_t> words) {
  flatbuffers::FlatBufferBuilder fbb;
  const std::vector<uint16_t> shape = {static_cast<uint16_t>(words.size())};
  const auto value =
      Halvex::Serialization::CreateVariantArrayDirect(fbb, Halvex::Serialization::DataType::UInt32, &shape, nullptr, &words);
  std::vector<flatbuffers::Offset<Halvex::Serialization::Parameter>> parameters = {
      Halvex::Serialization::CreateKeyedTable<Halvex::Serialization::Parameter>(fbb, kTime, value)};
  std::vector<flatbuffers::Offset<Halvex::Serialization::ParameterSection>> sections = {
      Halvex::Serialization::CreateParameterSectionDirect(fbb, kSyncPoint, &parameters)};
  fbb.FinishSizePrefixed(Halvex::Serialization::CreateParameterSetDirect(fbb, &sections, semantic));
  return Bytes(fbb);
}

// --- syncBuffer ---

TEST(SyncBufferTest, HoldsEachFrameOneCycleAndAnnouncesItsSyncTime) {
  NodeUnderTest node("syncBuffer", 1, kBufferId);
  node.node->BuildUp();
  std::vector<uint64_t> forwarded;
  // No pacing options are set, and the expected sync times equal the frames' own timestamps.
  for (const uint64_t timestamp : {1000u, 1100u, 1200u}) {
    WriteBaseband(node.In(), static_cast<uint32_t>(timestamp / 100), timestamp, {1.0f, 2.0f});
    const auto result = node.Process();
    if (result == ProcessResult::Continue) {
      forwarded.push_back(ReadSignalFrame(node.Out())->timestamp());
    } else {
      EXPECT_EQ(result, ProcessResult::Break);
      EXPECT_TRUE(forwarded.empty()) << "only the first cycle has nothing to forward";
    }
  }
  // The frame of 1200 is still held when the loop ends, though its sync time has already been
  // announced.
  EXPECT_EQ(forwarded, (std::vector<uint64_t>{1000, 1100}));
  EXPECT_EQ(node.services.syncPoints, (std::vector<uint64_t>{1000, 1100, 1200}));
  ASSERT_EQ(node.services.messages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& message = node.services.messages[i].bytes;
    EXPECT_EQ(Halvex::Serialization::GetSizePrefixedParameterSet(message.data())->semantic(), kBufferId);
    EXPECT_EQ(TimeWords(message), (std::vector<uint32_t>{static_cast<uint32_t>(1000 + 100 * i), 0}));
  }

  // A new run starts with a cycle without output.
  node.node->BuildUp();
  // The input slot still holds the 1200 frame, so Break shows that BuildUp dropped the held one.
  EXPECT_EQ(node.Process(), ProcessResult::Break);
}

TEST(SyncBufferTest, SyncTimesFollowThePacingOptions) {
  struct Case {
    int32_t offset;
    int32_t numerator;
    int32_t denominator;
    uint64_t timestamp;
    std::vector<uint32_t> words;
  };
  // Traced: (1000+500)·2 = 3000; 10/3 is cut to 3; (10-20)/3 = -3.33 is cut towards zero to -3,
  // whose high word is all ones; and 2·2^32 + 1 + 5 splits into low word 6 and high word 2.
  const Case cases[] = {
      {500, 2, 1, 1000, {3000, 0}},
      {0, 1, 3, 10, {3, 0}},
      {-20, 1, 3, 10, {static_cast<uint32_t>(-3), 0xffffffffu}},
      {5, 1, 1, (uint64_t{2} << 32) + 1, {6, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp);
    NodeUnderTest node("syncBuffer", 1, kBufferId);
    node.Configure(OwnSection({{kSyncOffset, Int32Value({c.offset})},
                               {kSyncNumerator, Int32Value({c.numerator})},
                               {kSyncDenominator, Int32Value({c.denominator})}}));
    node.node->BuildUp();
    WriteBaseband(node.In(), 1, c.timestamp, {1.0f, 2.0f});
    // The first cycle has no frame to forward, yet its message is already out.
    ASSERT_EQ(node.Process(), ProcessResult::Break);
    EXPECT_EQ(TimeWords(node.services.messages.at(0).bytes), c.words);
    // The held frame leaves stamped with its sync time.
    WriteBaseband(node.In(), 2, c.timestamp + 1, {1.0f, 2.0f});
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(ReadSignalFrame(node.Out())->timestamp(), (uint64_t{c.words[1]} << 32) | c.words[0]);
  }
}

TEST(SyncBufferTest, RefusesADenominatorOfZeroAndMoreThanOneInput) {
  for (const int32_t denominator : {0, -2}) {
    NodeUnderTest node("syncBuffer");
    // The refusal comes from Configure, before a run could divide by the value.
    EXPECT_THROW(node.Configure(OwnSection({{kSyncDenominator, Int32Value({denominator})}})), FlowConfigurationError)
        << denominator;
  }
  NodeUnderTest twoInputs("syncBuffer", 2);
  try {
    // The input count is checked before a frame is read, so none needs to be written.
    twoInputs.Process();
    FAIL() << "two inputs accepted";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "SyncBuffer node must have exactly one input");
  }
}

// --- syncGate ---

NodeUnderTest& BuiltGate(NodeUnderTest& gate) {
  gate.Configure(OwnSection({{kSyncBufferNode, StringValue({"pacer"})}}));
  gate.node->BuildUp();
  return gate;
}

// Sends one frame through the gate. The timestamp is what decides, so the other contents stay the
// same.
ProcessResult FrameAt(NodeUnderTest& gate, uint64_t timestamp) {
  WriteBaseband(gate.In(), 1, timestamp, {1.0f, 2.0f});
  return gate.Process();
}

TEST(SyncGateTest, HoldsFramesUntilTheAnnouncedTime) {
  NodeUnderTest gate("syncGate");
  BuiltGate(gate);
  EXPECT_NE(gate.node->flags & NodeFlagSubscribe, 0u);
  // Not armed: everything passes.
  EXPECT_EQ(FrameAt(gate, 17), ProcessResult::Continue);
  EXPECT_EQ(Bytes(gate.Out()), Bytes(gate.In()));

  gate.Message(SyncPointMessage(kBufferId, {3000, 0}));
  EXPECT_EQ(FrameAt(gate, 2900), ProcessResult::Break);
  EXPECT_EQ(FrameAt(gate, 2950), ProcessResult::Break);
  EXPECT_EQ(FrameAt(gate, 3000), ProcessResult::Continue);
  EXPECT_EQ(ReadSignalFrame(gate.Out())->timestamp(), 3000u);
  // The match at 3000 disarmed the gate, so even an earlier time passes again.
  EXPECT_EQ(FrameAt(gate, 10), ProcessResult::Continue);

  // The high word counts too.
  gate.Message(SyncPointMessage(kBufferId, {7, 1}));
  // Time 7 equals the low word alone and must not open the gate, which waits for 2^32 + 7.
  EXPECT_EQ(FrameAt(gate, 7), ProcessResult::Break);
  EXPECT_EQ(FrameAt(gate, (uint64_t{1} << 32) + 7), ProcessResult::Continue);
}

TEST(SyncGateTest, IgnoresMessagesOfOtherBuffersAndIncompleteOnes) {
  NodeUnderTest gate("syncGate");
  BuiltGate(gate);
  gate.Message(SyncPointMessage(kBufferId, {3000, 0}));
  // The gate is already armed for 3000. None of the next three messages may move that time: one
  // has another sender, one has a single word, and one carries Time outside a SyncPoint section.
  gate.Message(SyncPointMessage(Fnv1a("other"), {4000, 0}));
  gate.Message(SyncPointMessage(kBufferId, {5000}));
  gate.Message(OwnSection({{kTime, UInt32Value({6000, 0})}}).Finish());
  EXPECT_EQ(FrameAt(gate, 4000), ProcessResult::Break);
  EXPECT_EQ(FrameAt(gate, 5000), ProcessResult::Break);
  // Passing at 3000 proves that the first announcement survived all three.
  EXPECT_EQ(FrameAt(gate, 3000), ProcessResult::Continue);
}

TEST(SyncGateTest, NeedsItsBufferForEveryRun) {
  NodeUnderTest unconfigured("syncGate");
  try {
    unconfigured.node->BuildUp();
    FAIL() << "built without a buffer";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "Gate must be configured with Buffer");
  }

  NodeUnderTest gate("syncGate");
  BuiltGate(gate);
  // TearDown forgets the buffer, so BuildUp alone is refused until the name is given again.
  gate.node->TearDown();
  EXPECT_THROW(gate.node->BuildUp(), FlowConfigurationError);
  // Given again, the gate runs again and starts disarmed.
  BuiltGate(gate);
  EXPECT_EQ(FrameAt(gate, 1), ProcessResult::Continue);

  NodeUnderTest twoInputs("syncGate", 2);
  BuiltGate(twoInputs);
  try {
    twoInputs.Process();
    FAIL() << "two inputs accepted";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "SyncGate node must have exactly one input");
  }
}

// --- wait ---

TEST(WaitTest, SleepsThenContinuesOrBreaks) {
  struct Case {
    std::string mode;
    uint32_t inputs;
    ProcessResult result;
  };
  // The empty mode leaves the default, Break. That case has an input as well, which shows that the
  // frame is forwarded even when the pass stops.
  const Case cases[] = {
      {"", 1, ProcessResult::Break},
      {"Break", 0, ProcessResult::Break},
      {"Continue", 0, ProcessResult::Continue},
      {"Continue", 1, ProcessResult::Continue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " with " + std::to_string(c.inputs) + " input(s)");
    NodeUnderTest node("wait", c.inputs);
    // 20 ms replaces the default of 1000 to keep the test short.
    TestParameterSet parameters = OwnSection({{kWaitMS, Int32Value({20})}});
    if (!c.mode.empty()) {
      parameters.Set(kNodeSection, kMode, StringValue({c.mode}));
    }
    node.Configure(parameters);
    if (c.inputs == 1) {
      WriteBaseband(node.In(), 4, 5, {1.0f, 2.0f});
    }
    // Taken after the input is written, so the comparison below sees just what Process does to the
    // output.
    const int32_t writesBefore = node.Out().writeCount;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(node.Process(), c.result);
    // Only the lower bound is checked, since a sleep may last longer than asked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    if (c.inputs == 1) {
      EXPECT_EQ(Bytes(node.Out()), Bytes(node.In()));
    } else {
      EXPECT_EQ(node.Out().writeCount, writesBefore);
    }
  }
}

TEST(WaitTest, RefusesUnknownModesAndWaitsThatAreNotPositive) {
  NodeUnderTest node("wait");
  try {
    // Modes are case-sensitive, so "continue" is an unknown mode and not an empty one.
    node.Configure(OwnSection({{kMode, StringValue({"continue"})}}));
    FAIL() << "lower-case mode accepted";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "Unrecognized mode. Should be Continue or Break.");
  }
  // Zero is refused as well as negative values; the shortest wait is 1 ms.
  for (const int32_t milliseconds : {0, -5}) {
    try {
      node.Configure(OwnSection({{kWaitMS, Int32Value({milliseconds})}}));
      ADD_FAILURE() << milliseconds << " accepted";
    } catch (const FlowConfigurationError& error) {
      EXPECT_STREQ(error.what(), "WaitMS must be positive.");
    }
  }
  NodeUnderTest twoInputs("wait", 2);
  try {
    twoInputs.Process();
    // Wait reports a wrong input count as a FlowProcessError, unlike the buffer and the gate,
    // which throw FlowConfigurationError.
    FAIL() << "two inputs accepted";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "Wait needs zero or one input(s).");
  }
}

}  // namespace

namespace {

// The timestamp doubles as the frame's first number, which is 32 bits wide.
ScriptedSource::Frame StampedAt(uint64_t timestamp) {
  return {static_cast<uint32_t>(timestamp), timestamp, {1.0f, 2.0f}, std::nullopt};
}

// A recording paced by a sync buffer, and a second stream held by the gate
// until it reaches the announced time.
TEST(SyncFlowTest, SyncBufferFeedsTheClockAndTheGate) {
  constexpr uint32_t kGateId = 5;
  InMemoryFlow flow(5);
  // The recording delivers in cycles 0 and 3 and has nothing in between. The buffer thus announces
  // 3000 and then 3100, and releases the 3000 frame in cycle 3; 3100 is still held at the end.
  auto& recording = flow.AddOwn<ScriptedSource>(
      {0}, 1, NodeFlagRoot, 1,
      std::vector<std::optional<ScriptedSource::Frame>>{StampedAt(3000), std::nullopt, std::nullopt, StampedAt(3100)});
  // The buffer gets the hash of "pacer" as its id, which links it to the gate configured with that
  // name below.
  flow.Add("syncBuffer", kBufferId, {1}, 2, NodeFlagTap);
  // One frame per cycle: the gate is armed for 3000 during 2900 and 2950, opens in cycle 2, is
  // armed for 3100 in cycle 3 before 3050 reaches it, and opens again in cycle 4.
  flow.AddOwn<ScriptedSource>({0}, 3, NodeFlagNone, 3,
                              std::vector<std::optional<ScriptedSource::Frame>>{
                                  StampedAt(2900), StampedAt(2950), StampedAt(3000), StampedAt(3050), StampedAt(3100)});
  FlowNode& gate = flow.Add("syncGate", kGateId, {3}, 4, NodeFlagTap);
  flow.Partition(0, 4);
  // Done before the flow starts, because the gate accepts its buffer name only until it is built.
  InMemoryFlow::Configure(gate, OwnSection({{kSyncBufferNode, StringValue({"pacer"})}}));
  flow.Start();
  for (int cycle = 0; cycle < 5; ++cycle) {
    flow.Cycle();
  }

  // Each sync time stamped the next cycle's input frame.
  ASSERT_EQ(recording.stamps.size(), 5u);
  // Announced in cycle 0, so it appears on the input of cycle 1; the 3100 announced in cycle 3
  // likewise appears in cycle 4.
  EXPECT_EQ(recording.stamps[1], 3000u);
  EXPECT_EQ(recording.stamps[4], 3100u);
  // The buffered frame left one cycle late, with its sync time.
  EXPECT_EQ(flow.TappedTimestamps(kBufferId), (std::vector<uint64_t>{3000}));
  // The gate held 2900, 2950 and 3050 back: each was not the announced time.
  EXPECT_EQ(flow.TappedTimestamps(kGateId), (std::vector<uint64_t>{3000, 3100}));
}

}  // namespace
