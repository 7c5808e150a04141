/*
 * Feeds MulticastSource datagrams from a real MulticastSink, a bare portal and a separate peer
 * process. Start configures the source, builds it up and creates the sender, in that order; a test
 * then sends, and Receive runs one Process call that writes into slot 0. Datagrams wait in the
 * source's socket meanwhile, so sending first and reading later in one thread works. The
 * malformed-input tests keep a good frame in the slot, check that bad datagrams leave it
 * unchanged, and end with a good one that must still get through.
 */
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/FrameConfig.h"
#include "Core/Hash.h"
#include "Nodes/File/RadarSemantics.h"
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

const char* const kGroup = "224.1.1.5";
constexpr uint16_t kPort = 40200;
constexpr uint32_t kOverwriteTimestampKey = 0x19c02cce;

uint64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A source listening on the test group, one output slot, and a portal that
// sends to that group.
class MulticastSourceTest : public PrivateNetworkTest {
 protected:
  // googletest runs this even after SetUp skipped the test, so source_.TearDown has to cope with a
  // node that was not built up.
  void TearDown() override { source_.TearDown(); }

  void Start() {
    NodeParameters parameters;
    Start(parameters);
  }
  void Start(NodeParameters& parameters) {
    parameters.Text("ReceiverMulticastAddress"_id, kGroup).Int("ReceiverMulticastPort"_id, kPort);
    parameters.ApplyTo(source_);
    // The source has to join the group before anything is sent, because multicast is not kept for
    // late joiners.
    source_.BuildUp();
    sender_ = std::make_unique<MulticastPortal>(SenderSettings());
  }

  // One Process; a missing datagram cancels the node instead of hanging.
  ProcessResult Receive() {
    // A cancelled Process returns EndOfData, so a test that expects EndOfData relies on the
    // watchdog's own failure to show a timeout.
    Watchdog watchdog([this] { source_.ProcessCancel(); });
    return source_.Process(slots_, {}, 0);
  }

  void SendFrame(const std::vector<uint8_t>& frame) { sender_->Send(frame); }

  static MulticastPortalSettings SenderSettings() {
    MulticastPortalSettings settings;
    settings.senderGroupAddress = make_address(kGroup);
    settings.senderPort = kPort;
    // The sender's receiving half is parked on another group and port, so it takes no part in the
    // test traffic.
    settings.receiverGroupAddress = make_address("224.1.1.9");
    settings.receiverPort = kPort + 1;
    return settings;
  }

  MulticastSource source_{1};
  std::array<SignalFrame, 1> slots_;
  std::unique_ptr<MulticastPortal> sender_;
};

}  // namespace

TEST_F(MulticastSourceTest, FramesFromASinkArriveByteForByteThenEndOfData) {
  Start();
  MulticastSink sink(2);
  NodeParameters()
      .Text("SenderMulticastAddress"_id, kGroup)
      .Int("SenderMulticastPort"_id, kPort)
      .Int("ReceiverMulticastPort"_id, kPort + 2)
      .ApplyTo(sink);
  sink.BuildUp();
  std::array<SignalFrame, 2> sinkSlots;
  const std::vector<std::vector<uint8_t>> frames = {MakeFrame(1, 1000, 4), MakeFrame(2, 2000, 3000)};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    sinkSlots[i].CopyFrom(frames[i]);
    sinkSlots[i].SetStatus(ProcessResult::Continue);
  }
  const uint32_t inputs[] = {0, 1};
  EXPECT_EQ(sink.Process(sinkSlots, inputs, 0), ProcessResult::Continue);
  // Sends the closing empty datagram, which queues behind the two frames, so the sink can be gone
  // before the source reads.
  sink.TearDown();

  for (const auto& frame : frames) {
    ASSERT_EQ(Receive(), ProcessResult::Continue);
    EXPECT_EQ(SlotBytes(slots_[0]), frame);
  }
  EXPECT_EQ(Receive(), ProcessResult::EndOfData);
}

TEST_F(MulticastSourceTest, WithoutEndOfDataAnEmptyDatagramIsABreak) {
  Start(NodeParameters().Flag("EnableEndOfData"_id, false));
  const auto frame = MakeFrame(3);
  // Sent ahead of the frame, so the test also shows that a Break does not stop later datagrams.
  sender_->Send({});
  SendFrame(frame);
  EXPECT_EQ(Receive(), ProcessResult::Break);
  ASSERT_EQ(Receive(), ProcessResult::Continue);
  EXPECT_EQ(SlotBytes(slots_[0]), frame);
}

TEST_F(MulticastSourceTest, MalformedFrameDatagramsNeverReachTheSlot) {
  Start();
  const auto frame = MakeFrame(4, 1000, 200);
  SendFrame(frame);
  ASSERT_EQ(Receive(), ProcessResult::Continue);

  struct Case {
    std::string name;
    std::string hex;
    ProcessResult result;
    std::string warning;
  };
  const auto brokenStateChanges = MakeFrameWithBrokenStateChanges();
  std::vector<uint8_t> garbage(40, 0xee);
  // A little-endian length prefix of 36, plus its own 4 bytes, matches the 40 bytes sent. The size
  // checks pass and the content is what fails.
  garbage[0] = 36;
  garbage[1] = garbage[2] = garbage[3] = 0;
  // The limit is 65536 bytes with the prefix: 65533 + 4 = 65537 is over it and ends the data,
  // while 65532 + 4 = 65536 is allowed and is dropped because just 8 bytes arrived. Three bytes
  // are too few to hold the 4-byte prefix.
  const Case cases[] = {
      {"three bytes", "010203", ProcessResult::EndOfData, "MulticastSource::Process invalid buffer size: 3"},
      {"length 65533", "fdff0000aabbccdd", ProcessResult::EndOfData,
       "MulticastSource::Process invalid FB prefix/buffer size: 65537"},
      {"length 65532, few bytes", "fcff0000aabbccdd", ProcessResult::Break, "length field announces 65536"},
      // The earlier frame's bytes are still in the receive buffer behind these.
      {"first half of a frame", Hex(gsl::span<const uint8_t>(frame).first(frame.size() / 2)), ProcessResult::Break,
       "length field announces " + std::to_string(frame.size())},
      {"not a frame", Hex(garbage), ProcessResult::Break, "not a valid frame"},
      {"broken state changes", Hex(brokenStateChanges), ProcessResult::Break, "not a valid frame"},
  };
  for (const auto& c : cases) {
    WarningCapture warnings;
    // RunPeer returns once the peer process has exited, so the datagram has been sent before
    // Receive starts.
    ASSERT_TRUE(RunPeer(kGroup, kPort, {"raw:" + c.hex}));
    EXPECT_EQ(Receive(), c.result) << c.name;
    EXPECT_TRUE(HasLine(warnings.Lines(), c.warning)) << c.name;
    EXPECT_EQ(SlotBytes(slots_[0]), frame) << c.name;
  }
  const auto next = MakeFrame(5);
  SendFrame(next);
  ASSERT_EQ(Receive(), ProcessResult::Continue);
  EXPECT_EQ(SlotBytes(slots_[0]), next);
}

TEST_F(MulticastSourceTest, OverwriteTimestampStampsOnlyFramesThatHaveOne) {
  Start(NodeParameters().Flag(kOverwriteTimestampKey, true));
  SendFrame(MakeFrame(6, 5));
  SendFrame(MakeFrame(7, 0));
  // Taken after sending and before Process, so the bounds hold for a stamp made on receipt; the
  // first frame was sent with timestamp 5.
  const uint64_t before = NowMilliseconds();
  ASSERT_EQ(Receive(), ProcessResult::Continue);
  const uint64_t stamped = ReadSignalFrame(slots_[0])->timestamp();
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, NowMilliseconds());

  ASSERT_EQ(Receive(), ProcessResult::Continue);
  // The generated accessor gives the default for a missing field, so absence has to be tested on
  // the raw table. Such a field has no stored bytes to overwrite.
  const auto* table = flatbuffers::GetSizePrefixedRoot<flatbuffers::Table>(slots_[0].GetBuffer().data());
  EXPECT_FALSE(table->CheckField(Halvex::Serialization::SignalFrame::VT_TIMESTAMP));
}

TEST_F(MulticastSourceTest, BasebandDatagramsBecomeJ5FramesWithGeometryWhenBinsChange) {
  Start(NodeParameters().Flag("FlatbufferInput"_id, false));
  ASSERT_TRUE(RunPeer(kGroup, kPort, {"iq:7:3:0.25", "float:8:3:0.5", "float:9:2:1.5", "iq:10:2:2.0"}));
  struct Expected {
    uint32_t counter;
    uint16_t bins;
    bool geometry;
    float rangeOffset;
  };
  // Geometry comes with the first message and when the bin count changes: 3, 3, 2, 2 gives it for
  // 7 and 9. The differing range offsets of 8 and 10 (0.5 and 2.0) do not bring it back.
  const Expected expected[] = {{7, 3, true, 0.25f}, {8, 3, false, 0}, {9, 2, true, 1.5f}, {10, 2, false, 0}};
  for (const auto& e : expected) {
    const uint64_t before = NowMilliseconds();
    ASSERT_EQ(Receive(), ProcessResult::Continue) << e.counter;
    const auto* frame = ReadSignalFrame(slots_[0]);
    EXPECT_EQ(frame->counter(), e.counter);
    EXPECT_GE(frame->timestamp(), before);
    const auto [shape, data] = GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(shape->begin(), shape->end()), (std::vector<uint16_t>{2, e.bins}));
    ASSERT_EQ(data->size(), 2u * e.bins);
    for (uint32_t k = 0; k < data->size(); ++k) {
      // Eighths are exact in float, so plain equality works: for counter 7, index 5 is 7 + 0.625 =
      // 7.625.
      EXPECT_EQ(data->Get(k), e.counter + k / 8.0f) << e.counter << " sample " << k;
    }
    const auto* stateChanges = GetStateChanges(frame);
    ASSERT_EQ(stateChanges != nullptr, e.geometry) << e.counter;
    if (e.geometry) {
      const frameConfig geometry = ReadFrameConfig(stateChanges);
      EXPECT_EQ(geometry.numberOfBins, e.bins);
      EXPECT_EQ(geometry.rangeOffset, e.rangeOffset);
      const auto* section = Halvex::Serialization::FindSection(stateChanges, kDetectionZoneSection);
      ASSERT_NE(section, nullptr);
      EXPECT_EQ(section->parameters()->size(), 2u);  // no bin length
    }
  }
}

TEST_F(MulticastSourceTest, MalformedBasebandDatagrams) {
  Start(NodeParameters().Flag("FlatbufferInput"_id, false));
  ASSERT_TRUE(RunPeer(kGroup, kPort, {"iq:5:150:0.5"}));
  ASSERT_EQ(Receive(), ProcessResult::Continue);
  const auto frame = SlotBytes(slots_[0]);

  struct Case {
    std::string datagram;
    ProcessResult result;
    std::string warning;
  };
  // A header is 29 bytes, so 5 bytes and 24 zero bytes make a complete one. 0x58 (X) is refused
  // for its type and 0x50 (P) with 13 for its content id; both end the data. An accepted type with
  // too few bytes is a Break: 5 + 10 = 15 is below 29, and 20 floats make 29 + 20 * 4 = 109, where
  // 150 bins need 29 + 150 * 8 = 1229.
  const Case cases[] = {
      {"eod", ProcessResult::Break, ""},
      {"raw:010203", ProcessResult::EndOfData,
       "MulticastSource expected baseband I/Q or float but got message of size 3"},
      {"raw:580c000000" + std::string(48, '0'), ProcessResult::EndOfData,
       "MulticastSource expected baseband I/Q or float but got message with data type X, content id 12"},
      {"raw:500d000000" + std::string(48, '0'), ProcessResult::EndOfData, "with data type P, content id 13"},
      // Shorter than the header, or than the samples its bin count asks for;
      // the earlier datagram's bytes are still in the receive buffer.
      {"raw:500c000000" + std::string(20, '0'), ProcessResult::Break, "dropped a baseband message of 15 bytes"},
      {"iq:11:150:0.5:20", ProcessResult::Break, "dropped a baseband message of 109 bytes"},
      // 200 bins need 1629 bytes, more than a baseband datagram may have.
      {"iq:12:200:0.5", ProcessResult::Break, "dropped a baseband message of 1416 bytes"},
  };
  for (const auto& c : cases) {
    WarningCapture warnings;
    ASSERT_TRUE(RunPeer(kGroup, kPort, {c.datagram}));
    EXPECT_EQ(Receive(), c.result) << c.datagram;
    // An empty expectation means the drop must be silent, not that the log goes unchecked.
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.Lines().empty()) << c.datagram;
    } else {
      EXPECT_TRUE(HasLine(warnings.Lines(), c.warning)) << c.datagram;
    }
    EXPECT_EQ(SlotBytes(slots_[0]), frame) << c.datagram;
  }
  ASSERT_TRUE(RunPeer(kGroup, kPort, {"iq:13:150:0.5"}));
  ASSERT_EQ(Receive(), ProcessResult::Continue);
  EXPECT_EQ(ReadSignalFrame(slots_[0])->counter(), 13u);
}

TEST_F(MulticastSourceTest, ProcessCancelWakesAWaitingSource) {
  Start();
  auto waiting = std::async(std::launch::async, [this] { return source_.Process(slots_, {}, 0); });
  // Still waiting after 50 ms with nothing sent, so the wake-up below is due to ProcessCancel.
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(source_.ProcessCancel());
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), ProcessResult::EndOfData);
}
