#pragma once
// The link to a J9 target on a KT target board behind the FT4222 bridge, over
// quad or single-line SPI. Construction boots the target with a firmware
// image; from SetCallbacks on a sender thread writes the host's messages
// into the target's 16-byte mailbox (longer ones into its receive buffer,
// announced by a descriptor) and a receiver thread takes the target's
// messages from its 20-byte mailbox or its ring buffer, woken by the
// target's interrupt line once the target has acknowledged the set-up.
//
// Every send completes exactly once: with false when the link cannot send it
// (a bus failure ended the sender, no threads were started, or the link is
// destroyed first).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChipInterface/ChipInterface.h"
#include "Service/Connection/ConnectionParams.h"
#include "Service/Connection/CorvaneConnection.h"

class CorvaneKTConnection : public Halvex::CorvaneConnection {
 public:
  explicit CorvaneKTConnection(const Halvex::Corvane::ConnectionParams& params);
  ~CorvaneKTConnection() override;
  CorvaneKTConnection(const CorvaneKTConnection&) = delete;
  CorvaneKTConnection& operator=(const CorvaneKTConnection&) = delete;

  std::string FirmwareVersion() override;
  // The sample id from the target's one-time-programmable record; 0 when
  // the record cannot be read.
  uint32_t GetDeviceID() override;
  void Send(const uint8_t* header, size_t header_len, const uint8_t* payload, size_t payload_len,
            SendDone done) override;
  void Send(const uint8_t* data, size_t len, SendDone done) override;
  // Stores the callbacks and starts the threads and the target handshake;
  // throws when the target's information structure has a version this
  // link does not speak.
  void SetCallbacks(MessageCallback on_message, CloseCallback on_close) override;
  void SetOpen(uint32_t) override {}
  // "SPI" configured for 15 MHz raises the bus clock to it.
  void UpdateBusSpeed() override;
  // While paused the receiver takes nothing from the target, whose messages
  // then wait in its mailbox or ring.
  void PauseReceiving() override;
  void ResumeReceiving() override;

  // A waiting host send or target wait gives up after this long.
  static constexpr unsigned kGiveUpMilliseconds = 5000;

 private:
  struct QueuedSend {
    const uint8_t* header;
    const uint8_t* payload;
    uint32_t headerLength;
    uint32_t payloadLength;
    SendDone done;
  };
  enum class SenderState { NotStarted, Running, Ended };
  enum class Wait { Ready, Failed, Stopped };

  // Bus access; each throws the chip interface's error.
  // Writes `first` and then `second` as one block from `address` on, in chunks.
  void WriteTarget(uint32_t address, const uint8_t* first, size_t firstLength, const uint8_t* second = nullptr,
                   size_t secondLength = 0);
  void WriteWord(uint32_t address, uint32_t value);
  void ReadTarget(uint32_t address, uint8_t* bytes, size_t length);
  // Reads in chunks; 0, or -1 after a failed transfer.
  int ReadTargetMemory(uint32_t address, uint8_t* bytes, size_t length);
  bool TryReadWord(uint32_t address, uint32_t& value);

  void LoadFirmware(const std::filesystem::path& path, bool stressTest);
  unsigned RunStressTest();
  unsigned SpiStressTest(const char* name, const std::vector<uint32_t>& pattern, std::vector<uint32_t>& readBack);
  void WaitForBoot();

  void Start();
  void StartThreads(bool ring, uint32_t descriptor);
  bool SimpleSend(const uint8_t* message);
  void SendThread();
  bool SendShort(const QueuedSend& send, std::unique_lock<std::mutex>& link);
  bool SendLong(const QueuedSend& send, std::unique_lock<std::mutex>& link);
  Wait WaitForMailbox(std::unique_lock<std::mutex>& link);
  void WriteHostMailbox(const uint8_t* message16);
  // The sender is gone: every send still queued, and every later one, fails.
  void EndSender();

  void MailboxReceiveThread();
  void RingReceiveThread(uint32_t descriptor);
  bool WaitForTargetEvent(std::unique_lock<std::mutex>& link);
  void AcknowledgeTarget();
  void DispatchMessage(const uint8_t* bytes, size_t length);
  // Waits, with the link lock let go, while receiving is paused.
  void AwaitResume(std::unique_lock<std::mutex>& link);
  void OnTargetInterrupt();

  MessageCallback on_message_;
  CloseCallback on_close_;
  uint32_t receiveBufferAddress_ = 0;
  bool receiveBufferKnown_ = false;
  bool pollingMode_ = true;
  uint8_t irqPin_;
  std::mutex mutex_;
  std::condition_variable linkCondition_;
  bool acknowledged_ = false;
  bool targetEvent_ = false;
  std::deque<QueuedSend> sendQueue_;
  SenderState senderState_ = SenderState::NotStarted;
  std::mutex sendMutex_;
  std::condition_variable sendCondition_;
  std::atomic<bool> running_{false};
  // Taken after the link mutex, never before it: pauses come from the
  // message callback, which runs under the link mutex.
  std::mutex pauseMutex_;
  std::condition_variable pauseCondition_;
  int receivePauses_ = 0;
  std::thread senderThread_;
  std::thread receiverThread_;
  int busSpeed_;
  uint32_t interfaceId_;
  uint32_t bootWaitMicroseconds_;
  size_t chunkLimit_;  // data bytes one transfer may carry on the chosen lines
  std::string firmwareVersion_;
  // Bus buffers, kept so that streaming allocates nothing on the bus path.
  std::vector<uint8_t> writeBuffer_;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> messageBuffer_;
  std::vector<uint8_t> ringBuffer_;
  std::unique_ptr<Halvex::QSpiChipInterface> chipInterface_;
};
