#pragma once
// Emulated KT40 target board with a J9 chip behind the simulated FT4222
// bridge. It reads the host's quad-SPI (or single-line) transactions into a
// sparse target memory, takes the boot words and starts the image it was
// given, holds the one-time-programmable record with the sample id, and once
// booted runs the J9 firmware: the host's messages arrive in its 16-byte
// mailbox or as long messages in its receive buffer; its own go out through
// the 20-byte target mailbox or the ring buffer, and it pulls GPIO3 low while
// the host has something to read (released in between, so that every new
// message is a change into the level the host triggers on).
//
// The bus calls and timer tasks come from the bridge, serialised; the
// observation functions may be called from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Kt40Firmware.h"
#include "Kt40Memory.h"
#include "Kt40Options.h"
#include "Kt40Outbox.h"
#include "Kt40Wire.h"
#include "ftdi/sim/Peripheral.h"

namespace Halvex::Emulation {

class Kt40Board : public FtdiSim::Peripheral {
 public:
  // Target memory map.
  static constexpr uint32_t kTargetMailbox = 0x60000000;
  static constexpr uint32_t kHostMailbox = 0x60000014;
  static constexpr uint32_t kHostFlag = 0x60000024;
  static constexpr uint32_t kOtpRecord = 0x200003E4;
  static constexpr uint32_t kInfoStructure = 0x20000100;
  static constexpr uint32_t kRingDescriptor = 0x20000110;
  static constexpr uint32_t kRingBase = 0x21000000;
  static constexpr uint32_t kReceiveBuffer = 0x22000000;
  static constexpr uint32_t kPayloadArea = 0x23000000;
  static constexpr uint32_t kBootControl = 0x71000004;
  static constexpr uint32_t kBootAddress = 0x78000014;
  static constexpr uint32_t kMaxRingWords = 16384;
  static constexpr uint32_t kReceiveBufferSize = 0x10000;
  // Simulated time from the boot words to the running firmware.
  static constexpr uint64_t kBootMicroseconds = 50000;

  struct Counts {
    uint64_t calls = 0;  // bus calls, failed ones included
    uint64_t bytesWritten = 0;
    unsigned badCommands = 0;  // transactions whose command word made no sense
    unsigned boots = 0;
    unsigned longMessages = 0;  // host messages that came as a descriptor of the receive buffer
  };

  // One transaction written while the core was held for loading.
  struct ImageWrite {
    uint32_t address;
    size_t length;
  };

  explicit Kt40Board(Kt40Options options);

  // Replaces the faults shown from the next bus call on.
  void SetFaults(const Kt40Faults& faults);
  std::vector<ImageWrite> ImageWrites() const;

  Counts Statistics() const;
  std::vector<Kt40Request> Requests() const;
  bool FirmwareRunning() const;
  uint8_t InterruptPin() const;
  uint32_t Word(uint32_t address) const;
  // The ring's read and write index as the target keeps them.
  std::pair<uint32_t, uint32_t> RingIndices() const;

  void Attached(FtdiSim::PeripheralHost& host) override;
  void Detached() override;
  void ChipEnableChanged(bool high) override;
  void SpiSingle(const uint8_t* tx, uint8_t* rx, size_t size, bool endOfTransaction) override;
  void SpiMulti(const uint8_t* singleTx, size_t singleCount, const uint8_t* multiTx, size_t multiTxCount,
                uint8_t* multiRx, size_t multiRxCount, unsigned lines) override;
  bool SpiCallFailed() override;

 private:
  bool Transaction(const uint8_t* commandBytes, const uint8_t* written, size_t writeLength, uint8_t* read,
                   size_t readLength, unsigned lines);
  bool CallFails(const Kt40Command& command, size_t length);
  void ReadTarget(uint32_t address, uint8_t* bytes, size_t length);
  void HostWrote(uint32_t address, size_t length);
  void BootControl(uint32_t value);
  void StartFirmware(uint64_t generation);
  void PowerDown();
  void TakeHostMailbox();
  // Hands waiting messages to the host as room allows; `taken` tells that
  // the host just took what it had, so a line still needed is pulled anew.
  void Deliver(bool taken);
  bool PostToMailbox();
  bool PostToRing();
  void WriteRingIndices();
  void TopUpFrames();
  void ScheduleFrame(uint64_t generation);
  void SetLineLow(bool low);
  bool Ring() const { return options_.transport == Kt40Options::Transport::Ring; }

  const Kt40Options options_;
  mutable std::mutex mutex_;
  Kt40Faults faults_;
  std::vector<ImageWrite> imageWrites_;
  Kt40Memory memory_;
  Kt40Outbox outbox_;
  std::unique_ptr<Kt40Firmware> firmware_;
  Counts counts_;
  bool powered_ = false;
  bool halted_ = false;
  bool running_ = false;
  uint32_t bootAddress_ = 0;
  uint64_t generation_ = 0;  // bumped by every reset: drops stale timer tasks
  bool lineLow_ = false;
  bool lastCallFailed_ = false;
  bool framePacing_ = false;  // a frame task is scheduled
  uint64_t wordsRead_ = 0;
  // Mailbox transport.
  bool mailboxFull_ = false;
  bool lengthGarbled_ = false;  // the next mailbox read shows a wrong length
  // Ring transport.
  uint32_t ringWords_ = 0;
  uint32_t readIndex_ = 0;
  uint32_t writeIndex_ = 0;
  bool overrunDone_ = false;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> message_;
};

}  // namespace Halvex::Emulation
