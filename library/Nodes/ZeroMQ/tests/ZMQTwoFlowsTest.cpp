#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Core/Hash.h"
#include "Nodes/ZeroMQ/tests/ZeroMQTestSupport.h"

namespace Halvex::Corvane {
namespace {

using namespace Testing;
using namespace literals;

constexpr uint32_t kStreamEP = 0x64a24230;
constexpr uint32_t kPubParamPullEP = 0x42bd8ac3;
constexpr uint32_t kPubParamPushEP = 0xe5c19ee8;
constexpr uint32_t kEnableEndOfData = 0x4cae1e5e;
constexpr uint32_t kWaitMode = 0x534e7732;
constexpr uint32_t kWaitMS = 0xfb34522c;

constexpr int32_t kFrameCount = 40;

Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Size-prefixed frames one after another.
int CountRecords(const Bytes& records) {
  int count = 0;
  for (size_t at = 0; at + 4 <= records.size(); ++count) {
    at += 4 + flatbuffers::ReadScalar<uint32_t>(records.data() + at);
  }
  return count;
}

// Flow A (generator -> zmqSink) and flow B (zmqSource -> syncBuffer) run in
// two processes. A's frames reach B byte for byte and A's end of data ends
// B; the sync-point messages B publishes cross the back channel to A, where
// a subscribed sink hands them on to this test.
TEST(ZMQTwoFlowsTest, FramesGoFromFlowAToFlowBAndNodeMessagesComeBack) {
  EndpointDir dir;
  const std::string stream = dir.Ipc("stream");
  const std::string back = dir.Ipc("back");
  const std::string observed = dir.Ipc("observed");

  FlowFile()
      .Node(1, "generator", kRoot | kTap, {}, 1,
            SectionBuilder("Generator"_id).Int32("MaxFrameCount"_id, kFrameCount).Finish())
      .Node(2, "wait", 0, {}, 2, SectionBuilder().String(kWaitMode, "Continue").Int32(kWaitMS, 20).Finish())
      .Node(3, "zmqSink", 0, {1}, 3, SectionBuilder().String(kStreamEP, stream).String(kPubParamPullEP, back).Finish())
      .Node(4, "zmqSink", kSubscribe, {}, 4,
            SectionBuilder()
                .String(kStreamEP, dir.Ipc("unused"))
                .Bool(kEnableEndOfData, false)
                .String(kPubParamPushEP, observed)
                .Finish())
      .Write(dir.File("a.flow"));
  FlowFile()
      .Node(1, "zmqSource", kRoot | kTap | kSubscribe, {}, 1,
            SectionBuilder().String(kStreamEP, stream).String(kPubParamPushEP, back).Finish(), {2})
      .Node(2, "syncBuffer", 0, {1}, 2, SectionBuilder().Finish())
      .Write(dir.File("b.flow"));

  Peer observer(zmq::socket_type::pull, observed, true);
  ChildProcess flowB({ZEROMQ_FLOW_HOST, dir.File("b.flow"), dir.File("b.tap")});
  // Flow A is short; it starts once B has bound its stream, so that B's
  // messages reach A while it runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(dir.File("stream")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ChildProcess flowA({ZEROMQ_FLOW_HOST, dir.File("a.flow"), dir.File("a.tap")});
  ASSERT_TRUE(flowA.Started() && flowB.Started());
  EXPECT_EQ(flowA.Wait(std::chrono::seconds(40)), 0);
  EXPECT_EQ(flowB.Wait(std::chrono::seconds(10)), 0);

  const Bytes sent = ReadFile(dir.File("a.tap"));
  EXPECT_EQ(CountRecords(sent), kFrameCount);
  EXPECT_EQ(ReadFile(dir.File("b.tap")), sent);

  const auto message = observer.Receive(1000);
  ASSERT_TRUE(message.has_value());
  ASSERT_TRUE(Serialization::VerifySizePrefixedParameterSetBuffer(*message));
  EXPECT_EQ(Serialization::GetSizePrefixedParameterSet(message->data())->semantic(), 2u);
}

}  // namespace
}  // namespace Halvex::Corvane
