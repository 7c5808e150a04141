#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/ZeroMQ/ZMQSink.h"
#include "Nodes/ZeroMQ/ZMQSource.h"
#include "Nodes/ZeroMQ/tests/ZeroMQTestSupport.h"

namespace Halvex::Corvane {
namespace {

using namespace Testing;

constexpr uint32_t kStreamEP = 0x64a24230;
constexpr uint32_t kPubParamPullEP = 0x42bd8ac3;
constexpr uint32_t kPubParamPushEP = 0xe5c19ee8;
constexpr uint32_t kEnableEndOfData = 0x4cae1e5e;
constexpr uint32_t kSendHWM = 0xce3923a1;
constexpr uint32_t kReceiveHWM = 0xe81fe294;
constexpr uint32_t kOverwriteTimestamp = 0x19c02cce;

const uint32_t kNoInputs[1] = {};

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Slots 0 and 1 feed the sink; slot 2 is the source's output.
class ZMQSourceSinkTest : public ::testing::Test {
 protected:
  ZMQSourceSinkTest() {
    sink.services = &services;
    source.services = &services;
  }

  // Writes a frame into an input slot of the sink with the given status.
  Bytes Feed(uint32_t index, uint32_t counter, ProcessResult status = ProcessResult::Continue, size_t rows = 1) {
    const Bytes frame = MakeFrame(counter, 1000 + counter, rows);
    frames[index].CopyFrom(frame);
    frames[index].SetStatus(status);
    return frame;
  }
  ProcessResult SinkProcess() { return sink.Process(frames, sinkInputs, 3); }
  // The source waits for ever when a frame is lost; a test that loses one
  // fails, and releases the source with an end of data of its own.
  ProcessResult SourceProcess() {
    auto result = std::async(std::launch::async, [this] { return source.Process(frames, kNoInputs, 2); });
    if (result.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      ADD_FAILURE() << "the source got no frame";
      Peer(zmq::socket_type::push, stream, false).Send(Bytes{});
    }
    return result.get();
  }

  EndpointDir dir;
  std::string stream = dir.Ipc("stream");
  RecordingServices services;
  LogCapture log;
  std::array<SignalFrame, 4> frames;
  const uint32_t sinkInputs[2] = {0, 1};
  ZMQSink sink{21};
  ZMQSource source{22};
};

class ZMQEndOfDataTest : public ZMQSourceSinkTest, public ::testing::WithParamInterface<bool> {};

// The source's flag decides what the sink's end of data means to it.
TEST_P(ZMQEndOfDataTest, FramesArriveByteForByteThenTearDownEndsTheData) {
  const bool endOfData = GetParam();
  Configure(source, SectionBuilder().String(kStreamEP, stream).Bool(kEnableEndOfData, endOfData));
  Configure(sink, SectionBuilder().String(kStreamEP, stream));
  source.BuildUp();
  sink.BuildUp();

  for (uint32_t counter = 0; counter < 4; ++counter) {
    // A large frame too, and one input each cycle that did not run.
    const Bytes sent = Feed(counter % 2, counter, ProcessResult::Continue, counter == 2 ? 20000 : 1);
    Feed(1 - counter % 2, 100 + counter, ProcessResult::Break);
    EXPECT_EQ(SinkProcess(), ProcessResult::Continue);
    ASSERT_EQ(SourceProcess(), ProcessResult::Continue);
    EXPECT_EQ(SlotBytes(frames[2]), sent) << "frame " << counter;
  }
  sink.TearDown();
  EXPECT_EQ(SourceProcess(), endOfData ? ProcessResult::EndOfData : ProcessResult::Break);
  source.TearDown();
  EXPECT_EQ(log.Count(LogLevel::Warning, ""), 0) << "nothing was lost";
}

INSTANTIATE_TEST_SUITE_P(EnableEndOfData, ZMQEndOfDataTest, ::testing::Bool());

// libzmq drops what a socket still queues when it disconnects with linger 0;
// the sink's last frames and its end of data must get through, also to a
// receiver that comes up only while the sink is being torn down.
TEST_F(ZMQSourceSinkTest, TearDownDeliversWhatIsQueuedEvenBeforeTheSourceIsUp) {
  stream = FreeTcpEndpoint();
  Configure(sink, SectionBuilder().String(kStreamEP, stream));
  Configure(source, SectionBuilder().String(kStreamEP, stream));
  sink.BuildUp();
  std::vector<Bytes> sent;
  for (uint32_t counter = 0; counter < 5; ++counter) {
    sent.push_back(Feed(0, counter));
    SinkProcess();
  }
  auto lateSource = std::async(std::launch::async, [this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.BuildUp();
  });
  sink.TearDown();
  lateSource.get();
  EXPECT_EQ(log.Count(LogLevel::Warning, ""), 0) << "nothing was lost";

  for (const auto& frame : sent) {
    ASSERT_EQ(SourceProcess(), ProcessResult::Continue);
    EXPECT_EQ(SlotBytes(frames[2]), frame);
  }
  EXPECT_EQ(SourceProcess(), ProcessResult::EndOfData);
  source.TearDown();
}

// Dropped frames make one Warning with their count when the run ends, not a
// line each (3000 frames once made 2000 Error lines).
TEST_F(ZMQSourceSinkTest, FramesBeyondAFullQueueAreCountedInOneWarning) {
  Configure(sink, SectionBuilder().String(kStreamEP, stream).Int32(kSendHWM, 1));
  sink.BuildUp();  // nobody binds the stream: the queue fills up
  for (uint32_t counter = 0; counter < 3000; ++counter) {
    Feed(0, counter);
    EXPECT_EQ(SinkProcess(), ProcessResult::Continue);
  }
  EXPECT_EQ(log.Count(LogLevel::Error, ""), 0);
  sink.TearDown();
  // Those refused by the full queue and those it held for nobody.
  EXPECT_EQ(log.Count(LogLevel::Warning, "zmqSink 21 discarded 3000 frame(s) and the end of data"), 1);
  EXPECT_EQ(log.Count(LogLevel::Warning, ""), 1);
}

// libzmq queues frames for a receiver that has not come yet and drops them
// when the sink lets go of the endpoint: they are lost as surely as refused ones.
TEST_F(ZMQSourceSinkTest, FramesQueuedForAReceiverThatNeverComesAreCounted) {
  Configure(sink, SectionBuilder().String(kStreamEP, stream));
  sink.BuildUp();
  for (uint32_t counter = 0; counter < 50; ++counter) {
    Feed(0, counter);
    EXPECT_EQ(SinkProcess(), ProcessResult::Continue);
  }
  sink.TearDown();
  EXPECT_EQ(log.Count(LogLevel::Warning, "zmqSink 21 discarded 50 frame(s) and the end of data: no receiver took "
                                         "them in time"),
            1);
  EXPECT_EQ(log.Count(LogLevel::Warning, ""), 1);
}

// Frames sent after the receiver has gone wait for its return, in vain.
TEST_F(ZMQSourceSinkTest, FramesSentAfterTheReceiverLeftAreCounted) {
  Configure(source, SectionBuilder().String(kStreamEP, stream));
  Configure(sink, SectionBuilder().String(kStreamEP, stream));
  source.BuildUp();
  sink.BuildUp();
  const Bytes sent = Feed(0, 0);
  SinkProcess();
  ASSERT_EQ(SourceProcess(), ProcessResult::Continue);
  EXPECT_EQ(SlotBytes(frames[2]), sent);
  source.TearDown();
  // The sink learns of the closed connection from libzmq's I/O thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (uint32_t counter = 1; counter <= 10; ++counter) {
    Feed(0, counter);
    SinkProcess();
  }
  sink.TearDown();
  EXPECT_EQ(log.Count(LogLevel::Warning, "zmqSink 21 discarded 10 frame(s) and the end of data"), 1);
}

// A StreamEP set during a run takes effect at the next BuildUp: TearDown
// lets go of the endpoint it connected, and still reports what it lost.
TEST_F(ZMQSourceSinkTest, StreamEndpointChangedDuringARunTakesEffectAtTheNextRun) {
  Configure(sink, SectionBuilder().String(kStreamEP, stream));
  sink.BuildUp();
  for (uint32_t counter = 0; counter < 5; ++counter) {
    Feed(0, counter);
    SinkProcess();
  }
  const std::string next = dir.Ipc("next");
  Configure(sink, SectionBuilder().String(kStreamEP, next));
  EXPECT_NO_THROW(sink.TearDown());
  EXPECT_EQ(log.Count(LogLevel::Warning, "zmqSink 21 discarded 5 frame(s) and the end of data"), 1);

  // Nothing of the next run goes to the old endpoint.
  stream = next;
  Configure(source, SectionBuilder().String(kStreamEP, next));
  source.BuildUp();
  sink.BuildUp();
  std::vector<Bytes> sent;
  for (uint32_t counter = 0; counter < 4; ++counter) {
    sent.push_back(Feed(0, counter));
    SinkProcess();
  }
  for (const auto& frame : sent) {
    ASSERT_EQ(SourceProcess(), ProcessResult::Continue);
    EXPECT_EQ(SlotBytes(frames[2]), frame);
  }
  sink.TearDown();
  source.TearDown();
}

TEST_F(ZMQSourceSinkTest, UndeliveredFramesAndEndOfDataAreCountedAndTheEndpointsReleased) {
  const std::string back = dir.Ipc("back");
  Configure(sink, SectionBuilder().String(kStreamEP, stream).Int32(kSendHWM, 1).String(kPubParamPullEP, back));
  sink.BuildUp();  // nobody binds the stream: the queue fills up
  for (uint32_t counter = 0; counter < 5; ++counter) {
    Feed(0, counter);
    EXPECT_EQ(SinkProcess(), ProcessResult::Continue);
  }
  // The end of data times out within the linger: reported, not an error.
  EXPECT_NO_THROW(sink.TearDown());
  EXPECT_EQ(log.Count(LogLevel::Warning,
                      "zmqSink 21 discarded 5 frame(s) and the end of data: no receiver took them in time"),
            1);
  // The pull endpoint is free for the next run.
  Peer rebound(zmq::socket_type::pull, back, true);
}

TEST_F(ZMQSourceSinkTest, SourceDropsMessagesThatAreNoFramesAndWaitsForOne) {
  Configure(source, SectionBuilder().String(kStreamEP, stream).Int32(kReceiveHWM, 100));
  source.BuildUp();
  Peer sender(zmq::socket_type::push, stream, false);
  const Bytes good = MakeFrame(9, 99);
  Bytes badLength = good;
  badLength[0] += 1;
  Bytes truncated(good.begin(), good.end() - 8);
  truncated[0] -= 8;
  Bytes scrambled = good;
  for (size_t i = 4; i < scrambled.size(); i += 3) {
    scrambled[i] ^= 0xa5;
  }
  // A frame that passes verification but whose nested state changes do not.
  Bytes brokenStateChanges;
  {
    const Bytes notAParameterSet = {12, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4, 5, 6, 7, 8};
    flatbuffers::FlatBufferBuilder fbb;
    const auto stateChanges = fbb.CreateVector(notAParameterSet);
    const float data[] = {1.0f};
    fbb.FinishSizePrefixed(BuildSignalFrame(fbb, {1}, 9, 99, 11, 12, data, stateChanges));
    brokenStateChanges.assign(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  }
  for (const Bytes& bad : {Bytes{1, 2, 3}, badLength, truncated, scrambled, brokenStateChanges}) {
    ASSERT_TRUE(sender.Send(bad));
  }
  ASSERT_TRUE(sender.Send(good));

  EXPECT_EQ(SourceProcess(), ProcessResult::Continue);
  EXPECT_EQ(SlotBytes(frames[2]), good);
  EXPECT_EQ(log.Count(LogLevel::Warning, "Dropped a received message that is no valid SignalFrame"), 5);
  source.TearDown();
}

TEST_F(ZMQSourceSinkTest, NodeMessagesCrossTheBackChannelFromSourceToSink) {
  const std::string back = dir.Ipc("back");
  Configure(source, SectionBuilder().String(kStreamEP, stream).String(kPubParamPushEP, back));
  Configure(sink, SectionBuilder().String(kStreamEP, stream).String(kPubParamPullEP, back));
  source.BuildUp();
  sink.BuildUp();

  const Bytes message = MakeNodeMessage(5, 1234);
  source.SetParameters({}, message, {});
  for (int cycle = 0; cycle < 2000 && services.messages.empty(); ++cycle) {
    SinkProcess();
  }
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0], message);
  EXPECT_EQ(services.senders[0], &sink);

  // The sink drops what is no parameter set, with a Warning.
  Peer intruder(zmq::socket_type::push, back, false);
  ASSERT_TRUE(intruder.Send("no parameters"));
  for (int cycle = 0; cycle < 2000 && log.Count(LogLevel::Warning, "Dropped") == 0; ++cycle) {
    SinkProcess();
  }
  EXPECT_EQ(log.Count(LogLevel::Warning, "Dropped a received node message that is no valid ParameterSet"), 1);
  EXPECT_EQ(services.messages.size(), 1u);
  sink.TearDown();
  source.TearDown();
}

TEST_F(ZMQSourceSinkTest, SourcePublishesNodeMessagesAndWritesTheFrameThatComesWithThem) {
  const std::string pull = dir.Ipc("pull");
  Configure(source, SectionBuilder().String(kStreamEP, stream).String(kPubParamPullEP, pull));
  source.BuildUp();
  Peer parameters(zmq::socket_type::push, pull, false);
  Peer sender(zmq::socket_type::push, stream, false);
  const Bytes message = MakeNodeMessage(3, 7);
  ASSERT_TRUE(parameters.Send(message));
  ASSERT_TRUE(parameters.Send("garbage"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both at the source before its poll
  const Bytes frame = MakeFrame(1, 2);
  ASSERT_TRUE(sender.Send(frame));

  EXPECT_EQ(SourceProcess(), ProcessResult::Continue);
  EXPECT_EQ(SlotBytes(frames[2]), frame);
  // The garbage may come in with the next poll.
  ASSERT_TRUE(sender.Send(frame));
  EXPECT_EQ(SourceProcess(), ProcessResult::Continue);
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0], message);
  EXPECT_EQ(services.senders[0], &source);
  EXPECT_EQ(log.Count(LogLevel::Warning, "Dropped a received node message"), 1);
  source.TearDown();
}

TEST_F(ZMQSourceSinkTest, OverwriteTimestampReplacesOnlyAStoredTimestamp) {
  Configure(source, SectionBuilder().String(kStreamEP, stream).Bool(kOverwriteTimestamp, true));
  source.BuildUp();
  Peer sender(zmq::socket_type::push, stream, false);

  const uint64_t before = NowMs();
  ASSERT_TRUE(sender.Send(MakeFrame(1, 5)));
  ASSERT_EQ(SourceProcess(), ProcessResult::Continue);
  const auto* stamped = ReadSignalFrame(frames[2]);
  EXPECT_GE(stamped->timestamp(), before);
  EXPECT_LE(stamped->timestamp(), NowMs());
  EXPECT_EQ(stamped->counter(), 1u);

  ASSERT_TRUE(sender.Send(MakeFrame(2, 0)));  // a timestamp of 0 is not stored
  ASSERT_EQ(SourceProcess(), ProcessResult::Continue);
  const auto* unstamped = ReadSignalFrame(frames[2]);
  EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(unstamped)->CheckField(
      Serialization::SignalFrame::VT_TIMESTAMP));
  EXPECT_EQ(unstamped->counter(), 2u);
  source.TearDown();
}

TEST_F(ZMQSourceSinkTest, SourceBindsItsEndpointsAgainInTheNextRun) {
  stream = FreeTcpEndpoint();
  Configure(source, SectionBuilder().String(kStreamEP, stream).String(kPubParamPullEP, dir.Ipc("pull")));
  Configure(sink, SectionBuilder().String(kStreamEP, stream));
  for (uint32_t run = 0; run < 3; ++run) {
    source.BuildUp();
    sink.BuildUp();
    const Bytes sent = Feed(0, run);
    SinkProcess();
    ASSERT_EQ(SourceProcess(), ProcessResult::Continue) << "run " << run;
    EXPECT_EQ(SlotBytes(frames[2]), sent);
    sink.TearDown();
    EXPECT_EQ(SourceProcess(), ProcessResult::EndOfData);
    source.TearDown();
  }
}

TEST_F(ZMQSourceSinkTest, ANewPushEndpointReplacesTheOldPeer) {
  Peer first(zmq::socket_type::pull, dir.Ipc("first"), true);
  Peer second(zmq::socket_type::pull, dir.Ipc("second"), true);
  Configure(source, SectionBuilder().String(kPubParamPushEP, dir.Ipc("first")));
  const Bytes one = MakeNodeMessage(1, 1);
  const Bytes two = MakeNodeMessage(1, 2);
  const Bytes three = MakeNodeMessage(1, 3);
  source.SetParameters({}, one, {});
  EXPECT_EQ(first.Receive(), one);

  Configure(source, SectionBuilder().String(kPubParamPushEP, dir.Ipc("second")));
  source.SetParameters({}, two, {});
  source.SetParameters({}, three, {});
  EXPECT_EQ(second.Receive(), two);
  EXPECT_EQ(second.Receive(), three);
  EXPECT_FALSE(first.Receive(100).has_value());
}

TEST_F(ZMQSourceSinkTest, UnusedPushEndpointNeedsNoDisconnectAndNoEndpointSendsNothing) {
  Configure(source, SectionBuilder().String(kStreamEP, stream));
  Configure(sink, SectionBuilder().String(kStreamEP, stream).String(kPubParamPushEP, dir.Ipc("unused")));
  source.BuildUp();
  sink.BuildUp();
  sink.TearDown();  // never connected: nothing to disconnect
  EXPECT_EQ(SourceProcess(), ProcessResult::EndOfData);
  source.SetParameters({}, MakeNodeMessage(1, 1), {});
  EXPECT_TRUE(services.messages.empty());
  source.TearDown();
}

struct ConfigurationCase {
  const char* name;
  bool source;
  std::string stream;
  std::optional<std::string> pull;
  const char* error;
};

void PrintTo(const ConfigurationCase& config, std::ostream* out) { *out << config.name; }

class ZMQConfigurationTest : public ZMQSourceSinkTest, public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_P(ZMQConfigurationTest, BuildUpRefusesMissingEndpoints) {
  const auto& config = GetParam();
  SectionBuilder section;
  section.String(kStreamEP, config.stream);
  if (config.pull) {
    section.String(kPubParamPullEP, *config.pull);
  }
  FlowNode& node = config.source ? static_cast<FlowNode&>(source) : sink;
  Configure(node, section);
  try {
    node.BuildUp();
    FAIL() << "no error";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), config.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, ZMQConfigurationTest,
    ::testing::Values(ConfigurationCase{"SinkStream", false, "", std::nullopt, "Endpoint must be configured"},
                      ConfigurationCase{"SinkPull", false, "ipc:///nowhere", "", "Endpoint must be configured"},
                      ConfigurationCase{"SourceStream", true, "", std::nullopt, "StreamEP must be configured"},
                      ConfigurationCase{"SourcePull", true, "ipc:///nowhere", "", "PubParamPullEP must be configured"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ZMQSourceSinkTest, UnusableSetupsRaise) {
  EXPECT_THROW(
      try { SourceProcess(); } catch (const FlowConfigurationError& error) {
        EXPECT_STREQ(error.what(), "Poller must be configured");
        throw;
      },
      FlowConfigurationError);
  Configure(sink, SectionBuilder().String(kPubParamPushEP, ""));
  EXPECT_THROW(sink.SetParameters({}, MakeNodeMessage(1, 1), {}), FlowConfigurationError);
}

}  // namespace
}  // namespace Halvex::Corvane
