// The KT link's message transport against the emulated board: the start
// word's choice of mailbox or ring, short and long host messages, the
// link's own message types, the interrupt after the set-up, the frame
// stream, the bus clock and the information structure's versions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "KTLinkTestSupport.h"
#include "Nodes/File/tests/LogCapture.h"

namespace Halvex::Testing {
namespace {

using Corvane::LogLevel;
using Corvane::Testing::LogCapture;
using Transport = Kt40Options::Transport;

constexpr uint32_t kRfArray = 0x3e8db7e1;
constexpr uint32_t kTxMaskArray = 0x430cd721;

// Bus calls the host made so far.
uint64_t BusCalls(const Kt40Board& board) { return board.Statistics().calls; }

TEST_F(KTLinkTest, EachStartWordGivesAWorkingTransport) {
  struct Row {
    const char* name;
    Transport transport;
    const char* stderrLine;  // what the board's start shows there, if anything
  };
  const Row rows[] = {
      {"mailbox, word 1: a log line waits", Transport::Mailbox, "KTLog(0): J9 firmware 2.0 running\n"},
      {"mailbox, word 0", Transport::MailboxQuiet, nullptr},
      {"mailbox erased: twenty 0xFF bytes are no message", Transport::MailboxErased, nullptr},
      {"ring behind an information structure", Transport::Ring, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Kt40Options options;
    options.transport = row.transport;
    AttachBoard(options);
    ::testing::internal::CaptureStderr();
    Open(Params());
    const auto result = LoadFlow(*client);
    EXPECT_EQ(board->InterruptPin(), 10) << "the default pin was announced";
    client.reset();
    link.reset();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.replied);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(err.find("Weirdly long length"), std::string::npos) << err;
    if (row.stderrLine) {
      EXPECT_NE(err.find(row.stderrLine), std::string::npos) << err;
    }
  }
}

// Up to 16 bytes go through the host mailbox; longer ones wait for the
// receive buffer's address and go as data plus a descriptor.
TEST_F(KTLinkTest, ShortMessagesUseTheMailboxLongOnesTheReceiveBuffer) {
  Kt40Options options;
  options.transport = Transport::MailboxQuiet;
  AttachBoard(options);
  auto params = Params();
  params.irqPin = 3;
  Open(params);
  const uint32_t unknownMethod = 0x0BADF00D;
  const uint8_t body[5] = {1, 2, 3, 4, 5};
  const auto before = board->Statistics();
  auto thirteen = client->Call<S::Void>(unknownMethod, body, 1);
  EXPECT_EQ(EndOf(*thirteen), 1) << "the firmware ends unknown calls with status 1";
  EXPECT_EQ(board->Statistics().longMessages, before.longMessages);
  auto seventeen = client->Call<S::Void>(unknownMethod, body, 5);
  EXPECT_EQ(EndOf(*seventeen), 1);
  EXPECT_EQ(board->Statistics().longMessages, before.longMessages + 1);
  const auto requests = board->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].callId, thirteen->Id());
  EXPECT_EQ(requests[1].callId, seventeen->Id());
  EXPECT_EQ(board->InterruptPin(), 3);

  // 65536 bytes, more than one quad transfer carries: the 12-byte head and
  // the body reach the receive buffer whole on both sides of the chunk edge.
  std::vector<uint8_t> large(65536 - 12);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7 + 1);
  auto big = client->Call<S::Void>(unknownMethod, large.data(), large.size());
  EXPECT_EQ(EndOf(*big), 1);
  EXPECT_EQ(board->Requests().back().callId, big->Id());
  for (const size_t at : {size_t{12}, size_t{65528}, size_t{65532}}) {
    const uint8_t* expected = large.data() + at - 12;
    EXPECT_EQ(board->Word(Kt40Board::kReceiveBuffer + at),
              uint32_t{expected[0]} | uint32_t{expected[1]} << 8 | uint32_t{expected[2]} << 16 |
                  uint32_t{expected[3]} << 24)
        << at;
  }
}

// Once the target acknowledged the interrupt set-up the receiver waits for
// the interrupt (at its active level, low) instead of polling the bus.
TEST_F(KTLinkTest, AfterTheSetUpTheReceiverWaitsForTheInterrupt) {
  Kt40Options options;
  options.transport = Transport::MailboxQuiet;
  AttachBoard(options);
  Open(Params());
  ASSERT_EQ(LoadFlow(*client).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint64_t idle = BusCalls(*board);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(BusCalls(*board), idle) << "no polling while the target is silent";
  EXPECT_EQ(LoadFlow(*client).status, 0) << "woken by the target's interrupt";
}

// The board behind a line that, once Pulse() is called, falls by itself
// while the target mailbox is empty, and stays low until the receiver looks.
// In that very bus call, after the look found the mailbox empty, a
// receive-buffer request reaches the target's host mailbox: the target's
// answer, and its interrupt, come while the receiver sleeps over the empty look.
class StrayPulseBoard : public FtdiSim::Peripheral {
 public:
  explicit StrayPulseBoard(std::shared_ptr<Kt40Board> board) : board_(std::move(board)) {}

  void Pulse() {
    host_->CallAfter(0, [this] {
      pulsed_ = true;
      host_->SetInterruptLine(false);
    });
  }
  bool Answered() const { return answered_; }

  void Attached(FtdiSim::PeripheralHost& host) override {
    Peripheral::Attached(host);
    board_->Attached(host);
  }
  void Detached() override {
    board_->Detached();
    Peripheral::Detached();
  }
  void ChipEnableChanged(bool high) override { board_->ChipEnableChanged(high); }
  void SpiSingle(const uint8_t* tx, uint8_t* rx, size_t size, bool end) override {
    board_->SpiSingle(tx, rx, size, end);
  }
  void SpiMulti(const uint8_t* singleTx, size_t singleCount, const uint8_t* multiTx, size_t multiTxCount,
                uint8_t* multiRx, size_t multiRxCount, unsigned lines) override {
    const auto command = Emulation::DecodeKt40Command(singleTx);
    const bool look = pulsed_ && command && !command->write && command->address == Kt40Board::kTargetMailbox;
    if (look) host_->SetInterruptLine(true);
    board_->SpiMulti(singleTx, singleCount, multiTx, multiTxCount, multiRx, multiRxCount, lines);
    if (!look) return;
    pulsed_ = false;
    if (std::any_of(multiRx, multiRx + multiRxCount, [](uint8_t b) { return b != 0; })) return;
    // A quad write of 20 bytes to the host mailbox and its flag, nibble-swapped on the wire.
    static constexpr uint8_t kWriteHostMailbox[4] = {0xA8, 0x00, 0x06, 0xE0};
    uint8_t message[20] = {0x08, 0x00, 0x00, 0x04};
    std::fill(message + 16, message + 20, 0xFF);
    Emulation::ConvertKt40Data(message, sizeof message, 4);
    board_->SpiMulti(kWriteHostMailbox, 4, message, sizeof message, nullptr, 0, 4);
    answered_ = true;
  }
  bool SpiCallFailed() override { return board_->SpiCallFailed(); }

 private:
  const std::shared_ptr<Kt40Board> board_;
  std::atomic<bool> pulsed_{false};
  std::atomic<bool> answered_{false};
};

// An interrupt that comes while the receiver sleeps after finding the
// mailbox empty wakes its next wait: the message it announced is read, and
// the target can hand over the next one.
TEST_F(KTLinkTest, AnInterruptWhileTheReceiverSleepsOverAnEmptyMailboxIsKept) {
  Kt40Options options;
  options.transport = Transport::MailboxQuiet;
  AttachBoard(options);
  auto stray = std::make_shared<StrayPulseBoard>(board);
  Bridge::Get().Attach(Port::A, stray);
  Open(Params());
  ASSERT_EQ(LoadFlow(*client).status, 0) << "the receiver now waits for the interrupt";
  stray->Pulse();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!stray->Answered() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(stray->Answered()) << "the receiver looked at the empty mailbox";
  const auto result = LoadFlow(*client);
  EXPECT_TRUE(result.replied);
  EXPECT_EQ(result.status, 0);
}

// r = 14, w = 2 in a ring of 16 words: the host reads words 14 and 15 and
// then 0 and 1, and writes 2 as its read index.
TEST_F(KTLinkTest, RingMessagesWrapAroundTheEnd) {
  Kt40Options options;
  options.ringWords = 16;
  options.ringStart = 14;
  AttachBoard(options);
  Open(Params());
  // The two set-up answers, 16 bytes each: words 14, 15, 0 and 1, then 2 to 5.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (board->RingIndices().first != 6 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(board->RingIndices(), std::make_pair(6u, 6u));
  // The interrupt answer was the message across the end: read whole, it
  // switched the receiver from polling to waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint64_t idle = BusCalls(*board);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(BusCalls(*board), idle) << "still polling: the wrapped message was not read whole";
  const auto result = LoadFlow(*client);
  EXPECT_TRUE(result.replied);
  EXPECT_EQ(result.status, 0);
}

// The target's log line, its interrupt answer and its receive-buffer answer
// stay in the link; the message callback sees only the HXRPC messages.
TEST_F(KTLinkTest, OnlyHXRPCMessagesReachTheMessageCallback) {
  Kt40Options options;
  options.transport = Transport::Mailbox;  // a log line waits from the start
  AttachBoard(options);
  link = std::make_shared<CorvaneKTConnection>(Params());
  std::mutex mutex;
  std::vector<uint8_t> types;
  ::testing::internal::CaptureStderr();
  link->SetCallbacks(
      [&](std::unique_ptr<HXRPCMessage> message) {
        std::lock_guard<std::mutex> lock(mutex);
        types.push_back(message->Type());
      },
      {});
  // A 13-byte request of a method the firmware does not know: it answers
  // with a trailer, after the answers to the link's set-up.
  uint8_t request[13] = {};
  WriteHXRPCHeader(request, 5, static_cast<uint8_t>(HXRPCMessageType::Request), 77);
  WriteHXRPCLittleEndian32(request + kHXRPCHeaderSize, 0x0BADF00D);
  link->Send(request, sizeof request, [](bool) {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const auto received = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return types;
  };
  while (received().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  link.reset();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(received(), std::vector<uint8_t>{static_cast<uint8_t>(HXRPCMessageType::Trailer)});
  EXPECT_NE(err.find("KTLog(0): J9 firmware 2.0 running\n"), std::string::npos) << err;
}

TEST_F(KTLinkTest, StreamsFramesUntilTheTargetEndsTheStream) {
  struct Row {
    const char* interfaceName;
    Transport transport;
  };
  for (const Row& row : {Row{"QSPI", Transport::Ring}, Row{"SPI", Transport::MailboxQuiet}}) {
    SCOPED_TRACE(row.interfaceName);
    Kt40Options options;
    options.transport = row.transport;
    options.frames = 5;
    options.freeRunning = true;
    AttachBoard(options);
    Open(Params(row.interfaceName));
    const uint8_t open = 0;
    auto stream = client->Call<S::SignalFrame>(HXRPCMethod::StreamSignalFrames, &open, 1);
    for (uint32_t n = 0; n < 5; ++n) {
      const auto* frame = stream->Read(2000);
      ASSERT_NE(frame, nullptr) << n;
      EXPECT_EQ(frame->counter(), n << 16 | n);
      const auto* arrays = frame->signals()->Get(0)->arrays();
      const auto* rf = arrays->LookupByKey(kRfArray)->data();
      ASSERT_EQ(rf->shape()->size(), 2u);
      EXPECT_EQ(rf->shape()->Get(0) * rf->shape()->Get(1), rf->float_data()->size());
      EXPECT_EQ(arrays->LookupByKey(kTxMaskArray)->data()->uint32_data()->Get(0), n % 2 ? 2u : 1u);
    }
    EXPECT_EQ(stream->Read(2000), nullptr);
    EXPECT_EQ(stream->Stream().Status(), 0);
  }
}

// A call whose queue is full pauses the receiver: the target's frames wait
// in its ring or mailbox, none is lost, and they come in order once read.
TEST_F(KTLinkTest, AFullCallPausesTheReceiverAndTheTargetWaits) {
  constexpr size_t kCapacity = 4;
  constexpr uint32_t kFrames = 24;
  for (const auto& [interfaceName, transport] : {std::pair{"QSPI", Transport::Ring}, std::pair{"SPI", Transport::MailboxQuiet}}) {
    SCOPED_TRACE(interfaceName);
    Kt40Options options;
    options.transport = transport;
    options.frames = kFrames;
    options.freeRunning = true;
    AttachBoard(options);
    link = std::make_shared<CorvaneKTConnection>(Params(interfaceName));
    client = std::make_unique<KTClient>(link, kCapacity);
    const uint8_t open = 0;
    auto stream = client->Call<S::SignalFrame>(HXRPCMethod::StreamSignalFrames, &open, 1);
    const auto queued = [&stream] {
      std::lock_guard<std::mutex> lock(stream->Stream().mutex);
      return stream->Stream().queue.size();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queued() < kCapacity && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The free-running board would have sent them all by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(queued(), kCapacity);
    for (uint32_t n = 0; n < kFrames; ++n) {
      const auto* frame = stream->Read(2000);
      ASSERT_NE(frame, nullptr) << n;
      EXPECT_EQ(frame->counter(), n << 16 | n);
    }
    EXPECT_EQ(stream->Read(2000), nullptr);
    EXPECT_EQ(stream->Stream().Status(), 0);
    EXPECT_EQ(stream->Stream().Dropped(), 0u);
  }
}

TEST_F(KTLinkTest, OnlySingleLinesAt15MHzRaiseTheBusClock) {
  struct Row {
    const char* interfaceName;
    int busSpeed;
    uint32_t clockAfter;
    const char* debugLine;
  };
  const Row rows[] = {
      {"QSPI", 15000000, 6000000, nullptr},
      {"SPI", 12000000, 6000000,
       "Requirements to update bus speed not met, verify you are configured in SPI @15MHz"},
      {"SPI", 15000000, 15000000, "Set QSPI frequency to 15MhZ"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.interfaceName) + " " + std::to_string(row.busSpeed));
    LogCapture log;
    AttachBoard();
    auto params = Params(row.interfaceName);
    params.busSpeed = row.busSpeed;
    Open(params);
    EXPECT_EQ(Bridge::Get().Bus(Port::A).BusClockHz(), 6000000u);
    link->UpdateBusSpeed();
    EXPECT_EQ(Bridge::Get().Bus(Port::A).BusClockHz(), row.clockAfter);
    EXPECT_EQ(LoadFlow(*client).status, 0) << "the target still answers";
    if (row.debugLine) {
      const auto debug = log.At(LogLevel::Debug);
      EXPECT_NE(std::find(debug.begin(), debug.end(), row.debugLine), debug.end());
    }
    client.reset();
    link.reset();
  }
}

TEST_F(KTLinkTest, RefusesInformationStructuresOfOtherVersions) {
  struct Row {
    void (*set)(Emulation::Kt40Faults&);
    const char* error;
  };
  const Row rows[] = {
      {[](Emulation::Kt40Faults& f) { f.infoVersion = true; },
       "Error interpreting info struct, expected version 1.*, got version 2.0"},
      {[](Emulation::Kt40Faults& f) { f.inputVersion = true; },
       "Error checking host input transport version, expected 1.*.*, got version 2.0.0"},
      {[](Emulation::Kt40Faults& f) { f.sendVersion = true; },
       "Error checking host sending transport version, expected 0.*.*, got version 1.0.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    LogCapture log;
    Kt40Options options;
    row.set(options.faults);
    AttachBoard(options);
    link = std::make_shared<CorvaneKTConnection>(Params());
    EXPECT_EQ(ErrorOf([&] { KTClient{link}; }), "KTConnection info struct error");
    EXPECT_EQ(log.At(LogLevel::Error), std::vector<std::string>{row.error});
    bool done = false;
    bool sent = true;
    const uint8_t cancel[8] = {0, 0, 0, 3};
    link->Send(cancel, sizeof cancel, [&](bool ok) {
      done = true;
      sent = ok;
    });
    EXPECT_TRUE(done && !sent) << "without threads a send completes at once, failed";
    link.reset();
  }
}

}  // namespace
}  // namespace Halvex::Testing
