// The chip's SPI side: the first byte of a transaction names a register
// (bit 7 set for a write); the bytes after it are written to, or read from,
// that one register.
#include "J5Chip.h"

namespace Halvex::FtdiSim {

namespace {

enum : uint8_t {
  kLinkLow = 0x00,
  kLinkHigh = 0x01,
  kFrameData = 0x05,
  kMailboxIn = 0x0F,
  kMailboxStatus = 0x10,
  kMailboxReply = 0x11,
  kMemoryWrite = 0x13,
  kReadBackStatus = 0x14,
  kReadBackData = 0x15,
  kMemoryMode = 0x17,
  kMemoryAddressHigh = 0x18,
  kMemoryAddressLow = 0x19,
  kUploadEnd = 0x1A,
};

enum : uint8_t { kModeIdle = 0, kModeWrite = 1, kModeReadBack = 2 };
enum : uint8_t { kKindPif = 0, kKindXif = 1, kKindSoftwareRegister = 2, kKindSoftwareAction = 3 };
constexpr uint8_t kMailboxReady = 0x04;
constexpr uint8_t kReplyWaiting = 0x02;
constexpr uint8_t kReadBackWaiting = 0x04;
constexpr size_t kReplyCapacity = 64;

}  // namespace

// Treats each call as one complete transaction. The byte in rx that lines up with the register
// address is left untouched.
void J5Chip::SpiSingle(const uint8_t* tx, uint8_t* rx, size_t size, bool /*endOfTransaction*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A chip without power or wired for I2C leaves the bus idle.
  if (!powered_ || options_.bus != Bus::Spi || size == 0) return;
  const uint8_t address = tx[0] & 0x7F;
  const bool write = tx[0] & 0x80;
  // A mailbox message must fit in one transaction, since bytes left from an earlier one are
  // dropped here.
  mailboxIn_.clear();
  for (size_t i = 1; i < size; ++i) {
    if (write)
      SpiRegisterWrite(address, tx[i]);
    else
      rx[i] = SpiRegisterRead(address);
  }
  // The message is handled only after its last byte has arrived, because its length decides
  // whether it is complete.
  if (write && address == kMailboxIn) MailboxMessage();
}

void J5Chip::SpiRegisterWrite(uint8_t address, uint8_t value) {
  switch (address) {
    case kMailboxIn:
      mailboxIn_.push_back(value);
      break;
    case kMemoryWrite:
      // Bytes sent outside write mode are dropped and do not move the pointer.
      if (memoryMode_ == kModeWrite) WriteMemory(memoryPointer_++, value);
      break;
    case kMemoryMode:
      memoryMode_ = value;
      // Each write to the mode register reloads the pointer from the two address registers, so the
      // host has to set the address first. With 0x20 in the high and 0x10 in the low register, the
      // transfer starts at 0x2010.
      memoryPointer_ = static_cast<uint16_t>(spi_[kMemoryAddressHigh] << 8 | spi_[kMemoryAddressLow]);
      // Loading a program halts the processor until the upload ends.
      if (value == kModeWrite) programRunning_ = false;
      break;
    case kUploadEnd:
      memoryMode_ = kModeIdle;
      StartProgram();
      break;
    default:
      // The address registers land here too, which is where the mode register picks them up.
      spi_[address] = value;
      break;
  }
}

uint8_t J5Chip::SpiRegisterRead(uint8_t address) {
  switch (address) {
    case kLinkLow:
      return 0x00;
    case kLinkHigh:
      return 0xFF;
    case kFrameData:
      return NextFrameByte();
    case kMailboxStatus:
      // Reads 0x04 with no reply queued and 0x06 with at least one.
      return kMailboxReady | (replyBytes_.empty() ? 0 : kReplyWaiting);
    case kMailboxReply: {
      if (replyBytes_.empty()) return 0;
      const uint8_t value = replyBytes_.front();
      replyBytes_.erase(replyBytes_.begin());
      return value;
    }
    case kReadBackStatus:
      // The stuck fault reports a waiting byte in every mode, so a host that drains the port until
      // it is empty never sees the end.
      return memoryMode_ == kModeReadBack || faults_.stuckFifo ? kReadBackWaiting : 0;
    case kReadBackData:
      return memoryMode_ == kModeReadBack ? ReadBack(memoryPointer_++) : 0;
    default:
      return spi_[address];
  }
}

// A mailbox message is {address with bit 7 set for a write, kind, value}.
void J5Chip::MailboxMessage() {
  // A read needs address and kind; a write needs the value as well, even a software action, which
  // does not use it.
  if (mailboxIn_.size() < 2) return;
  const uint8_t address = mailboxIn_[0] & 0x7F;
  const uint8_t kind = mailboxIn_[1];
  if (mailboxIn_[0] & 0x80) {
    if (mailboxIn_.size() < 3) return;
    const uint8_t value = mailboxIn_[2];
    switch (kind) {
      case kKindPif:
        WritePif(address, value);
        break;
      case kKindXif:
        xif_[address] = value;
        break;
      case kKindSoftwareRegister:
        WriteSoftwareRegister(address, value);
        break;
      case kKindSoftwareAction:
        SoftwareAction(address);
        break;
      default:
        break;
    }
    return;
  }
  // Every read queues exactly one byte, 0 for an unknown kind, so replies stay in step with
  // requests.
  const uint8_t reply = kind == kKindPif ? ReadPif(address)
                        : kind == kKindXif ? xif_[address]
                        : kind == kKindSoftwareRegister ? ReadSoftwareRegister(address)
                                                        : 0;
  // A full queue gives up its oldest reply to make room for the new one.
  if (replyBytes_.size() == kReplyCapacity) replyBytes_.erase(replyBytes_.begin());
  replyBytes_.push_back(reply);
}

}  // namespace Halvex::FtdiSim
