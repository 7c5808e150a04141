/*
 * Exercises a poller over real libzmq sockets: lookup by endpoint, wait times, errors and
 * rebinding. Each test takes its ipc endpoints from an EndpointDir and declares its context before
 * the pollers, so that the sockets are destroyed first. One side binds and the other connects, and
 * what arrives is matched to its socket by the endpoint string.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Core/Errors.h"
#include "Nodes/ZeroMQ/ZMQHandles.h"
#include "Nodes/ZeroMQ/ZMQPoller.h"
#include "Nodes/ZeroMQ/tests/ZeroMQTestSupport.h"

namespace Halvex::Corvane {
namespace {

using namespace Testing;
using Clock = std::chrono::steady_clock;

// Takes the length from the message, since ZeroMQ payloads carry no terminating zero.
std::string Text(const zmq::message_t& message) { return {static_cast<const char*>(message.data()), message.size()}; }

TEST(ZMQPollerTest, ReceivesFromEachReadySocketUnderItsEndpoint) {
  EndpointDir dir;
  ZMQContext context;
  ZMQPoller receiver(250);
  receiver.AddSocket(context.Get(), {dir.Ipc("a"), ZMQ_PULL, std::nullopt, true});
  receiver.AddSocket(context.Get(), {dir.Ipc("b"), ZMQ_PULL, 4, true});
  ZMQPoller sender(0);
  sender.AddSocket(context.Get(), {dir.Ipc("a"), ZMQ_PUSH, std::nullopt, false});
  sender.AddSocket(context.Get(), {dir.Ipc("b"), ZMQ_PUSH, std::nullopt, false});

  // Sent in the reverse of the order the sockets were added, so matching by position instead of
  // endpoint would fail.
  EXPECT_TRUE(sender.Send(dir.Ipc("b"), "to b", 0));
  EXPECT_TRUE(sender.Send(dir.Ipc("a"), "to a", 0));
  std::map<std::string, std::string> got;
  // The two messages may arrive in different polls. With 250 ms per poll, a lost one ends the loop
  // after about 5 s.
  for (int polls = 0; polls < 20 && got.size() < 2; ++polls) {
    for (const auto& entry : receiver.Receive()) {
      got[entry.endpoint] = Text(entry.message);
    }
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>{{dir.Ipc("a"), "to a"}, {dir.Ipc("b"), "to b"}}));
}

TEST(ZMQPollerTest, ReceiveWaitsForTheTimeOutItIsGiven) {
  EndpointDir dir;
  ZMQContext context;
  ZMQPoller poller(0);
  poller.AddSocket(context.Get(), {dir.Ipc("quiet"), ZMQ_PULL, std::nullopt, true});

  const auto start = Clock::now();
  EXPECT_TRUE(poller.Receive(120, true).empty());
  // The bound is 20 ms below the requested 120, leaving room for timer granularity.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(poller.Receive().empty());  // default 0: no wait
}

TEST(ZMQPollerTest, UnknownEndpointsAndFailedBindsRaise) {
  EndpointDir dir;
  ZMQContext context;
  ZMQPoller poller(0);
  EXPECT_THROW(
      try { poller.Send(dir.Ipc("none"), "x", 0); } catch (const FlowProcessError& error) {
        EXPECT_STREQ(error.what(), "Endpoint not found.");
        // EXPECT_THROW must still see the exception after its text was checked.
        throw;
      },
      FlowProcessError);
  EXPECT_THROW(poller.RemoveSocket(dir.Ipc("none")), FlowProcessError);
  EXPECT_THROW(poller.AddSocket(context.Get(), {"nonsense://x", ZMQ_PULL, std::nullopt, true}), zmq::error_t);
}

// Closing a bound socket and binding its endpoint again at once must work:
// libzmq releases listeners on its own thread, after the close returned.
class ZMQPollerRebindTest : public ::testing::TestWithParam<bool> {};

TEST_P(ZMQPollerRebindTest, EndpointCanBeBoundAgainRightAfterRemoval) {
  EndpointDir dir;
  const std::string endpoint = GetParam() ? FreeTcpEndpoint() : dir.Ipc("rebind");
  ZMQContext context;
  ZMQPoller poller(3000);
  // Connects before anything is bound; libzmq keeps retrying in the background.
  Peer peer(zmq::socket_type::push, endpoint, false);
  // The late release is a race, so a single round could pass by luck.
  for (int round = 0; round < 50; ++round) {
    poller.AddSocket(context.Get(), {endpoint, ZMQ_PULL, std::nullopt, true});
    poller.RemoveSocket(endpoint);
  }
  poller.AddSocket(context.Get(), {endpoint, ZMQ_PULL, std::nullopt, true});
  ASSERT_TRUE(peer.Send("after rebinding"));
  const auto received = poller.Receive();
  // Stops here on a timeout, before received[0] would read an empty result.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(Text(received[0].message), "after rebinding");
}

INSTANTIATE_TEST_SUITE_P(Transports, ZMQPollerRebindTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Tcp" : "Ipc"; });

}  // namespace
}  // namespace Halvex::Corvane
