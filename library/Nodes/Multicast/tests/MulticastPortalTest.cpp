/*
 * Exercises MulticastPortal over real UDP sockets on the loopback network. LoopSettings makes a
 * portal hear its own group, so a test can send first and read the queued datagram afterwards in
 * the same thread. ReceiveText does that read under a watchdog. The cancel tests move Receive to a
 * second thread, and the last two tests expect the constructor itself to throw.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/ip/bad_address_cast.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "Nodes/Multicast/MulticastPortal.h"
#include "Nodes/Multicast/tests/MulticastTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;
using boost::asio::ip::make_address;

namespace {

constexpr uint16_t kPort = 40100;

// A portal that sends to the group it listens on.
MulticastPortalSettings LoopSettings(const char* listen = "0.0.0.0", const char* group = "224.1.1.1") {
  MulticastPortalSettings settings;
  settings.senderGroupAddress = make_address(group);
  settings.senderPort = kPort;
  settings.receiverListenAddress = make_address(listen);
  settings.receiverGroupAddress = make_address(group);
  settings.receiverPort = kPort;
  return settings;
}

gsl::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// One Receive, given up by cancelling the portal after the watchdog's limit.
std::string ReceiveText(MulticastPortal& portal) {
  std::array<uint8_t, 256> buffer{};
  // Its destructor joins the thread before this function is left, so the callback cannot touch the
  // portal later. Cancelling makes Receive return 0, so a timeout gives an empty string plus the
  // watchdog's failure.
  Watchdog watchdog([&portal] { portal.Cancel(); });
  const std::size_t count = portal.Receive(buffer);
  return std::string(reinterpret_cast<const char*>(buffer.data()), count);
}

class MulticastPortalTest : public PrivateNetworkTest {};

}  // namespace

TEST_F(MulticastPortalTest, ReceivesTheGroupWithAnyOrASpecificListenAddress) {
  // A specific unicast listen address only picks the interface: the socket
  // still receives the group.
  for (const char* listen : {"0.0.0.0", "127.0.0.1"}) {
    MulticastPortal portal(LoopSettings(listen));
    EXPECT_EQ(portal.Send(AsBytes("frame")), 5u);
    EXPECT_EQ(ReceiveText(portal), "frame") << listen;
  }
}

TEST_F(MulticastPortalTest, OnlyItsOwnGroupArrivesOnASharedPort) {
  MulticastPortal first(LoopSettings("0.0.0.0", "224.1.1.1"));
  MulticastPortal second(LoopSettings("0.0.0.0", "224.1.1.2"));
  // The second group is sent to first: if the first portal took in whatever arrives on port 40100,
  // it would read "to second" ahead of its own text.
  second.Send(AsBytes("to second"));
  first.Send(AsBytes("to first"));
  EXPECT_EQ(ReceiveText(first), "to first");
  EXPECT_EQ(ReceiveText(second), "to second");
}

TEST_F(MulticastPortalTest, TwoPortalsOnOnePortBothReceive) {
  MulticastPortal first(LoopSettings());
  MulticastPortal second(LoopSettings());
  // One send has to reach both sockets, the sender's own included; the datagram is copied to each,
  // not handed to one of them.
  first.Send(AsBytes("both"));
  EXPECT_EQ(ReceiveText(first), "both");
  EXPECT_EQ(ReceiveText(second), "both");
}

TEST_F(MulticastPortalTest, EmptySendIsAZeroLengthDatagram) {
  MulticastPortal portal(LoopSettings());
  EXPECT_EQ(portal.Send({}), 0u);
  // A zero count is also what a cancelled Receive returns. The "x" tells them apart: after a
  // cancel the second read would give up at once and be empty too.
  portal.Send(AsBytes("x"));
  EXPECT_EQ(ReceiveText(portal), "");
  EXPECT_EQ(ReceiveText(portal), "x");
}

TEST_F(MulticastPortalTest, LongDatagramKeepsWhatFits) {
  MulticastPortal portal(LoopSettings());
  portal.Send(AsBytes("0123456789"));
  std::array<uint8_t, 4> buffer{};
  Watchdog watchdog([&portal] { portal.Cancel(); });
  EXPECT_EQ(portal.Receive(buffer), 4u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
}

TEST_F(MulticastPortalTest, CancelWakesAWaitingReceive) {
  MulticastPortal portal(LoopSettings());
  std::array<uint8_t, 16> buffer{};
  auto waiting = std::async(std::launch::async, [&] { return portal.Receive(buffer); });
  // A timeout is the wanted result here: it shows Receive still waiting after 50 ms with nothing
  // sent.
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  portal.Cancel();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 0u);
  // Afterwards Receive gives up at once and Send still works.
  EXPECT_EQ(portal.Receive(buffer), 0u);
  MulticastPortal listener(LoopSettings());
  portal.Send(AsBytes("after"));
  EXPECT_EQ(ReceiveText(listener), "after");
}

TEST_F(MulticastPortalTest, CancelRacingAReceiveNeverLeavesItWaiting) {
  for (int round = 0; round < 40; ++round) {
    auto portal = std::make_unique<MulticastPortal>(LoopSettings());
    // Taken before the thread starts, because that thread resets the unique_ptr and reading it
    // here afterwards would be a race.
    MulticastPortal* shared = portal.get();
    // The waiting side ends the portal as soon as its Receive returns, as a
    // flow's TearDown does, while the Cancel may still be finishing.
    auto waiting = std::async(std::launch::async, [&portal] {
      std::array<uint8_t, 16> buffer{};
      const std::size_t count = portal->Receive(buffer);
      portal.reset();
      return count;
    });
    // This may land before Receive starts or while it waits, hence the many rounds. Nothing is
    // sent, so the count has to be 0 either way.
    shared->Cancel();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "round " << round;
    EXPECT_EQ(waiting.get(), 0u);
  }
}

TEST_F(MulticastPortalTest, SpecificIpv6ListenAddressIsABadAddressCast) {
  try {
    MulticastPortal portal(LoopSettings("::1"));
    FAIL() << "constructed";
  } catch (const boost::asio::ip::bad_address_cast& error) {
    EXPECT_STREQ(error.what(), "bad address cast");
  }
}

TEST_F(MulticastPortalTest, PortTakenWithoutReuseFailsToBind) {
  const int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(blocker, 0);
  // Left zeroed, sin_addr is INADDR_ANY, so the blocker holds the port on all interfaces. It sets
  // no reuse option, and sharing a port needs that on both sockets.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  ASSERT_EQ(bind(blocker, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  try {
    MulticastPortal portal(LoopSettings());
    ADD_FAILURE() << "constructed";
  } catch (const boost::system::system_error& error) {
    EXPECT_STREQ(error.what(), "bind: Address already in use");
  }
  close(blocker);
}
