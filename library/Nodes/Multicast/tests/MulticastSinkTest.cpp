/*
 * Runs MulticastSink against a real portal that listens on its group, and compares the datagrams
 * with the frames put into the slots. A test configures the sink with Start, loads slots with
 * Fill, calls Process and then reads the queued datagrams in order through NextDatagram. The
 * short-send test swaps in a portal that reports one byte too few, and the last test leaves sink
 * and source unconfigured to pin their default addresses.
 */
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Hash.h"
#include "Nodes/Multicast/MulticastPortal.h"
#include "Nodes/Multicast/MulticastSink.h"
#include "Nodes/Multicast/MulticastSource.h"
#include "Nodes/Multicast/tests/MulticastFrames.h"
#include "Nodes/Multicast/tests/MulticastTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;
using namespace Halvex::Corvane::literals;
using boost::asio::ip::make_address;

namespace {

const char* const kGroup = "224.1.1.6";
constexpr uint16_t kPort = 40300;

// Listens where the sink under test sends.
MulticastPortalSettings ListenerSettings() {
  MulticastPortalSettings settings;
  settings.senderGroupAddress = make_address(kGroup);
  settings.senderPort = kPort;
  settings.receiverGroupAddress = make_address(kGroup);
  settings.receiverPort = kPort;
  return settings;
}

// Accepts one byte less than asked for at its first send.
class ShortSendingPortal : public MulticastPortal {
 public:
  using MulticastPortal::MulticastPortal;
  // The whole datagram still goes out; just the first reported count is lowered. That send must
  // not be empty, since 0 - 1 would wrap to a huge count.
  std::size_t Send(gsl::span<const uint8_t> bytes) override {
    ++sends;
    const std::size_t sent = MulticastPortal::Send(bytes);
    return sends == 1 ? sent - 1 : sent;
  }
  int sends = 0;
};

class SinkWithShortSends : public MulticastSink {
 public:
  using MulticastSink::MulticastSink;
  // Call this after Start, whose BuildUp comes first, so that Process uses this portal. The sink
  // owns it; the returned pointer is valid until the sink drops or replaces portal_.
  ShortSendingPortal* UseShortSendingPortal() {
    auto portal = std::make_unique<ShortSendingPortal>(ListenerSettings());
    auto* raw = portal.get();
    portal_ = std::move(portal);
    return raw;
  }
};

class MulticastSinkTest : public PrivateNetworkTest {
 protected:
  void SetUp() override {
    PrivateNetworkTest::SetUp();
    // GTEST_SKIP in the base leaves just the base's SetUp, so without this check the listener
    // would open a socket on a real network.
    if (IsSkipped()) {
      return;
    }
    listener_ = std::make_unique<MulticastPortal>(ListenerSettings());
  }

  void Start(MulticastSink& sink, bool endOfData = true) {
    // The sink's own receiving side goes to port 40301, away from the datagrams it sends to 40300.
    NodeParameters()
        .Text("SenderMulticastAddress"_id, kGroup)
        .Int("SenderMulticastPort"_id, kPort)
        .Int("ReceiverMulticastPort"_id, kPort + 1)
        .Flag("EnableEndOfData"_id, endOfData)
        .ApplyTo(sink);
    sink.BuildUp();
  }

  void Fill(std::size_t slot, const std::vector<uint8_t>& frame, ProcessResult status) {
    slots_[slot].CopyFrom(frame);
    slots_[slot].SetStatus(status);
  }

  // The next datagram at the listener.
  std::vector<uint8_t> NextDatagram() {
    // Larger than a UDP payload can be, so nothing is cut off. An empty result is a zero-length
    // datagram, or a timeout that the watchdog has already reported as a failure.
    std::vector<uint8_t> buffer(65536);
    Watchdog watchdog([this] { listener_->Cancel(); });
    buffer.resize(listener_->Receive(buffer));
    return buffer;
  }

  // Sends a marker of its own, so that the datagram after the last expected
  // one is known to be the marker, not a frame sent by mistake.
  void ExpectNothingMoreSent() {
    const std::vector<uint8_t> marker = {'e', 'n', 'd'};
    listener_->Send(marker);
    EXPECT_EQ(NextDatagram(), marker);
  }

  std::array<SignalFrame, 3> slots_;
  std::unique_ptr<MulticastPortal> listener_;
};

}  // namespace

TEST_F(MulticastSinkTest, SendsTheFramesOfInputsThatContinued) {
  MulticastSink sink(1);
  Start(sink);
  EXPECT_EQ(sink.Process(slots_, {}, 0), ProcessResult::Continue);

  const auto first = MakeFrame(1);
  const auto skipped = MakeFrame(2);
  const auto third = MakeFrame(3);
  Fill(0, first, ProcessResult::Continue);
  Fill(1, skipped, ProcessResult::Break);
  Fill(2, third, ProcessResult::Continue);
  // Reversed, so the output shows that frames go out in the order of the inputs, 2 then 0, and not
  // by slot number. Slot 1 is listed too, but its Break status keeps it back.
  const uint32_t inputs[] = {2, 1, 0};
  EXPECT_EQ(sink.Process(slots_, inputs, 0), ProcessResult::Continue);
  EXPECT_EQ(NextDatagram(), third);
  EXPECT_EQ(NextDatagram(), first);
  ExpectNothingMoreSent();
}

TEST_F(MulticastSinkTest, AShortSendLeavesTheRestOfTheCycleUnsent) {
  SinkWithShortSends sink(1);
  Start(sink, false);
  auto* portal = sink.UseShortSendingPortal();
  Fill(0, MakeFrame(1), ProcessResult::Continue);
  Fill(1, MakeFrame(2), ProcessResult::Continue);
  const uint32_t inputs[] = {0, 1};
  WarningCapture warnings;
  EXPECT_EQ(sink.Process(slots_, inputs, 0), ProcessResult::Break);
  // One call means slot 1 was not tried after slot 0 came up a byte short.
  EXPECT_EQ(portal->sends, 1);
  EXPECT_EQ(warnings.Lines(), std::vector<std::string>{"MulticastSink::Process could not send entire buffer\n"});
}

TEST_F(MulticastSinkTest, TearDownSendsEndOfDataWhenEnabled) {
  for (const bool endOfData : {true, false}) {
    MulticastSink sink(1);
    Start(sink, endOfData);
    sink.TearDown();
    if (endOfData) {
      EXPECT_TRUE(NextDatagram().empty());
    }
    // With the flag off the marker has to be first; a stray empty datagram would be read in its
    // place.
    ExpectNothingMoreSent();
  }
}

TEST_F(MulticastSinkTest, DefaultsSendTo224_1_1_2AndListenOn224_1_1_1AtPort54321) {
  // The mirror image of the nodes' defaults: it listens where an unconfigured sink sends and sends
  // where an unconfigured source listens.
  MulticastPortalSettings peer;
  peer.senderGroupAddress = make_address("224.1.1.1");
  peer.receiverGroupAddress = make_address("224.1.1.2");
  ASSERT_EQ(peer.senderPort, 54321);
  ASSERT_EQ(peer.receiverPort, 54321);
  MulticastPortal portal(peer);

  MulticastSink sink(1);
  sink.BuildUp();
  const auto toPeer = MakeFrame(1);
  Fill(0, toPeer, ProcessResult::Continue);
  const uint32_t input[] = {0};
  sink.Process(slots_, input, 0);
  std::vector<uint8_t> buffer(1024);
  {
    Watchdog watchdog([&portal] { portal.Cancel(); });
    buffer.resize(portal.Receive(buffer));
  }
  EXPECT_EQ(buffer, toPeer);
  sink.TearDown();

  MulticastSource source(2);
  source.BuildUp();
  const auto fromPeer = MakeFrame(2);
  portal.Send(fromPeer);
  {
    // Gone before TearDown below, so its thread cannot cancel a source that is being torn down.
    Watchdog watchdog([&source] { source.ProcessCancel(); });
    ASSERT_EQ(source.Process(slots_, {}, 1), ProcessResult::Continue);
  }
  EXPECT_EQ(SlotBytes(slots_[1]), fromPeer);
  source.TearDown();
}
