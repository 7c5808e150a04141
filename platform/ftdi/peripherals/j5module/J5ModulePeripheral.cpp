/*
 * Plays a sensor module that takes its program as a boot loader and then runs the presence
 * firmware, over I2C or SPI. A change of the enable line resets everything, and Boot creates the
 * firmware object that the running stage depends on. Both buses work on the same memory pointer,
 * image, reply queue and radar position. A start-mode command begins a chain of host tasks, one
 * per frame, each of which drives the interrupt line and schedules the next. Replies wait in a
 * queue until the host reads them.
 */
#include "J5ModulePeripheral.h"

#include <algorithm>

namespace Halvex::Emulation {
namespace {

using FtdiSim::I2cAck;

// Module chip registers reached over SPI.
constexpr uint8_t kRegRadarData = 0x05;
constexpr uint8_t kRegCommand = 0x0F;
constexpr uint8_t kRegCpuStatus = 0x10;
constexpr uint8_t kRegCpuData = 0x11;
constexpr uint8_t kRegLoadData = 0x13;
constexpr uint8_t kRegSpiStatus = 0x14;
constexpr uint8_t kRegSpiData = 0x15;
constexpr uint8_t kRegLoadControl = 0x17;
constexpr uint8_t kRegLoadAddressHigh = 0x18;
constexpr uint8_t kRegLoadAddressLow = 0x19;

// Boot-loader and firmware commands.
constexpr uint8_t kCmdSetPointer = 0x01;
constexpr uint8_t kCmdWrite = 0x02;
constexpr uint8_t kCmdStartFirmware = 0x03;
constexpr uint8_t kCmdStatus = 0x0A;
constexpr uint8_t kCmdSettingsArea = 0x0B;
constexpr uint8_t kCmdReport = 0x0C;
constexpr uint8_t kCmdRadarData = 0x0D;
constexpr uint8_t kCmdStartMode = 0x0E;
constexpr uint8_t kCmdTimer = 0x0F;
constexpr uint8_t kCmdAcknowledge = 0x10;
constexpr uint8_t kCmdReadRegister = 0x12;
constexpr uint8_t kCmdWriteRegister = 0x92;
constexpr uint8_t kCmdWriteSettings = 0x8B;

constexpr uint16_t kRadarLatchRegister = 0x801D;
constexpr uint8_t kReadyMessage = 0xB0;
constexpr uint8_t kOscillatorTimer = 5;
constexpr double kOscillatorTimerUs = 145635.0;

// Length of a firmware command from its first bytes; 0 while more are needed.
size_t CommandLength(const std::vector<uint8_t>& bytes) {
  // Needs at least one byte. The two variable commands carry their own count: a register write
  // with a count of 2 is 4 + 2 = 6 bytes long, a settings write with a count of 54 is 57.
  switch (bytes[0]) {
    case kCmdAcknowledge:
      return 1;
    case kCmdStatus:
    case kCmdReport:
    case kCmdTimer:
      return 2;
    case kCmdStartMode:
    case kCmdReadRegister:
      return 3;
    case kCmdWriteRegister:
      return bytes.size() < 4 ? 0 : 4u + bytes[3];
    case kCmdWriteSettings:
      return bytes.size() < 3 ? 0 : 3u + bytes[2];
    default:
      return 1;  // not a command: dropped
  }
}

std::optional<int64_t> ParseSigned(const std::string& text) {
  // The sign is taken off first so that the rest can be parsed as an unsigned magnitude.
  if (!text.empty() && text[0] == '-') {
    const auto magnitude = FtdiSim::ParseUnsigned(text.substr(1));
    return magnitude ? std::optional<int64_t>(-static_cast<int64_t>(*magnitude)) : std::nullopt;
  }
  const auto value = FtdiSim::ParseUnsigned(text);
  return value ? std::optional<int64_t>(static_cast<int64_t>(*value)) : std::nullopt;
}

// Reads word `key` into `target` when given and within [low, high].
template <typename T>
void ReadWord(const FtdiSim::DeviceConfig& config, const std::string& key, int64_t low, int64_t high, T& target) {
  const std::string text = config.Word(key);
  // A word that is not given leaves the default in target, and so does a bad one after it is
  // reported.
  if (text.empty()) return;
  const auto value = ParseSigned(text);
  if (!value || *value < low || *value > high) {
    FtdiSim::ReportConfigurationProblem("CORVANE_DEVICE: bad value in \"" + key + "=" + text + "\"");
    return;
  }
  // The range test has to come before this cast; a value outside the range of T would otherwise
  // change silently.
  target = static_cast<T>(*value);
}

}  // namespace

J5ModuleOptions J5ModuleOptions::FromConfig(const FtdiSim::DeviceConfig& config) {
  J5ModuleOptions options;
  if (const auto scene = ParseModuleScene(config.scene)) {
    options.scene = *scene;
  } else {
    FtdiSim::ReportConfigurationProblem("CORVANE_DEVICE: bad value in \"scene=" + config.scene + "\"");
  }
  options.seed = config.seed;
  options.address = config.address.value_or(options.address);
  // Limits of 999 either way keep the factor 1000 - skew above zero, so module delays cannot turn
  // negative.
  ReadWord(config, "modosc", -999, 999, options.oscillatorSkewPerMille);
  ReadWord(config, "modversion", 0, 255, options.interfaceVersion);
  ReadWord(config, "modmarker", 0, 255, options.statusMarker);
  ReadWord(config, "modhashoffset", 0, 255, options.hashOffset);
  ReadWord(config, "modnack", 0, UINT32_MAX, options.nackCount);
  const std::string irq = config.Word("modirq", "on");
  if (irq == "off") {
    options.interruptsOff = true;
  } else if (irq == "noframes") {
    options.frameInterruptsOff = true;
  } else if (irq != "on") {
    FtdiSim::ReportConfigurationProblem("CORVANE_DEVICE: bad value in \"modirq=" + irq + "\"");
  }
  return options;
}

J5ModulePeripheral::J5ModulePeripheral(const J5ModuleOptions& options)
    : options_(options), room_(options.scene, options.seed), nacksLeft_(options.nackCount) {}

void J5ModulePeripheral::Attached(FtdiSim::PeripheralHost& host) {
  // PowerUp works through host_, so the base class takes the host in first.
  Peripheral::Attached(host);
  PowerUp(host.ChipEnabled());
}

void J5ModulePeripheral::Detached() {
  // With the stage off, I2C calls get an address nack and SPI calls return at once.
  stage_ = Stage::Off;
  Peripheral::Detached();
}

void J5ModulePeripheral::ChipEnableChanged(bool high) { PowerUp(high); }

void J5ModulePeripheral::PowerUp(bool powered) {
  // Frame tasks carry the generation they were started in, so this ends any chain from before the
  // change.
  ++generation_;
  host_->CancelTasks();
  firmware_.reset();
  memory_.fill(0);
  // Written after the fill, which would otherwise wipe it. The sample identifier follows low byte
  // first, from 0xFFFB to 0xFFFE.
  memory_[0xFFEF] = options_.chipRevision;
  for (int i = 0; i < 4; ++i) memory_[0xFFFB + i] = static_cast<uint8_t>(options_.sampleId >> (8 * i));
  image_.clear();
  pointer_ = 0;
  source_ = Source::Memory;
  settingsArea_ = false;
  loading_ = false;
  loaded_ = false;
  memoryRead_ = false;
  spiQueue_.clear();
  outputQueue_.clear();
  command_.clear();
  radarPosition_ = 0;
  stage_ = powered ? Stage::BootLoader : Stage::Off;
  SetLine(false);
}

uint64_t J5ModulePeripheral::ModuleMicroseconds(double nominal) const {
  // A positive skew shortens the interval, as a fast module clock would: 100000 us with a skew of
  // 20 becomes 98000 us.
  return static_cast<uint64_t>(nominal * (1000 - options_.oscillatorSkewPerMille) / 1000.0);
}

void J5ModulePeripheral::SetLine(bool high) {
  // Only raising the line can be suppressed; lowering it always goes through, so a reset leaves it
  // low.
  if (!high || !options_.interruptsOff) host_->SetInterruptLine(high);
}

// A fresh rising edge, also when the line is still high from before.
void J5ModulePeripheral::Pulse() {
  SetLine(false);
  SetLine(true);
}

std::array<uint8_t, 3> J5ModulePeripheral::StatusReply() const {
  uint8_t hash = 0;
  // Each step depends on the one before, so the order of the bytes matters. The image {0x01, 0x02}
  // gives 0 ^ 1 + 47 = 48, then 48 ^ 2 = 50 and 50 + 47 = 97; sums wrap at 256. An empty image
  // gives 0 before the offset.
  for (uint8_t byte : image_) hash = static_cast<uint8_t>((hash ^ byte) + 47u);
  return {options_.statusMarker, options_.interfaceVersion, static_cast<uint8_t>(hash + options_.hashOffset)};
}

void J5ModulePeripheral::LoadByte(uint8_t value) {
  // The image is indexed by absolute address and gaps are filled with zeros. A load that begins at
  // 0x0100 therefore puts 256 zero bytes in front, and these count in the hash.
  if (image_.size() <= pointer_) image_.resize(pointer_ + 1u);
  image_[pointer_] = value;
  memory_[pointer_++] = value;
}

void J5ModulePeripheral::Boot() {
  stage_ = Stage::Running;
  firmware_ = std::make_unique<J5ModuleFirmware>(room_);
  // Replaces whatever was queued, so the ready message is the first byte the host reads, and the
  // pulse tells it to look.
  outputQueue_.assign(1, kReadyMessage);
  Pulse();
}

void J5ModulePeripheral::StartTimer() {
  // The oscillator check measures this interval against the host's own
  // clock, so it passes in real time whatever the speed word says.
  const uint64_t delay = ModuleMicroseconds(kOscillatorTimerUs) * host_->Speed();
  host_->CallAfter(delay, [this] { Pulse(); });
}

void J5ModulePeripheral::ScheduleFrame(uint64_t generation) {
  // The period is read again for each frame, so new settings take effect from the next frame that
  // is scheduled.
  host_->CallAfter(ModuleMicroseconds(firmware_->FramePeriodMicroseconds()), [this, generation] {
    // A repeated start-mode command raises the generation. Without this test the old chain would
    // run on beside the new one and frames would come too often.
    if (generation != generation_ || !firmware_) return;
    const bool raised = firmware_->NextFrame();
    if (firmware_->NormalMode()) {
      // In normal mode the line is a level that follows the presence flag; in event mode each
      // raised frame makes a fresh edge.
      SetLine(raised);
    } else if (raised && !options_.frameInterruptsOff) {
      Pulse();
    }
    ScheduleFrame(generation);
  });
}

// Unread bytes of an earlier reply are discarded, so the host never gets a mixture of two.
void J5ModulePeripheral::Reply(const uint8_t* bytes, size_t size) { outputQueue_.assign(bytes, bytes + size); }

void J5ModulePeripheral::Command(const std::vector<uint8_t>& bytes) {
  switch (bytes[0]) {
    case kCmdStatus: {
      const auto reply = StatusReply();
      Reply(reply.data(), reply.size());
      break;
    }
    case kCmdReport:
      // The report is frozen first, so the bytes queued next and the radar data read later belong
      // to the same frame.
      firmware_->LatchReport();
      Reply(firmware_->LatchedReport().data(), firmware_->LatchedReport().size());
      break;
    case kCmdStartMode:
      if (bytes.size() >= 3) {
        firmware_->StartMode(bytes[1], bytes[2]);
        SetLine(false);
        // The increment happens before the call, which ends the running chain and gives the new
        // one its number in one step.
        ScheduleFrame(++generation_);
      }
      break;
    case kCmdTimer:
      if (bytes.size() >= 2 && bytes[1] == kOscillatorTimer) StartTimer();
      break;
    case kCmdAcknowledge:
      // In normal mode the line shows presence, so an acknowledge must not pull it low.
      if (!firmware_->NormalMode()) SetLine(false);
      break;
    case kCmdReadRegister: {
      const uint8_t value = firmware_->ReadRegister(static_cast<uint16_t>(bytes[1] << 8 | bytes[2]));
      Reply(&value, 1);
      break;
    }
    case kCmdWriteRegister: {
      uint16_t address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
      // Data starts after the command, two address bytes and the count. The 16-bit address wraps
      // from 0xFFFF to 0.
      for (size_t i = 4; i < bytes.size(); ++i, ++address) {
        // Writing 0xFF here rewinds the radar stream to its first byte; the value is stored in the
        // register as well.
        if (address == kRadarLatchRegister && bytes[i] == 0xFF) radarPosition_ = 0;
        firmware_->WriteRegister(address, bytes[i]);
      }
      break;
    }
    case kCmdWriteSettings:
      firmware_->WriteSettings(bytes.data() + 3, bytes.size() - 3);
      break;
    default:
      break;
  }
}

void J5ModulePeripheral::CommandByte(uint8_t byte) {
  // SPI delivers commands byte by byte, and a command may be spread over several transactions, so
  // the bytes wait here until the length is reached. An unknown first byte counts as a complete
  // command of length 1 and is cleared at once, so it cannot block the next one.
  command_.push_back(byte);
  const size_t length = CommandLength(command_);
  if (length != 0 && command_.size() >= length) {
    Command(command_);
    command_.clear();
  }
}

I2cAck J5ModulePeripheral::I2cWrite(uint8_t address, const uint8_t* data, size_t size) {
  if (address != options_.address || stage_ == Stage::Off) return I2cAck::AddressNack;
  // Reads and writes draw on the same count, and a call that fails on the address does not use it
  // up. PowerUp does not refill it.
  if (nacksLeft_ > 0) {
    --nacksLeft_;
    return I2cAck::DataNack;
  }
  if (size > 0 && stage_ == Stage::BootLoader) {
    BootLoaderI2c(data, size);
  } else if (size > 0 && stage_ == Stage::Running) {
    FirmwareI2c(data, size);
  }
  return I2cAck::Ack;
}

void J5ModulePeripheral::BootLoaderI2c(const uint8_t* data, size_t size) {
  if (data[0] == kCmdSetPointer && size >= 3) {
    pointer_ = static_cast<uint16_t>(data[1] << 8 | data[2]);
    source_ = Source::Memory;
  } else if (data[0] == kCmdWrite && size >= 2) {
    // The announced count is cut to what arrived: {0x02, 4, a, b} loads two bytes.
    const size_t count = std::min<size_t>(data[1], size - 2);
    for (size_t i = 0; i < count; ++i) LoadByte(data[2 + i]);
  } else if (data[0] == kCmdStartFirmware) {
    Boot();
  }
}

void J5ModulePeripheral::FirmwareI2c(const uint8_t* data, size_t size) {
  if (data[0] == kCmdSetPointer && size >= 3) {
    pointer_ = static_cast<uint16_t>(data[1] << 8 | data[2]);
    source_ = Source::Register;
    settingsArea_ = false;
  } else if (data[0] == kCmdWrite && size >= 2) {
    const size_t count = std::min<size_t>(data[1], size - 2);
    // The settings area is good for one write only. Setting the pointer also leaves it, so later
    // writes go to registers again.
    if (settingsArea_) {
      firmware_->WriteSettings(data + 2, count);
      settingsArea_ = false;
    } else {
      for (size_t i = 0; i < count; ++i) firmware_->WriteRegister(pointer_++, data[2 + i]);
    }
  } else if (data[0] == kCmdSettingsArea) {
    settingsArea_ = true;
  } else if (data[0] == kCmdRadarData) {
    source_ = Source::Radar;
    radarPosition_ = 0;
  } else {
    // Reads that follow take bytes from the reply queue instead of registers or memory.
    if (data[0] == kCmdStatus || data[0] == kCmdReport) source_ = Source::Replies;
    std::vector<uint8_t> command(data, data + size);
    const size_t length = CommandLength(command);
    if (length != 0 && size >= length) Command(command);  // a cut-off command is dropped
  }
}

I2cAck J5ModulePeripheral::I2cRead(uint8_t address, uint8_t* data, size_t size) {
  if (address != options_.address || stage_ == Stage::Off) return I2cAck::AddressNack;
  if (nacksLeft_ > 0) {
    --nacksLeft_;
    return I2cAck::DataNack;
  }
  for (size_t i = 0; i < size; ++i) data[i] = ReadSource();
  return I2cAck::Ack;
}

uint8_t J5ModulePeripheral::ReadSource() {
  switch (source_) {
    case Source::Memory:
      return memory_[pointer_++];
    case Source::Register:
      return firmware_ ? firmware_->ReadRegister(pointer_++) : 0;
    case Source::Replies:
      // Replies and radar data go through the SPI register path, so both buses consume the same
      // queue and the same radar position.
      return ReadChipRegister(kRegCpuData);
    case Source::Radar:
      return ReadChipRegister(kRegRadarData);
  }
  return 0;
}

void J5ModulePeripheral::SpiSingle(const uint8_t* tx, uint8_t* rx, size_t size, bool) {
  if (size == 0 || stage_ == Stage::Off) return;
  const uint8_t reg = tx[0] & 0x7F;
  for (size_t i = 1; i < size; ++i) {
    if ((tx[0] & 0x80) != 0) {
      // The register number stays the same for the whole transaction; advancing through data is
      // left to the register itself.
      WriteChipRegister(reg, tx[i]);
    } else {
      rx[i] = ReadChipRegister(reg);
    }
  }
}

uint8_t J5ModulePeripheral::ReadChipRegister(uint8_t reg) {
  switch (reg) {
    case kRegRadarData:
      return firmware_ ? firmware_->RadarByte(radarPosition_++) : 0;
    case kRegCpuStatus:
      return outputQueue_.empty() ? 0x00 : 0x02;
    case kRegCpuData: {
      if (outputQueue_.empty()) return 0;
      const uint8_t byte = outputQueue_.front();
      outputQueue_.pop_front();
      return byte;
    }
    case kRegSpiStatus:
      // Never busy and always room for a full chunk; bit 2 while the SPI queue holds data.
      return static_cast<uint8_t>(0x02 | (memoryRead_ || !spiQueue_.empty() ? 0x04 : 0x00));
    case kRegSpiData: {
      // Read-back mode takes precedence over queued bytes and moves the shared pointer on with
      // every byte.
      if (memoryRead_) return memory_[pointer_++];
      if (spiQueue_.empty()) return 0;
      const uint8_t byte = spiQueue_.front();
      spiQueue_.pop_front();
      return byte;
    }
    default:
      return 0;
  }
}

void J5ModulePeripheral::WriteChipRegister(uint8_t reg, uint8_t value) {
  switch (reg) {
    case kRegCommand:
      if (stage_ == Stage::Running) CommandByte(value);
      break;
    case kRegLoadData:
      if (loading_) LoadByte(value);
      break;
    case kRegLoadAddressHigh:
      // Each half is replaced on its own, so the two address bytes may come in either order.
      pointer_ = static_cast<uint16_t>((pointer_ & 0x00FF) | value << 8);
      break;
    case kRegLoadAddressLow:
      pointer_ = static_cast<uint16_t>((pointer_ & 0xFF00) | value);
      break;
    case kRegLoadControl:
      // Once the firmware runs, load control has no effect until the next power change.
      if (stage_ != Stage::BootLoader) break;
      if (value == 0x01) {
        loading_ = true;
        // Starts a new image so that the hash covers this load alone; the memory itself is kept.
        image_.clear();
      } else if (value == 0x02 && loading_) {
        // Image complete: say so through the SPI queue; it runs at 0x00.
        loading_ = false;
        loaded_ = true;
        spiQueue_.push_back(kReadyMessage);
      } else if (value == 0x02) {
        memoryRead_ = true;
      } else if (value == 0x00) {
        memoryRead_ = false;
        spiQueue_.clear();
        if (loaded_) {
          // Cleared before booting so that one finished load starts the firmware once. With
          // nothing loaded, 0x00 just ends the read-back and empties the queue.
          loaded_ = false;
          Boot();
        }
      }
      break;
    default:
      break;
  }
}

static const FtdiSim::PeripheralRegistrar registrar({
    "j5module",
    {"modosc", "modversion", "modmarker", "modhashoffset", "modirq", "modnack"},
    [](const FtdiSim::DeviceConfig& config) {
      return std::make_shared<J5ModulePeripheral>(J5ModuleOptions::FromConfig(config));
    }});

}  // namespace Halvex::Emulation
