// The HXRPC client over a connection that records sends and delivers
// messages on the test's thread: request bytes, ids, how each message type
// ends a call, reading with time-outs, cancel, close and late deliveries.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

#include "Nodes/File/tests/LogCapture.h"
#include "Service/Connection/HXRPCClient.h"
#include "Service/Connection/tests/ConnectionTestSupport.h"

namespace {

// Set on a link thread whose notifications are held back, as a preemption
// between a send's completion and its notify would hold them.
thread_local bool holdBackBroadcasts = false;
std::atomic<bool> heldBroadcastStarted{false};
// Set by the test once the waiting call has returned, and by a held notify
// that found it set: the notify would then reach a completion on the stack
// of a call that is gone, so it is not passed on.
std::atomic<bool> waiterReturned{false};
std::atomic<bool> notifiedAfterTheWaiterReturned{false};

}  // namespace

// Every condition variable's notify_all ends here; the real one follows.
extern "C" int pthread_cond_broadcast(pthread_cond_t* condition) noexcept {
  using Broadcast = int (*)(pthread_cond_t*);
  static const auto next = reinterpret_cast<Broadcast>(dlsym(RTLD_NEXT, "pthread_cond_broadcast"));
  if (holdBackBroadcasts) {
    heldBroadcastStarted = true;
    // Long enough for a waiter that need not wait for this notify to return.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!waiterReturned && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (waiterReturned) {
      notifiedAfterTheWaiterReturned = true;
      return 0;
    }
  }
  return next(condition);
}

namespace {

using namespace Halvex::Testing;
using Halvex::Corvane::LogLevel;
using Halvex::Corvane::Testing::LogCapture;
namespace S = Halvex::Serialization;

constexpr uint8_t kPending = HXRPCStream::kPending;
constexpr auto kData = static_cast<uint8_t>(HXRPCMessageType::Data);
constexpr auto kTrailer = static_cast<uint8_t>(HXRPCMessageType::Trailer);
constexpr auto kCancel = static_cast<uint8_t>(HXRPCMessageType::Cancel);
constexpr auto kOpen = static_cast<uint8_t>(HXRPCMessageType::Open);

class HXRPCClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<HXRPCCall<S::Bool>> Call() { return client->Call<S::Bool>(HXRPCMethod::LoadFlow, nullptr, 0); }

  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
  std::unique_ptr<HXRPCClient<std::shared_ptr<FakeConnection>>> client =
      std::make_unique<HXRPCClient<std::shared_ptr<FakeConnection>>>(connection);
};

TEST_F(HXRPCClientTest, RequestsCarryLengthTypeIdMethodAndDataWithIdsOneThreeFive) {
  const Bytes data{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  auto first = client->Call<S::Void>(HXRPCMethod::SetParameter, data.data(), data.size());
  auto second = client->Call<S::Bool>(HXRPCMethod::LoadFlow, data.data(), 0);
  auto third = client->Call<S::SignalFrame>(HXRPCMethod::StreamSignalFrames, data.data(), 1);

  EXPECT_EQ(first->Id(), 1u);
  EXPECT_EQ(second->Id(), 3u);
  EXPECT_EQ(third->Id(), 5u);
  const auto sent = connection->Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (Bytes{0x0E, 0, 0, 0, 1, 0, 0, 0, 0xDE, 0x84, 0xD4, 0x13, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(sent[1], (Bytes{4, 0, 0, 0, 3, 0, 0, 0, 0x84, 0x4E, 0xE2, 0x48}));
  EXPECT_EQ(sent[2], (Bytes{5, 0, 0, 0, 5, 0, 0, 0, 0xDF, 0x75, 0x67, 0x2F, 10}));
  EXPECT_EQ(first->Stream().Status(), kPending);
}

// Each message type that ends a call, its status and log; afterwards the
// call is out of the table, so a later reply for its id is dropped.
struct Ending {
  const char* name;
  uint8_t type;
  Bytes payload;
  bool openThrows;
  uint8_t status;
  const char* errorLog;
};
// Named in test listings by its case, not by its bytes (which hold pointers).
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class HXRPCClientEndingTest : public HXRPCClientTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(HXRPCClientEndingTest, EndsTheCallAndForgetsIt) {
  const auto& ending = GetParam();
  LogCapture log;
  connection->throwOnOpen = ending.openThrows;
  auto call = Call();
  connection->Deliver(ending.type, call->Id(), ending.payload);
  connection->Deliver(kData, call->Id(), BoolReply(true));

  EXPECT_EQ(call->Stream().Status(), ending.status);
  EXPECT_EQ(call->Read(0), nullptr);
  const auto errors = log.At(LogLevel::Error);
  if (ending.errorLog[0] == '\0') {
    EXPECT_TRUE(errors.empty());
  } else {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(ending.errorLog, 0), 0u) << errors[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, HXRPCClientEndingTest,
    ::testing::Values(Ending{"TrailerZero", kTrailer, {0, 9}, false, 0, ""},
                      Ending{"TrailerSeven", kTrailer, {7}, false, 7, ""},
                      Ending{"TrailerEmpty", kTrailer, {}, false, 1, "Bad trailing metadata len 8"},
                      Ending{"CancelFromPeer", kCancel, {}, false, 1, ""},
                      Ending{"Open", kOpen, {0x34, 0x12, 0xFF, 0x56}, false, 0, ""},
                      // The TCP links throw from SetOpen on their own thread.
                      Ending{"OpenRefused", kOpen, {1, 2, 3, 4}, true, 1, "SetOpen failed: Set_Open shouldn't"},
                      Ending{"OpenTooShort", kOpen, {1, 2, 3}, false, 1, "Bad open metadata len 11"},
                      Ending{"UnknownType", 9, {}, false, kPending, "Unknown msg type 9"},
                      Ending{"RequestType", 0, {}, false, kPending, "Unknown msg type 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HXRPCClientTest, OpenValueIsBytesZeroAndOneWithByteThreeAbove) {
  auto call = Call();
  connection->Deliver(kOpen, call->Id(), {0x34, 0x12, 0xFF, 0x56, 0x77});
  EXPECT_EQ(connection->openValues, (std::vector<uint32_t>{0x561234}));
}

TEST_F(HXRPCClientTest, RepliesQueuedBeforeTheTrailerAreReadThenNullAtOnce) {
  auto call = Call();
  connection->Deliver(kData, call->Id(), BoolReply(true));
  connection->Deliver(kData, call->Id(), BoolReply(false));
  connection->Deliver(kTrailer, call->Id(), {0});

  const auto* first = call->Read(0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->value());
  const auto* second = call->Read(kHXRPCWaitForever);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->value());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call->Read(kHXRPCWaitForever), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(call->Stream().Status(), 0);
}

TEST_F(HXRPCClientTest, ReadWaitsForARepliesFromTheLinkThread) {
  auto call = client->Call<S::Void>(HXRPCMethod::SetParameter, nullptr, 0);
  EXPECT_EQ(call->Read(0), nullptr);
  EXPECT_EQ(call->Read(20), nullptr);
  EXPECT_EQ(call->Stream().Status(), kPending);  // a time-out changes nothing

  std::thread link([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    connection->Deliver(kData, call->Id(), VoidReply());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    connection->Deliver(kCancel, call->Id());
  });
  EXPECT_NE(call->Read(kHXRPCWaitForever), nullptr);
  EXPECT_EQ(call->Read(kHXRPCWaitForever), nullptr);  // woken by the end
  link.join();
  EXPECT_EQ(call->Stream().Status(), 1);
}

TEST_F(HXRPCClientTest, UnverifiableRepliesReadAsNullOnStandardError) {
  auto call = Call();
  const Bytes valid = BoolReply(true);
  Bytes outside = valid;
  outside[0] = 0xF0;  // root offset past the end
  for (const Bytes& payload : {Bytes{}, Bytes{4, 0, 0}, outside, Message(kData, 1)}) {
    connection->Deliver(kData, call->Id(), payload);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call->Read(0), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Read: Invalid data\n");
  }
  EXPECT_EQ(call->Stream().Status(), kPending);
}

TEST_F(HXRPCClientTest, MessagesForUnknownIdsAreDroppedSilently) {
  LogCapture log;
  auto call = Call();
  connection->Deliver(kData, 99, BoolReply(true));
  connection->Deliver(kTrailer, 99, {});
  connection->Deliver(8, 99, {});
  EXPECT_EQ(call->Read(0), nullptr);
  EXPECT_EQ(call->Stream().Status(), kPending);
  EXPECT_TRUE(log.At(LogLevel::Error).empty());
}

TEST_F(HXRPCClientTest, DroppingAPendingCallCancelsItOnceAndAnEndedOneNot) {
  auto pending = client->Call<S::Bool>(HXRPCMethod::LoadFlow, nullptr, 0);
  auto ended = client->Call<S::Bool>(HXRPCMethod::LoadFlow, nullptr, 0);
  connection->Deliver(kTrailer, ended->Id(), {0});
  ended.reset();
  EXPECT_EQ(connection->Sent().size(), 2u);

  // The table keeps the stream until the peer answers the cancel.
  HXRPCStream& stream = pending->Stream();
  pending.reset();
  EXPECT_EQ(stream.Status(), 1);
  const auto sent = connection->Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], (Bytes{0, 0, 0, 3, 1, 0, 0, 0}));
}

// The reply that fills a pending call's queue pauses the link; reading half
// of it, or ending the call, resumes it. Once the call has ended nobody reads
// on, so replies beyond a full queue are dropped, counted and said once.
TEST(HXRPCStreamBoundTest, AFullQueuePausesTheLinkUntilReadOrEnded) {
  LogCapture log;
  auto connection = std::make_shared<FakeConnection>();
  HXRPCClient<std::shared_ptr<FakeConnection>> client(connection, 4);
  auto call = client.Call<S::Bool>(HXRPCMethod::LoadFlow, nullptr, 0);
  const auto deliver = [&](int count) {
    for (int i = 0; i < count; ++i) connection->Deliver(kData, call->Id(), BoolReply(true));
  };
  deliver(3);
  EXPECT_EQ(connection->pauses, 0);
  deliver(1);
  EXPECT_EQ(connection->pauses, 1);
  ASSERT_NE(call->Read(0), nullptr);
  EXPECT_EQ(connection->pauses, 1) << "three still queued";
  ASSERT_NE(call->Read(0), nullptr);
  EXPECT_EQ(connection->pauses, 0);

  deliver(2);
  EXPECT_EQ(connection->pauses, 1);
  call->Cancel();
  EXPECT_EQ(connection->pauses, 0);
  deliver(3);
  EXPECT_EQ(call->Stream().Dropped(), 3u);
  EXPECT_EQ(log.At(LogLevel::Warning),
            (std::vector<std::string>{"Call 1 holds 4 unread replies: its further replies are dropped"}));
  for (int i = 0; i < 4; ++i) EXPECT_NE(call->Read(0), nullptr);
  EXPECT_EQ(call->Read(0), nullptr);
  EXPECT_EQ(connection->pauses, 0);
}

// Large replies fill a queue by their bytes before their count: a call of
// 4 replies holds at most 4 MiB, and reads on once it holds half of that.
TEST(HXRPCStreamBoundTest, LargeRepliesPauseTheLinkByTheirBytes) {
  auto connection = std::make_shared<FakeConnection>();
  HXRPCClient<std::shared_ptr<FakeConnection>> client(connection, 4);
  auto call = client.Call<S::Bool>(HXRPCMethod::LoadFlow, nullptr, 0);
  const Bytes large(3 * kHXRPCStreamBytesPerReply / 2);
  for (int i = 0; i < 2; ++i) connection->Deliver(kData, call->Id(), large);
  EXPECT_EQ(connection->pauses, 0);
  connection->Deliver(kData, call->Id(), large);
  EXPECT_EQ(connection->pauses, 1) << "three replies of 1.5 MiB";
  ASSERT_NE(call->Stream().Pop(0), nullptr);
  EXPECT_EQ(connection->pauses, 1) << "two replies, but 3 MiB";
  ASSERT_NE(call->Stream().Pop(0), nullptr);
  EXPECT_EQ(connection->pauses, 0);
}

TEST_F(HXRPCClientTest, CloseEndsPendingCallsAndLaterCallsSendNothing) {
  auto call = Call();
  connection->Deliver(kData, call->Id(), BoolReply(true));
  connection->onClose();

  EXPECT_EQ(call->Stream().Status(), 1);
  EXPECT_NE(call->Read(kHXRPCWaitForever), nullptr);  // queued before the close
  EXPECT_EQ(call->Read(kHXRPCWaitForever), nullptr);
  auto late = Call();
  EXPECT_EQ(late->Id(), 0u);
  EXPECT_EQ(late->Stream().Status(), 1);
  late.reset();
  EXPECT_EQ(connection->Sent().size(), 1u);
}

TEST_F(HXRPCClientTest, ARequestTheLinkFailedToSendEndsWithStatusOne) {
  LogCapture log;
  connection->sendResult = false;
  auto call = Call();
  EXPECT_EQ(call->Stream().Status(), 1);
  EXPECT_EQ(log.At(LogLevel::Error).size(), 1u);
  connection->Deliver(kData, call->Id(), BoolReply(true));  // no longer in the table
  EXPECT_EQ(call->Read(0), nullptr);
}

TEST_F(HXRPCClientTest, DeliveriesAfterTheClientIsGoneReachNothing) {
  auto call = Call();
  call.reset();
  client.reset();
  // The connection keeps the callbacks, as a link's thread may still run them.
  ASSERT_TRUE(connection->onMessage);
  connection->Deliver(kData, 1, BoolReply(true));
  connection->Deliver(kTrailer, 1, {0});
  connection->onClose();
}

// Completes each send on a thread of its own whose notify comes late, and
// returns from Send once that thread is notifying.
class LateNotifyConnection : public FakeConnection {
 public:
  using FakeConnection::Send;
  void Send(const uint8_t*, size_t, SendDone done) override {
    linkThread = std::thread([done = std::move(done)] {
      holdBackBroadcasts = true;
      done(true);
    });
    while (!heldBroadcastStarted) std::this_thread::yield();
  }

  std::thread linkThread;
};

TEST(HXRPCSendCompletionTest, TheWaiterReturnsOnlyOnceTheLinkThreadHasNotified) {
  heldBroadcastStarted = false;
  waiterReturned = false;
  notifiedAfterTheWaiterReturned = false;
  auto connection = std::make_shared<LateNotifyConnection>();
  HXRPCClient<std::shared_ptr<FakeConnection>> client(connection);
  client.Cancel(7);  // returns once the send is done
  waiterReturned = true;
  connection->linkThread.join();
  EXPECT_FALSE(notifiedAfterTheWaiterReturned) << "the link thread notified a completion whose call had returned";
}

TEST(HXRPCMessageTest, HeaderIsLengthTypeIdLittleEndian) {
  EXPECT_EQ(Message(kCancel, 5), (Bytes{0, 0, 0, 3, 5, 0, 0, 0}));
  uint8_t header[kHXRPCHeaderSize];
  WriteHXRPCHeader(header, kHXRPCMaxPayloadLength, 7, 0x12345678);
  EXPECT_EQ(Bytes(header, header + 8), (Bytes{0xFF, 0xFF, 0xFF, 7, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(ReadHXRPCPayloadLength(header), kHXRPCMaxPayloadLength);
  WriteHXRPCHeader(header, kHXRPCMaxPayloadLength + 2, 0, 0);
  EXPECT_EQ(ReadHXRPCPayloadLength(header), 1u);  // bits above 23 are dropped
}

TEST(HXRPCReplyTest, BoolAndVoidRepliesPassTheirVerifiers) {
  const Bytes boolean = BoolReply(true);
  auto verifier = S::MakeVerifier(boolean.data(), boolean.size());
  EXPECT_TRUE(verifier.VerifyBuffer<S::Bool>(nullptr));
  const Bytes nothing = VoidReply();
  auto voidVerifier = S::MakeVerifier(nothing.data(), nothing.size());
  EXPECT_TRUE(voidVerifier.VerifyBuffer<S::Void>(nullptr));
}

}  // namespace
