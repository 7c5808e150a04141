// The simulator link against a J9 simulator stand-in in Python on
// 127.0.0.1: the framing on the wire both ways, the consumed log lines, the
// peer closing, and the HXRPC client over the link.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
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

constexpr auto kWait = std::chrono::milliseconds(kPeerReadLimitMs);

// What the link hands to its callbacks, for waiting on from the test.
class Recorder {
 public:
  void Install(Halvex::CorvaneConnection& connection) {
    connection.SetCallbacks(
        [this](std::unique_ptr<HXRPCMessage> message) {
          std::lock_guard<std::mutex> lock(mutex_);
          messages_.emplace_back(message->data, message->data + message->length);
          changed_.notify_all();
        },
        [this] {
          std::lock_guard<std::mutex> lock(mutex_);
          ++closes_;
          changed_.notify_all();
        });
  }

  std::vector<Bytes> WaitForMessages(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return messages_.size() >= count; });
    return messages_;
  }

  int WaitForClose() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return closes_ > 0; });
    return closes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> messages_;
  int closes_ = 0;
};

// One completion of a send, waited for with a limit.
class SendResult {
 public:
  Halvex::CorvaneConnection::SendDone Done() {
    return [this](bool succeeded) {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.push_back(succeeded);
      changed_.notify_all();
    };
  }
  std::vector<bool> Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return !results_.empty(); });
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> results_;
};

class SimLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(peer.Port(), 0) << "the peer did not start"; }

  // A link whose deliveries go to the recorder.
  std::shared_ptr<CorvaneSimConnection> RecordedLink() {
    auto connection = std::make_shared<CorvaneSimConnection>(peer.Port());
    recorder.Install(*connection);
    return connection;
  }

  J9PeerProcess peer;
  LogCapture log;
  Recorder recorder;
};

TEST_F(SimLinkTest, DeliversMessagesInOrderAndConsumesLogLines) {
  auto connection = RecordedLink();
  ASSERT_TRUE(peer.Command("send 3 9"));
  ASSERT_TRUE(peer.Command("log 12 hello from the simulator"));
  ASSERT_TRUE(peer.Command("send 1 7 0a0b0c"));

  const auto messages = recorder.WaitForMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (Bytes{0, 0, 0, 3, 9, 0, 0, 0}));  // zero payload: exactly the header
  EXPECT_EQ(messages[1], (Bytes{3, 0, 0, 1, 7, 0, 0, 0, 0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(log.At(LogLevel::Info), (std::vector<std::string>{"SimLog(12): hello from the simulator"}));
}

TEST_F(SimLinkTest, PeerClosingIsReportedOnceAndLaterSendsFail) {
  auto connection = RecordedLink();
  ASSERT_TRUE(peer.Command("reset"));
  ASSERT_EQ(recorder.WaitForClose(), 1);

  const uint8_t header[12] = {4, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4};
  const uint8_t payload[4] = {};
  SendResult result;
  connection->Send(header, sizeof(header), payload, sizeof(payload), result.Done());
  EXPECT_EQ(result.Wait(), (std::vector<bool>{false}));
  const auto errors = log.At(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("ReadLength error: ", 0), 0u) << errors[0];
}

TEST_F(SimLinkTest, AMessageCutOffByTheCloseIsReportedAsAPackageError) {
  auto connection = RecordedLink();
  ASSERT_TRUE(peer.Command("raw 10000001010000"));
  ASSERT_TRUE(peer.Command("close"));
  EXPECT_EQ(recorder.WaitForClose(), 1);
  EXPECT_TRUE(recorder.WaitForMessages(0).empty());
  const auto errors = log.At(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Pkg read error ", 0), 0u) << errors[0];
}

TEST_F(SimLinkTest, WhatCameBeforeTheCallbacksIsDroppedButTheCloseIsStillTold) {
  CorvaneSimConnection connection(peer.Port());
  ASSERT_TRUE(peer.Command("send 1 5 01"));
  ASSERT_TRUE(peer.Command("close"));
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (log.At(LogLevel::Error).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(log.At(LogLevel::Error).size(), 1u);  // the link has seen the close

  recorder.Install(connection);
  EXPECT_EQ(recorder.WaitForClose(), 1);
  EXPECT_TRUE(recorder.WaitForMessages(0).empty());
  EXPECT_EQ(log.At(LogLevel::Warning),
            (std::vector<std::string>{"Message of type 1 before the callbacks were set, dropped"}));
}

TEST_F(SimLinkTest, KnowsItsDeviceAndRefusesOpen) {
  CorvaneSimConnection connection(peer.Port());
  EXPECT_EQ(connection.GetDeviceID(), 1659359474u);
  EXPECT_EQ(connection.FirmwareVersion(), "N/A");
  EXPECT_THROW(connection.SetOpen(1), std::runtime_error);
}

TEST(SimLinkConnectTest, NothingListeningFailsTheConstructor) {
  int port = 0;
  {
    J9PeerProcess closedAgain;
    port = closedAgain.Port();
    CorvaneSimConnection taken(port);  // the peer accepts once, then listens no more
  }
  ASSERT_NE(port, 0);
  try {
    CorvaneSimConnection refused(port);
    ADD_FAILURE() << "connected to a port nobody listens on";
  } catch (const boost::system::system_error& error) {
    EXPECT_STREQ(error.what(), "connect: Connection refused");
  }
}

// Whether a connection to the port of 127.0.0.1 waits for its handshake
// (SYN_SENT, state 02 in the kernel's table).
bool HandshakeWaits(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column heads
  while (std::getline(table, line)) {
    unsigned remoteAddress = 0, remotePort = 0, state = 0;
    if (std::sscanf(line.c_str(), " %*u: %*x:%*x %x:%x %x", &remoteAddress, &remotePort, &state) == 3 &&
        remoteAddress == 0x0100007Fu && remotePort == port && state == 0x02) {
      return true;
    }
  }
  return false;
}

// A socket listening on 127.0.0.1 at a port the system chooses, which
// `address` receives; -1 when it cannot listen.
int ListenOnLoopback(int backlog, sockaddr_in& address) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, backlog) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener);
    return -1;
  }
  return listener;
}

// A listener whose queue is full drops the next handshake, so the
// connection waits for its retry (a second here); signals the process
// catches meanwhile, without restarting calls, must not end it (found by
// fuzzing: the connect failed with "Interrupted system call").
TEST(SimLinkConnectTest, SignalsCaughtWhileConnectingDoNotFailIt) {
  sockaddr_in address{};
  const int listener = ListenOnLoopback(0, address);  // holds one connection
  ASSERT_GE(listener, 0);
  const socklen_t size = sizeof(address);
  const int queued = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), size), 0);
  const uint16_t port = ntohs(address.sin_port);

  struct sigaction caught {};
  caught.sa_handler = [](int) {};
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &caught, &previous), 0);
  std::atomic<bool> connecting{true};
  const pthread_t connector = ::pthread_self();
  std::thread interrupter([&] {
    // Interrupts until the connection is made; frees the queue once ten
    // signals have come while the handshake was seen waiting, however
    // late the connection started.
    for (int whileWaiting = 0; connecting;) {
      const bool waits = whileWaiting < 10 && HandshakeWaits(port);
      ::pthread_kill(connector, SIGUSR1);
      if (waits && ++whileWaiting == 10) {
        ::close(::accept(listener, nullptr, nullptr));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_NO_THROW(CorvaneSimConnection{port});
  connecting = false;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ::close(queued);
  ::close(listener);
}

// A listener that never accepts: the connection is made, nothing is read.
TEST(SimLinkShutdownTest, ASendStillUnderWayCompletesWithFalseWhenTheLinkIsDestroyed) {
  sockaddr_in address{};
  const int listener = ListenOnLoopback(1, address);
  ASSERT_GE(listener, 0);

  // More than the loopback socket buffers hold, so the write stays under way.
  const Bytes payload(kHXRPCMaxPayloadLength);
  uint8_t header[kHXRPCHeaderSize];
  WriteHXRPCHeader(header, kHXRPCMaxPayloadLength, 1, 1);
  std::vector<bool> results;
  {
    CorvaneSimConnection connection(ntohs(address.sin_port));
    connection.Send(header, sizeof(header), payload.data(), payload.size(),
                    [&results](bool succeeded) { results.push_back(succeeded); });
  }
  EXPECT_EQ(results, (std::vector<bool>{false}));
  ::close(listener);
}

// A peer on 127.0.0.1 that writes a message of `payloadLength` bytes (its
// index first) `count` times as fast as TCP takes them, once the host's
// first request has come.
class FloodingPeer {
 public:
  FloodingPeer(size_t payloadLength, size_t count) {
    sockaddr_in address{};
    listener_ = ListenOnLoopback(1, address);
    if (listener_ >= 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this, payloadLength, count] { Flood(payloadLength, count); });
  }
  ~FloodingPeer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends a wait for the host that never came
    thread_.join();
    ::close(listener_);
  }

  int Port() const { return port_; }
  size_t Sent() const { return sent_; }

 private:
  void Flood(size_t payloadLength, size_t count) {
    const int host = ::accept(listener_, nullptr, nullptr);
    uint8_t request[kHXRPCHeaderSize + 4];
    if (host < 0 || ::recv(host, request, sizeof request, MSG_WAITALL) != sizeof request) {
      ::close(host);
      return;
    }
    Bytes message(kHXRPCHeaderSize + payloadLength);
    for (uint32_t index = 0; index < count; ++index) {
      WriteHXRPCHeader(message.data(), static_cast<uint32_t>(payloadLength), 1, 1);
      WriteHXRPCLittleEndian32(message.data() + kHXRPCHeaderSize, index);
      for (size_t done = 0; done < message.size();) {
        // Blocks while TCP holds as much as it takes; fails once the host has gone.
        const ssize_t written = ::send(host, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (written <= 0) {
          ::close(host);
          return;
        }
        done += static_cast<size_t>(written);
        sent_ += static_cast<size_t>(written);
      }
    }
    ::close(host);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// Far more than the loopback socket buffers hold (their limits here reach
// tens of MB), sent to a host that does not read: its call's queue fills to its bound and stays there, the link
// stops reading and the peer waits in TCP. Once the host reads, every
// message comes, in order. Small messages are cut from the link's read
// buffer, large ones read one by one.
TEST(SimLinkFlowControlTest, AFullCallStopsTheLinkReadingAndThePeerWaitsUntilItIsRead) {
  constexpr size_t kCapacity = 8;
  constexpr size_t kTotal = 128 * 1024 * 1024;
  for (const size_t payloadLength : {size_t{1000}, size_t{200000}}) {
    SCOPED_TRACE(payloadLength);
    const size_t count = kTotal / payloadLength;
    FloodingPeer peer(payloadLength, count);
    ASSERT_NE(peer.Port(), 0);
    auto connection = std::make_shared<CorvaneSimConnection>(peer.Port());
    auto client = std::make_unique<HXRPCClient<std::shared_ptr<CorvaneSimConnection>>>(connection, kCapacity);
    auto call = client->Call<S::Bool>(HXRPCMethod::LoadFlow, nullptr, 0);
    HXRPCStream& stream = call->Stream();
    const auto queued = [&stream] {
      std::lock_guard<std::mutex> lock(stream.mutex);
      return stream.queue.size();
    };

    // Filled, then the peer makes no progress for half a second.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (queued() < kCapacity && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    size_t before = peer.Sent();
    do {
      before = peer.Sent();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } while (peer.Sent() != before && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(queued(), kCapacity);
    EXPECT_LT(peer.Sent(), count * (kHXRPCHeaderSize + payloadLength) / 2);

    for (uint32_t index = 0; index < count; ++index) {
      const auto message = stream.Pop(kPeerReadLimitMs);
      ASSERT_NE(message, nullptr) << index;
      ASSERT_EQ(message->length, kHXRPCHeaderSize + payloadLength);
      ASSERT_EQ(ReadHXRPCLittleEndian32(message->data + kHXRPCHeaderSize), index);
    }
    // The link goes before the peer, whose writes then end.
    call.reset();
    client.reset();
    connection.reset();
  }
}

class SimClientTest : public SimLinkTest {
 protected:
  void SetUp() override {
    SimLinkTest::SetUp();
    connection = std::make_shared<CorvaneSimConnection>(peer.Port());
    client = std::make_unique<HXRPCClient<std::shared_ptr<CorvaneSimConnection>>>(connection);
  }

  std::unique_ptr<HXRPCCall<S::Bool>> Call() { return client->Call<S::Bool>(HXRPCMethod::LoadFlow, nullptr, 0); }

  std::shared_ptr<CorvaneSimConnection> connection;
  std::unique_ptr<HXRPCClient<std::shared_ptr<CorvaneSimConnection>>> client;
};

TEST_F(SimClientTest, RequestsAndCancelsReachThePeer) {
  const Bytes data{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto first = client->Call<S::Void>(HXRPCMethod::SetParameter, data.data(), data.size());
  auto second = Call();
  auto third = Call();
  third.reset();

  const Bytes request{0xDE, 0x84, 0xD4, 0x13, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<std::tuple<uint8_t, uint32_t, Bytes>> expected{
      {0, 1, request}, {0, 3, {0x84, 0x4E, 0xE2, 0x48}}, {0, 5, {0x84, 0x4E, 0xE2, 0x48}}, {3, 5, {}}};
  for (const auto& [type, id, payload] : expected) {
    const auto received = peer.Received();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->type, type);
    EXPECT_EQ(received->id, id);
    EXPECT_EQ(received->payload, payload);
  }
}

TEST_F(SimClientTest, RepliesAndTrailersEndCallsWithTheirStatus) {
  auto call = Call();
  auto seven = Call();
  auto empty = Call();
  ASSERT_TRUE(peer.Command("bool 1 1"));
  ASSERT_TRUE(peer.Command("bool 1 0"));
  ASSERT_TRUE(peer.Command("trailer 1 0"));
  ASSERT_TRUE(peer.Command("trailer 3 7"));
  ASSERT_TRUE(peer.Command("trailer 5"));

  const auto* first = call->Read(kPeerReadLimitMs);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->value());
  const auto* second = call->Read(kPeerReadLimitMs);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->value());
  EXPECT_EQ(call->Read(kPeerReadLimitMs), nullptr);
  EXPECT_EQ(call->Stream().Status(), 0);
  EXPECT_EQ(seven->Read(kPeerReadLimitMs), nullptr);
  EXPECT_EQ(seven->Stream().Status(), 7);
  EXPECT_EQ(empty->Read(kPeerReadLimitMs), nullptr);
  EXPECT_EQ(empty->Stream().Status(), 1);
  EXPECT_EQ(log.At(LogLevel::Error), (std::vector<std::string>{"Bad trailing metadata len 8"}));
}

TEST_F(SimClientTest, StrayAndBrokenMessagesLeaveTheLinkReading) {
  auto call = Call();
  auto opened = Call();
  ASSERT_TRUE(peer.Command("bool 77 1"));      // no such call: dropped silently
  ASSERT_TRUE(peer.Command("log 1 not for the client"));
  ASSERT_TRUE(peer.Command("send 1 1 00"));    // no FlatBuffers root
  ASSERT_TRUE(peer.Command("send 4 3 34120056"));  // Open: the link refuses SetOpen
  ASSERT_TRUE(peer.Command("send 9 1"));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call->Read(kPeerReadLimitMs), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Read: Invalid data\n");
  EXPECT_EQ(opened->Read(kPeerReadLimitMs), nullptr);
  EXPECT_EQ(opened->Stream().Status(), 1);

  auto later = Call();
  ASSERT_TRUE(peer.Command("bool 5 1"));
  EXPECT_NE(later->Read(kPeerReadLimitMs), nullptr);
  const auto errors = log.At(LogLevel::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("SetOpen failed: Set_Open shouldn't be called for TCP connections.", 0), 0u);
  EXPECT_EQ(errors[1], "Unknown msg type 9");
  EXPECT_EQ(call->Stream().Status(), HXRPCStream::kPending);
  EXPECT_EQ(log.At(LogLevel::Info), (std::vector<std::string>{"SimLog(1): not for the client"}));
}

TEST_F(SimClientTest, PeerClosingEndsPendingCallsAndNewCallsSendNothing) {
  auto call = Call();
  ASSERT_TRUE(peer.Received());
  ASSERT_TRUE(peer.Command("close"));
  EXPECT_EQ(call->Read(kPeerReadLimitMs), nullptr);
  EXPECT_EQ(call->Stream().Status(), 1);

  auto late = Call();
  EXPECT_EQ(late->Id(), 0u);
  EXPECT_EQ(late->Stream().Status(), 1);
  EXPECT_EQ(log.At(LogLevel::Error).size(), 1u);
}

}  // namespace
