/*
 * Holds the emulated chip's power state, registers and program memory, and decides what each read,
 * write or software action does to them. Raising chip enable resets everything. A loaded program
 * must then be started before software registers and actions respond. Locking happens in the
 * public functions and in the delayed sweep task. The private helpers here expect mutex_ to be
 * held already, and since it is not recursive, a helper that called a public function would
 * deadlock. Clock and supply status is worked out at the moment of reading, from stored start
 * times, control bits and faults, so no timer has to update it.
 */
#include "J5Chip.h"

#include <algorithm>

namespace Halvex::FtdiSim {

namespace {

// One byte for each 16-bit address, so a uint16_t index cannot run past memory_.
constexpr size_t kMemorySize = 0x10000;
constexpr uint16_t kSampleIdAddress = 0xFFFB;
constexpr uint16_t kRevisionAddress = 0xFFFF;
constexpr uint8_t kLongJump = 0x02;  // first instruction of a loadable program

// Settling times, in chip microseconds.
constexpr uint64_t kOscillatorSettleUs = 2500;
constexpr uint64_t kCommonPllSettleUs = 300;
constexpr uint64_t kCalibrationUs = 1000;
constexpr uint64_t kSweepUs = 1000;
// One program byte that reads back wrong under the verify fault.
constexpr uint16_t kCorruptedAddress = 0x0010;

// PIF registers with a meaning of their own.
enum : uint8_t {
  kPifFrameRead = 0x1D,
  kPifCoefficientsB = 16,
  kPifCoefficientsD = 17,
  kPifCoefficientsA = 20,
  kPifCoefficientsC = 21,
  kPifOscillator = 74,
  kPifRxPllStatus = 100,
  kPifTxPllStatus = 105,
  kPifCommonPllControl = 106,
  kPifPllMultiplier = 107,
  kPifClockStatus = 114,
  kPifSupplyReady = 126,
  kPifFrameAvailable = 55,
  kPifFrameReady = 58,
};

enum : uint8_t {
  kActionStartTimer = 0,
  kActionStopTimer = 1,
  kActionSweep = 2,
  kActionSignalFrames = 7,
  kActionLatchCounter = 9,
  kActionFrameDone = 11,
  kActionTakeFrame = 13,
  kActionI2cFrame = 14,
  kActionCalibrateTx = 15,
  kActionCalibrateRx = 16,
};

// Supply regulators: control register (bit 6 switches it off) and ready bit in PIF 126.
struct Supply {
  uint8_t control;
  uint8_t readyBit;
};
constexpr Supply kSupplies[] = {{120, 0x04}, {118, 0x08}, {122, 0x02}, {123, 0x01}};
constexpr uint8_t kSupplyOff = 0x40;

}  // namespace

J5Chip::J5Chip(Options options)
    : options_(options), scene_(options.scene, options.seed), faults_(options.faults), memory_(kMemorySize, 0) {}

// Status reads consult faults_ each time, so a change shows on the next read. Clearing a clock
// fault reveals a ready bit whose settling time went on running meanwhile.
void J5Chip::SetFaults(const J5ChipFaults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

bool J5Chip::Powered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return powered_;
}

bool J5Chip::ProgramRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return programRunning_;
}

uint8_t J5Chip::PifRegister(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadPif(address);
}

uint8_t J5Chip::XifRegister(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return xif_[address];
}

uint8_t J5Chip::SoftwareRegister(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadSoftwareRegister(address);
}

uint8_t J5Chip::Memory(uint16_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadMemory(address);
}

unsigned J5Chip::ActionCount(uint8_t action) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return actions_[action];
}

uint32_t J5Chip::FrameCounter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frameCounter_;
}

uint32_t J5Chip::ReplacedFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replacedFrames_;
}

// Returns a copy made under the lock, so the counter and the scene time belong to the same frame.
J5Chip::FrameStamp J5Chip::LatchedFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latched_;
}

double J5Chip::FrameRateHz() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frameRateHz_;
}

void J5Chip::Attached(PeripheralHost& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  Peripheral::Attached(host);
  // The line may already be high when the chip is wired up, in which case no level change would
  // follow to power it.
  if (host.ChipEnabled()) PowerUp();
}

void J5Chip::Detached() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Powering down comes first because lowering the interrupt line needs host_, which the base
  // class then sets to null.
  PowerDown();
  Peripheral::Detached();
}

void J5Chip::ChipEnableChanged(bool high) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a real change of power state acts: a repeated high level must not wipe the loaded program
  // and registers.
  if (high && !powered_)
    PowerUp();
  else if (!high && powered_)
    PowerDown();
}

// Time is 0 while no host is attached, so registers can be inspected then without following a null
// pointer.
uint64_t J5Chip::Now() const { return host_ ? host_->NowMicroseconds() : 0; }

// Power-on state: program memory cleared, registers at their reset values.
void J5Chip::PowerUp() {
  powered_ = true;
  programRunning_ = false;
  pif_.fill(0);
  xif_.fill(0);
  software_.fill(0);
  spi_.fill(0);
  std::fill(memory_.begin(), memory_.end(), 0);
  actions_.fill(0);
  // All regulators start switched off, so PIF 126 reads 0 until bit 6 of a control register is
  // cleared.
  for (const Supply& supply : kSupplies) pif_[supply.control] = kSupplyOff;
  pif_[27] = 3;    // bytes per counter
  pif_[44] = 16;   // PRF divisor
  pif_[45] = 16;   // frame length
  pif_[14] = 128;  // RX m-frames
  pif_[53] = 8;    // iterations
  pif_[47] = 10;   // pulses per step
  pif_[48] = 255;  // DAC maximum 2047
  pif_[49] = 7;
  pif_[kPifCommonPllControl] = 0x80;  // PLL powered down
  oscillatorOn_ = commonPllOn_ = txPllCalibrated_ = rxPllCalibrated_ = false;
  mailboxIn_.clear();
  replyBytes_.clear();
  memoryPointer_ = 0;
  memoryMode_ = 0;
  i2cSource_ = I2cSource::Memory;
  frameBracket_ = false;
  interruptEnabled_ = false;
  frameCounter_ = 0;
  replacedFrames_ = 0;
  sceneSeconds_ = 0.0;
  latched_ = {};
  frameHeld_ = false;
  for (auto& set : coefficients_) set.fill(0);
  coefficientWrites_.fill(0);
  frameUnread_ = false;
  frame_.clear();
  latchedFrame_.clear();
  latchedPosition_ = 0;
  StopFrameTimer();
  SetInterrupt(false);
}

// Registers and memory keep their contents here; the next PowerUp clears them. Software registers
// read 0 at once because the program no longer runs.
void J5Chip::PowerDown() {
  powered_ = false;
  programRunning_ = false;
  StopFrameTimer();
  SetInterrupt(false);
}

uint8_t J5Chip::ReadPif(uint8_t address) const {
  const uint64_t now = Now();
  switch (address) {
    case kPifClockStatus: {
      uint8_t value = pif_[address] & 0x3F;
      // With the oscillator switched on at 1000 us, bit 6 reads 0 up to 3499 us and 1 from 3500
      // us. Bits 6 and 7 of the stored value are masked out, so the host cannot set them by
      // writing.
      if (oscillatorOn_ && !faults_.oscillator && now - oscillatorSince_ >= kOscillatorSettleUs) value |= 0x40;
      if (commonPllOn_ && !faults_.commonPll && now - commonPllSince_ >= kCommonPllSettleUs) value |= 0x80;
      return value;
    }
    case kPifTxPllStatus:
      return (pif_[address] & 0x7F) |
             (txPllCalibrated_ && !faults_.txPll && now - txPllSince_ >= kCalibrationUs ? 0x80 : 0);
    case kPifRxPllStatus:
      return (pif_[address] & 0x7F) |
             (rxPllCalibrated_ && !faults_.rxPll && now - rxPllSince_ >= kCalibrationUs ? 0x80 : 0);
    case kPifSupplyReady: {
      uint8_t value = 0;
      if (!faults_.supplies)
        for (const Supply& supply : kSupplies)
          if (!(pif_[supply.control] & kSupplyOff)) value |= supply.readyBit;
      return value;
    }
    case kPifFrameReady:
    case kPifFrameAvailable:
      return frameUnread_ ? 1 : 0;
    default:
      return pif_[address];
  }
}

void J5Chip::WritePif(uint8_t address, uint8_t value) {
  // The previous value is kept because the common PLL reacts to bit 7 falling, not to its level.
  const uint8_t old = pif_[address];
  pif_[address] = value;
  const uint64_t now = Now();
  switch (address) {
    case kPifOscillator:
      // Writing the bit again while the oscillator runs keeps the first start time, so settling
      // does not begin anew.
      if ((value & 0x02) && !oscillatorOn_) oscillatorSince_ = now;
      oscillatorOn_ = value & 0x02;
      break;
    // PIF 107 must be non-zero before bit 7 falls. If it is still 0, the PLL stays off and a later
    // write to 107 does not start it: bit 7 has to be set and cleared again.
    case kPifCommonPllControl:
      // Releasing the power-down bit starts the common PLL; setting it loses every lock.
      if ((old & 0x80) && !(value & 0x80) && pif_[kPifPllMultiplier] != 0) {
        commonPllOn_ = true;
        commonPllSince_ = now;
      } else if (value & 0x80) {
        commonPllOn_ = txPllCalibrated_ = rxPllCalibrated_ = false;
      }
      break;
    case kPifFrameRead:
      StartFrameReadOut();
      break;
    // Port numbers do not follow set order: sets 0 to 3 are written through PIF 20, 16, 21 and 17.
    case kPifCoefficientsA:
      WriteCoefficient(0, value);
      break;
    case kPifCoefficientsB:
      WriteCoefficient(1, value);
      break;
    case kPifCoefficientsC:
      WriteCoefficient(2, value);
      break;
    case kPifCoefficientsD:
      WriteCoefficient(3, value);
      break;
    default:
      break;
  }
}

// Software registers and actions are the firmware's: without a running program nothing answers.
void J5Chip::WriteSoftwareRegister(uint8_t address, uint8_t value) {
  if (programRunning_) software_[address] = value;
}

uint8_t J5Chip::ReadSoftwareRegister(uint8_t address) const {
  if (!programRunning_) return 0;
  // 0x0E to 0x11 hold the frame counter, most significant byte first: that of
  // the held frame once 0x11 was read.
  const uint32_t counter = frameHeld_ ? latched_.counter : frameCounter_;
  // For counter 0x00012345, 0x0E to 0x11 read 0x00, 0x01, 0x23 and 0x45, by shifts of 24, 16, 8
  // and 0 bits. Values written to these addresses are stored but not returned here.
  if (address >= 0x0E && address <= kCounterLowRegister)
    return static_cast<uint8_t>(counter >> (8 * (kCounterLowRegister - address)));
  return software_[address];
}

void J5Chip::SoftwareAction(uint8_t action) {
  if (!programRunning_) return;
  ++actions_[action];
  const uint64_t now = Now();
  switch (action) {
    case kActionStartTimer:
      StartFrameTimer();
      break;
    case kActionStopTimer:
      StopFrameTimer();
      break;
    case kActionSweep:
      // The task runs later on the bridge's timer thread, after this call has released mutex_, so
      // it takes the lock itself. It checks powered_ because chip enable may have dropped during
      // the 1000 us wait.
      if (host_) host_->CallAfter(kSweepUs, [this] {
          std::lock_guard<std::mutex> lock(mutex_);
          if (powered_) ProduceFrame();
        });
      break;
    case kActionSignalFrames:
      interruptEnabled_ = true;
      break;
    case kActionLatchCounter:
      // Holding comes before the reply is built from latched_. The reply is least significant byte
      // first, the reverse of the software registers: 0x00012345 gives 0x45, 0x23, 0x01, 0x00.
      // Reply bytes not yet fetched are discarded.
      HoldFrame();
      replyBytes_.clear();
      for (int i = 0; i < 4; ++i) replyBytes_.push_back(static_cast<uint8_t>(latched_.counter >> (8 * i)));
      break;
    case kActionFrameDone:
      // This only lowers the line; the frame still counts as unread until kActionTakeFrame.
      SetInterrupt(false);
      break;
    case kActionTakeFrame:
      frameUnread_ = false;
      break;
    case kActionI2cFrame:
      // Without the firmware timer, reading is what starts a sweep.
      if (frameRateHz_ == 0.0) ProduceFrame();
      // Latching follows any ProduceFrame call, so an unpaced read gets the sweep it has just
      // started.
      LatchFrame();
      i2cSource_ = I2cSource::Frame;
      break;
    case kActionCalibrateTx:
      // Calibration takes effect only if the common PLL is on at this moment; otherwise it also
      // cancels an earlier one. The ready bit follows 1000 us later.
      txPllCalibrated_ = commonPllOn_;
      txPllSince_ = now;
      break;
    case kActionCalibrateRx:
      rxPllCalibrated_ = commonPllOn_;
      rxPllSince_ = now;
      break;
    default:
      break;
  }
}

// The PIF and XIF windows hide the program memory beneath them: 0x8072 reads PIF 114 with its live
// clock bits. The sample ID at 0xFFFB to 0xFFFE reads 0xDE, 0xC0, 0x35, 0x4A.
uint8_t J5Chip::ReadMemory(uint16_t address) const {
  if (address >= 0x8000 && address < 0x8080) return ReadPif(address & 0x7F);
  if (address >= 0x8080 && address < 0x8100) return xif_[address & 0x7F];
  if (address >= kSampleIdAddress && address < kRevisionAddress)
    return static_cast<uint8_t>(kSampleId >> (8 * (address - kSampleIdAddress)));
  if (address == kRevisionAddress) return kRevision;
  return memory_[address];
}

// Window writes have the full effect of a register write, so one to 0x801D starts a frame
// read-out. Writes from 0xFFFB upwards are dropped, which keeps the ROM values fixed.
void J5Chip::WriteMemory(uint16_t address, uint8_t value) {
  if (address >= 0x8000 && address < 0x8080)
    WritePif(address & 0x7F, value);
  else if (address >= 0x8080 && address < 0x8100)
    xif_[address & 0x7F] = value;
  else if (address < kSampleIdAddress)
    memory_[address] = value;
}

uint8_t J5Chip::ReadBack(uint16_t address) const {
  // Flipping every bit makes the byte differ whatever was loaded: 0x3C reads back as 0xC3.
  // Memory() still shows the true value.
  return ReadMemory(address) ^ (faults_.badVerify && address == kCorruptedAddress ? 0xFF : 0x00);
}

// Cleared memory holds 0 at address 0, so starting without a loaded program leaves the firmware
// stopped.
void J5Chip::StartProgram() { programRunning_ = memory_[0] == kLongJump; }

void J5Chip::SetInterrupt(bool high) {
  // The host hears of level changes only, so repeated requests for the same level do not reach it.
  if (high == interruptLine_) return;
  interruptLine_ = high;
  if (host_) host_->SetInterruptLine(high);
}

}  // namespace Halvex::FtdiSim
