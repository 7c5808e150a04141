// Broken messages against the client and the simulator link: seeded
// mutations of valid messages go through OnMessage (with calls open) and
// ProcessPkg, and a peer sends partial messages, closes mid-message or sends
// the largest payload. Each ends in logs and ended calls, never in a crash
// (this runs under the sanitizers) or a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Nodes/File/tests/LogCapture.h"
#include "Service/Connection/CorvaneSimConnection.h"
#include "Service/Connection/HXRPCClient.h"
#include "Service/Connection/tests/ConnectionTestSupport.h"
#include "Service/Connection/tests/J9PeerProcess.h"

namespace {

using namespace Halvex::Testing;
using Halvex::CorvaneSimConnection;
using Halvex::Corvane::LogLevel;
using Halvex::Corvane::Testing::LogCapture;
namespace S = Halvex::Serialization;

constexpr size_t kOpenCalls = 4;
constexpr int kMutations = 3000;

// Valid messages for call `id`, one of each kind the client and link read.
std::vector<Bytes> Seeds(uint32_t id) {
  return {Message(1, id, BoolReply(true)), Message(2, id, {0}), Message(3, id), Message(4, id, {1, 2, 3, 4}),
          Message(7, id, {'l', 'o', 'g'})};
}

// A message block with a copy of `bytes`, its length taken from them, not
// from the header inside.
std::unique_ptr<HXRPCMessage> Block(const Bytes& bytes) {
  auto message = HXRPCMessage::Allocate(bytes.size());
  std::copy(bytes.begin(), bytes.end(), message->data);
  return message;
}

// Truncated (short headers too), bit-flipped, with another type or id, with
// the header's length past the data, or with the root offset moved.
Bytes Mutate(Bytes bytes, std::mt19937& random, uint32_t someId) {
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<size_t> position(0, bytes.size() - 1);
  switch (kind(random)) {
    case 0:
      bytes.resize(position(random));
      break;
    case 1:
      bytes[position(random)] ^= static_cast<uint8_t>(1u << (random() % 8));
      break;
    case 2:
      bytes[3] = static_cast<uint8_t>(random());
      break;
    case 3:
      WriteHXRPCLittleEndian32(bytes.data() + 4, someId);
      break;
    case 4:
      bytes[0] = static_cast<uint8_t>(bytes.size() + 1 + random() % 200);
      break;
    default:
      if (bytes.size() >= 12) {
        WriteHXRPCLittleEndian32(bytes.data() + 8, static_cast<uint32_t>(random()));
      }
      break;
  }
  return bytes;
}

TEST(HXRPCBadInputTest, MutatedMessagesEndCallsOrAreDroppedWithoutHarm) {
  LogCapture log;
  auto connection = std::make_shared<FakeConnection>();
  HXRPCClient<std::shared_ptr<FakeConnection>> client(connection);
  J9PeerProcess peer;
  ASSERT_NE(peer.Port(), 0);
  CorvaneSimConnection link(peer.Port());

  std::mt19937 random(40);
  std::vector<std::unique_ptr<HXRPCCall<S::Bool>>> calls;
  int ended = 0;
  for (int i = 0; i < kMutations; ++i) {
    if (i % 10 == 0) {
      calls.clear();  // an unknown type leaves its call pending, but forgotten
    }
    while (calls.size() < kOpenCalls) {
      calls.push_back(client.Call<S::Bool>(HXRPCMethod::LoadFlow, nullptr, 0));
    }
    const uint32_t id = calls[random() % calls.size()]->Id();
    const auto seeds = Seeds(id);
    const Bytes mutated = Mutate(seeds[random() % seeds.size()], random, random() % 4 == 0 ? 99 : id);
    link.ProcessPkg(*Block(mutated));
    connection->onMessage(Block(mutated));
    for (auto& call : calls) {
      ::testing::internal::CaptureStderr();
      call->Read(0);
      ::testing::internal::GetCapturedStderr();
    }
    for (auto call = calls.begin(); call != calls.end();) {
      const bool done = (*call)->Stream().Status() != HXRPCStream::kPending;
      ended += done ? 1 : 0;
      call = done ? calls.erase(call) : call + 1;
    }
  }
  EXPECT_GT(ended, kMutations / 10);
  EXPECT_FALSE(log.At(LogLevel::Error).empty());
}

// A peer answers a call with an unknown type (the call stays pending,
// forgotten) and resets the link. Dropping the call then sends a cancel on
// the dead link: like every send after the close, it completes with false at
// once rather than wait for a socket that never becomes writable again.
TEST(HXRPCBadInputTest, SendsAfterThePeerWentAwayCompleteWithFalse) {
  for (const char* away : {"close", "reset"}) {
    SCOPED_TRACE(away);
    J9PeerProcess peer;
    ASSERT_NE(peer.Port(), 0);
    auto connection = std::make_shared<CorvaneSimConnection>(peer.Port());
    HXRPCClient<std::shared_ptr<CorvaneSimConnection>> client(connection);
    auto call = client.Call<S::Bool>(HXRPCMethod::LoadFlow, nullptr, 0);
    ASSERT_TRUE(peer.Command("raw 0000000901000000"));
    ASSERT_TRUE(peer.Command(away));
    // The close shows as a call that opens nothing (id 0).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerReadLimitMs);
    while (client.Call<S::Void>(HXRPCMethod::SetParameter, nullptr, 0)->Id() != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(call->Stream().Status(), HXRPCStream::kPending);
    for (int send = 0; send < 3; ++send) {
      std::promise<bool> sent;
      const uint8_t cancel[kHXRPCHeaderSize] = {0, 0, 0, 3, 1, 0, 0, 0};
      connection->Send(cancel, sizeof cancel, [&sent](bool succeeded) { sent.set_value(succeeded); });
      auto result = sent.get_future();
      ASSERT_EQ(result.wait_for(std::chrono::milliseconds(kPeerReadLimitMs)), std::future_status::ready);
      EXPECT_FALSE(result.get()) << "send " << send;
    }
    call.reset();
  }
}

// What a peer sends to call 1, the status the call then ends with and the
// first Error log line's beginning ("" for none).
struct Knob {
  const char* name;
  std::vector<std::string> commands;
  uint8_t status;
  const char* error;
};
void PrintTo(const Knob& knob, std::ostream* out) { *out << knob.name; }

class HXRPCPeerKnobTest : public ::testing::TestWithParam<Knob> {};

TEST_P(HXRPCPeerKnobTest, EndsTheCallWithoutHarm) {
  const auto& knob = GetParam();
  LogCapture log;
  J9PeerProcess peer;
  ASSERT_NE(peer.Port(), 0);
  auto connection = std::make_shared<CorvaneSimConnection>(peer.Port());
  HXRPCClient<std::shared_ptr<CorvaneSimConnection>> client(connection);
  auto call = client.Call<S::Bool>(HXRPCMethod::LoadFlow, nullptr, 0);
  for (const auto& command : knob.commands) {
    ASSERT_TRUE(peer.Command(command)) << command;
  }

  ::testing::internal::CaptureStderr();
  // Null also for a reply that fails verification: read on until the end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerReadLimitMs);
  while ((call->Read(kPeerReadLimitMs) != nullptr || call->Stream().Status() == HXRPCStream::kPending) &&
         std::chrono::steady_clock::now() < deadline) {
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(call->Stream().Status(), knob.status);
  const auto errors = log.At(LogLevel::Error);
  if (knob.error[0] == '\0') {
    EXPECT_TRUE(errors.empty()) << errors[0];
  } else {
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].rfind(knob.error, 0), 0u) << errors[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peer, HXRPCPeerKnobTest,
    ::testing::Values(
        Knob{"TrailerInPieces", {"raw 01", "raw 0000", "raw 0201000000", "raw 00"}, 0, ""},
        Knob{"CloseInTheLength", {"raw 0500", "close"}, 1, "ReadLength error: "},
        Knob{"CloseInTheHeader", {"raw 05000001", "close"}, 1, "Pkg read error "},
        Knob{"CloseInThePayload", {"bool 1 1", "raw 0500000101000000aabb", "close"}, 1, "Pkg read error "},
        Knob{"LargestPayloadForAnotherCall", {"big 99 1 16777215", "bool 1 1", "trailer 1 0"}, 0, ""},
        Knob{"LargestPayloadForTheCall", {"big 1 1 16777215", "trailer 1 3"}, 3, ""},
        Knob{"LargestLogLine", {"big 1 7 16777215", "trailer 1 0"}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
