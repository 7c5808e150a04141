// The emulated board's fault knobs against the KT link: each ends in the
// link's own texts, ended threads or failed calls, never in a crash or a
// hang, and the link is always destroyed within a bound.
#include <atomic>
#include <thread>

#include "KTLinkTestSupport.h"
#include "Nodes/File/tests/LogCapture.h"

namespace Halvex::Testing {
namespace {

using Corvane::LogLevel;
using Corvane::Testing::LogCapture;
using Transport = Kt40Options::Transport;

// Bounds each test's Close(). A destructor that joins a thread stuck in an endless wait would
// exceed it, or never return.
constexpr auto kDestructionBound = std::chrono::milliseconds(500);

// Counts only warnings whose whole text is equal: a trailing newline or an added detail would make
// the count 0.
size_t CommunicationFailures(const LogCapture& log) {
  const auto warnings = log.At(LogLevel::Warning);
  return std::count(warnings.begin(), warnings.end(), "Communication failure");
}

class KTLinkFaultTest : public KTLinkTest {
 protected:
  // Destroys client and link and tells how long that took.
  std::chrono::steady_clock::duration Close() {
    const auto start = std::chrono::steady_clock::now();
    // The client holds a shared pointer to the link, so resetting the link alone would not destroy
    // it. Both resets lie inside the timed span, and TearDown later finds the pointers already
    // null.
    client.reset();
    link.reset();
    return std::chrono::steady_clock::now() - start;
  }

  // A 13-byte request (one mailbox write), whatever the receive buffer's state.
  uint8_t ShortCall(uint32_t timeoutMs) {
    const uint8_t open = 0;
    // The firmware does not know this method and ends the call with status 1. If no answer arrives
    // in time, EndOf returns 128 (kPending) instead.
    auto call = client->Call<S::Void>(0x0BADF00D, &open, 1);
    return EndOf(*call, timeoutMs);
  }
};

TEST_F(KTLinkFaultTest, ABusThatStopsAnsweringEndsBothThreadsAndFailsLaterCalls) {
  LogCapture log;
  AttachBoard();
  Open(Params());
  ASSERT_EQ(LoadFlow(*client).status, 0);
  Emulation::Kt40Faults faults;
  // Counts from the calls already made, so boot, set-up and the first LoadFlow stay intact: after
  // 200 calls, number 201 is the first to fail.
  faults.failAt = board->Statistics().calls + 1;
  faults.failOnwards = true;
  board->SetFaults(faults);
  EXPECT_EQ(LoadFlow(*client, 500).status, 1) << "its request could not be sent";
  EXPECT_EQ(LoadFlow(*client, 500).status, 1) << "nor any later one";
  // A lower bound, because both threads use the bus and either may report the failure.
  EXPECT_GE(CommunicationFailures(log), 1u);
  EXPECT_LT(Close(), kDestructionBound);
}

TEST_F(KTLinkFaultTest, AHostMailboxNeverFreedGivesUpAndFailsTheSends) {
  LogCapture log;
  Kt40Options options;
  // Set before Open, so that the link's own set-up meets the fault; SetFaults after a good call
  // would come too late for that.
  options.faults.stuckFlag = true;
  AttachBoard(options);
  ::testing::internal::CaptureStderr();
  Open(Params());  // the set-up's second message waits in vain
  // The capture ends as soon as Open returns, so the 500 ms wait has to run out inside Open for
  // its text to be found here.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Waited more than 500 ms without being able to send message.\n"), std::string::npos) << err;
  EXPECT_EQ(CommunicationFailures(log), 1u);
  // Status 1 shows that the send was failed; a call merely left waiting would give 128.
  EXPECT_EQ(LoadFlow(*client, 500).status, 1);
  EXPECT_LT(Close(), kDestructionBound);
}

TEST_F(KTLinkFaultTest, DestructionFailsTheSendsStillQueued) {
  AttachBoard();
  Open(Params());
  ASSERT_EQ(LoadFlow(*client).status, 0);
  Emulation::Kt40Faults faults;
  faults.stuckFlag = true;
  board->SetFaults(faults);
  // Eight bytes are a bare header without a body, short enough for the mailbox, so neither send
  // depends on a receive-buffer address.
  const uint8_t cancel[8] = {0, 0, 0, 3, 9};
  // -1 means the callback has not run, 0 a failed send and 1 a written one. Atomic, since the
  // link's threads may run the callbacks while the test reads the values.
  std::atomic<int> first{-1};
  std::atomic<int> second{-1};
  link->Send(cancel, sizeof cancel, [&](bool ok) { first = ok; });
  link->Send(cancel, sizeof cancel, [&](bool ok) { second = ok; });
  // Long enough for the first write, yet well below the 500 ms after which the link gives up by
  // itself. The second send must therefore be failed by the destruction, not by that timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(first, 1) << "written, though the target never takes it";
  EXPECT_EQ(second, -1) << "still waiting for the mailbox";
  EXPECT_LT(Close(), kDestructionBound);
  EXPECT_EQ(second, 0);
}

TEST_F(KTLinkFaultTest, CorruptRingDescriptorsEndTheReceiverWithoutReadingPastItsCopy) {
  struct Row {
    const char* name;
    void (*set)(Emulation::Kt40Faults&);
  };
  const Row rows[] = {
      {"ring of 65536 words", [](Emulation::Kt40Faults& f) { f.ringTooLarge = true; }},
      {"write index past the ring", [](Emulation::Kt40Faults& f) { f.ringIndexOutside = true; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    Kt40Options options;
    row.set(options.faults);
    AttachBoard(options);
    Open(Params());
    // The request fits the mailbox and needs nothing from the ring, so it goes out even though the
    // receiver has ended; the call then stays at 128 for the full 300 ms.
    EXPECT_EQ(ShortCall(300), HXRPCStream::kPending) << "sent, but no answer is read";
    EXPECT_EQ(CommunicationFailures(log), 1u);
    EXPECT_LT(Close(), kDestructionBound);
  }
}

TEST_F(KTLinkFaultTest, ARingMessageRunningPastTheReceivedBytesIsDropped) {
  LogCapture log;
  Kt40Options options;
  options.faults.ringOverrun = true;
  AttachBoard(options);
  Open(Params());
  const auto damaged = LoadFlow(*client, 300);
  EXPECT_FALSE(damaged.replied) << "its reply claimed bytes that were never written";
  EXPECT_EQ(CommunicationFailures(log), 1u);
  // Same link and board as before: one dropped message must not end the receiver thread, unlike a
  // corrupt descriptor.
  const auto next = LoadFlow(*client);
  EXPECT_TRUE(next.replied) << "the receiver goes on";
  EXPECT_EQ(next.status, 0);
}

TEST_F(KTLinkFaultTest, AnImplausibleMailboxLengthIsReadAgain) {
  Kt40Options options;
  options.transport = Transport::MailboxQuiet;
  options.faults.longLength = true;
  AttachBoard(options);
  ::testing::internal::CaptureStderr();
  Open(Params());
  const auto result = LoadFlow(*client);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The misread length must cost only a delay: the call still ends normally.
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(err.find("Weirdly long length 65535 found. Assuming RTC was reconfigured. Waiting 10 ms for stable "
                     "communication.\n"),
            std::string::npos)
      << err;
}

TEST_F(KTLinkFaultTest, AMailboxMessageWhosePayloadCannotBeReadIsDropped) {
  LogCapture log;
  Kt40Options options;
  options.transport = Transport::MailboxQuiet;
  options.faults.payloadFails = true;
  AttachBoard(options);
  Open(Params());
  // The reply's payload takes a separate read, which fails, while the trailer needs none. Hence no
  // reply, but status 0 instead of a timeout.
  const auto first = LoadFlow(*client);
  EXPECT_FALSE(first.replied) << "its reply was dropped, not passed on half-read";
  EXPECT_EQ(first.status, 0) << "the trailer, carried in the mailbox itself, still came";
  EXPECT_EQ(CommunicationFailures(log), 1u);
  EXPECT_TRUE(LoadFlow(*client).replied);
}

// A receive-buffer answer without its 4 address bytes is dropped: long
// sends then have nowhere to go and give up; short ones still work.
TEST_F(KTLinkFaultTest, AReceiveBufferAnswerTooShortIsDropped) {
  LogCapture log;
  Kt40Options options;
  options.faults.shortAddress = true;
  AttachBoard(options);
  Open(Params());
  EXPECT_EQ(ShortCall(2000), 1) << "the firmware ends the unknown call";
  EXPECT_EQ(CommunicationFailures(log), 1u);
  // A LoadFlow request exceeds the mailbox's 16 bytes and needs the address that was dropped. Here
  // 1 comes from the failed send, whereas the short call's 1 came from the firmware. The 500 ms
  // apply twice, in Read and in EndOf, so the give-up has up to about a second to show.
  EXPECT_EQ(LoadFlow(*client, 500).status, 1) << "gave up after " << CorvaneKTConnection::kGiveUpMilliseconds << " ms";
  EXPECT_LT(Close(), kDestructionBound);
}

TEST_F(KTLinkFaultTest, SampleIdFromTheOtpRecordOrZeroWhenItCannotBeRead) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    LogCapture log;
    Kt40Options options;
    options.sampleId = 4242;
    options.faults.otpFails = fails;
    AttachBoard(options);
    Open(Params());
    // An unreadable record must not keep the link from opening: it costs one warning and leaves
    // the ID at 0.
    EXPECT_EQ(link->GetDeviceID(), fails ? 0u : 4242u);
    EXPECT_EQ(CommunicationFailures(log), fails ? 1u : 0u);
    if (!fails) {
      const auto info = log.At(LogLevel::Info);
      // This text is compared with its newline, which the warning above does not have.
      EXPECT_NE(std::find(info.begin(), info.end(), "SampleId from OTP: 4242\n"), info.end());
    }
  }
}

// Bit errors in what the link reads while frames stream: damaged messages
// are dropped or refused by the client, whatever they claim.
TEST_F(KTLinkFaultTest, BitErrorsWhileStreamingNeverReadPastABuffer) {
  for (const auto transport : {Transport::Ring, Transport::MailboxQuiet}) {
    Kt40Options options;
    options.transport = transport;
    options.freeRunning = true;
    options.faults.messageBitErrorEvery = 97;
    AttachBoard(options);
    ::testing::internal::CaptureStderr();
    Open(Params());
    const uint8_t open = 0;
    auto stream = client->Call<S::SignalFrame>(HXRPCMethod::StreamSignalFrames, &open, 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Stops early if a damaged message ends the call. What the reads return is not checked, since
    // bit errors make it unpredictable; the test asks only for survival and a timely end.
    while (std::chrono::steady_clock::now() < end && stream->Stream().Status() == HXRPCStream::kPending)
      stream->Read(50);
    // The call goes before its client, which Close() destroys next.
    stream.reset();
    EXPECT_LT(Close(), kDestructionBound);
    ::testing::internal::GetCapturedStderr();
  }
}

}  // namespace
}  // namespace Halvex::Testing
