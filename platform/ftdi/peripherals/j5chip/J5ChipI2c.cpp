// The chip's I2C side: messages led by a code byte, and a memory pointer
// from which reads stream bytes one after the other.
#include "J5Chip.h"

namespace Halvex::FtdiSim {

namespace {

enum : uint8_t {
  kPing = 0x00,
  kPointer = 0x01,
  kData = 0x02,
  kStart = 0x03,
  kFrameBracket = 0x04,
  kSoftwareRegister = 0x10,
  kSoftwareAction = 0x11,
};
constexpr uint8_t kBracketBegin = 0x38;
constexpr uint8_t kBracketEnd = 0x39;
constexpr uint16_t kFrameDataAddress = 0x801F;

}  // namespace

// The lock is shared with the timer's frame task, so a sweep cannot replace the frame in the
// middle of a transfer.
I2cAck J5Chip::I2cWrite(uint8_t address, const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (address != options_.i2cAddress || !powered_ || options_.bus != Bus::I2c || faults_.nack)
    return I2cAck::AddressNack;
  I2cMessage(data, size);
  return I2cAck::Ack;
}

I2cAck J5Chip::I2cRead(uint8_t address, uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (address != options_.i2cAddress || !powered_ || options_.bus != Bus::I2c || faults_.nack)
    return I2cAck::AddressNack;
  // Bytes come one at a time from the source the last message chose, so a long read may be split
  // into several shorter ones.
  for (size_t i = 0; i < size; ++i) data[i] = I2cNextByte();
  return I2cAck::Ack;
}

void J5Chip::I2cMessage(const uint8_t* data, size_t size) {
  if (size == 0) return;
  switch (data[0]) {
    case kPing:
      break;
    case kPointer:
      if (size < 3) return;
      memoryPointer_ = static_cast<uint16_t>(data[1] << 8 | data[2]);
      i2cSource_ = I2cSource::Memory;
      break;
    case kData:
      // The second byte announces a count, but the copy also stops at the end of the message:
      // {0x02, 5, a, b} stores two bytes. The pointer stays behind the last byte stored, so the
      // next data message carries on from there.
      if (size < 2) return;
      // Writing program memory halts the processor until the next start.
      if (memoryPointer_ < 0x8000) programRunning_ = false;
      for (size_t i = 0; i < data[1] && 2 + i < size; ++i) WriteMemory(memoryPointer_++, data[2 + i]);
      break;
    case kStart:
      StartProgram();
      break;
    case kFrameBracket:
      if (size < 2) return;
      if (data[1] == kBracketBegin) {
        frameBracket_ = true;
        // Latches the newest frame, unless a read of the counter already holds one, and rewinds to
        // its first byte.
        StartFrameReadOut();
      } else if (data[1] == kBracketEnd) {
        frameBracket_ = false;
      }
      break;
    case kSoftwareRegister:
      if (size >= 3 && (data[1] & 0x80)) {
        WriteSoftwareRegister(data[1] & 0x7F, data[2]);
      } else if (size == 2) {
        // The hold comes before the register is read, so the reply is fetched with the counted
        // frame already latched.
        if (data[1] == kCounterLowRegister) HoldFrame();  // the counter's first byte read
        softwareReply_ = ReadSoftwareRegister(data[1]);
        i2cSource_ = I2cSource::SoftwareReply;
      }
      break;
    case kSoftwareAction:
      if (size >= 2) SoftwareAction(data[1]);
      break;
    default:
      break;  // raw register writes are stored nowhere
  }
}

uint8_t J5Chip::I2cNextByte() {
  switch (i2cSource_) {
    case I2cSource::SoftwareReply:
      // The reply is not used up: a longer read repeats the same byte until another message
      // selects a new source.
      return softwareReply_;
    case I2cSource::Frame:
      return NextFrameByte();
    case I2cSource::Memory:
    default:
      // Inside the bracket the pointer stays on the frame address, so a single read streams the
      // whole frame. Outside it the same address is read as memory and the pointer moves on.
      if (frameBracket_ && memoryPointer_ == kFrameDataAddress) return NextFrameByte();
      return ReadBack(memoryPointer_++);
  }
}

}  // namespace Halvex::FtdiSim
