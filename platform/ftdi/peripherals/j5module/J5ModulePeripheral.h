#pragma once
// Emulated J5 sensor module behind the simulated FT4222 bridge
// (`device=j5module`). Its boot loader takes a firmware image over I2C
// (address 0x5A unless `address=` says otherwise) or SPI, reports the hash of
// what it received, and starts the presence firmware (J5ModuleFirmware).
// The chip-enable line powers it; powering down loses the firmware.
//
// Words of CORVANE_DEVICE besides scene, seed and speed:
//   modosc=<per mille>   oscillator runs this much fast (negative: slow)
//   modversion=<n>       firmware interface version in the status reply (7)
//   modmarker=<n>        marker byte of the status reply (0xE1)
//   modhashoffset=<n>    added to the firmware hash in the status reply
//   modirq=off           the interrupt line never rises
//   modirq=noframes      no interrupt announces a recording frame; the module
//                        still boots, times and answers as ever
//   modnack=<n>          the first n I2C transfers are not acknowledged
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "J5ModuleFirmware.h"
#include "J5ModuleScene.h"
#include "ftdi/sim/DeviceConfig.h"
#include "ftdi/sim/Peripheral.h"

namespace Halvex::Emulation {

struct J5ModuleOptions {
  ModuleScene scene = ModuleScene::Walk;
  uint32_t seed = 0;
  uint8_t address = 0x5A;
  int32_t oscillatorSkewPerMille = 0;
  uint8_t interfaceVersion = 7;
  uint8_t statusMarker = 0xE1;
  uint8_t hashOffset = 0;
  bool interruptsOff = false;
  bool frameInterruptsOff = false;
  uint32_t nackCount = 0;
  uint32_t sampleId = 0x4A35C0DE;
  uint8_t chipRevision = 0x21;

  // Reads the words above; a bad value is reported and its default kept.
  static J5ModuleOptions FromConfig(const FtdiSim::DeviceConfig& config);
};

class J5ModulePeripheral : public FtdiSim::Peripheral {
 public:
  explicit J5ModulePeripheral(const J5ModuleOptions& options);

  void Attached(FtdiSim::PeripheralHost& host) override;
  void Detached() override;
  void ChipEnableChanged(bool high) override;
  void SpiSingle(const uint8_t* tx, uint8_t* rx, size_t size, bool endOfTransaction) override;
  FtdiSim::I2cAck I2cWrite(uint8_t address, const uint8_t* data, size_t size) override;
  FtdiSim::I2cAck I2cRead(uint8_t address, uint8_t* data, size_t size) override;

 private:
  enum class Stage { Off, BootLoader, Running };
  enum class Source { Memory, Register, Replies, Radar };

  void PowerUp(bool powered);
  void BootLoaderI2c(const uint8_t* data, size_t size);
  void FirmwareI2c(const uint8_t* data, size_t size);
  void Command(const std::vector<uint8_t>& bytes);
  void CommandByte(uint8_t byte);
  void Reply(const uint8_t* bytes, size_t size);
  uint8_t ReadSource();
  uint8_t ReadChipRegister(uint8_t reg);
  void WriteChipRegister(uint8_t reg, uint8_t value);
  void LoadByte(uint8_t value);
  void Boot();
  void StartTimer();
  void ScheduleFrame(uint64_t generation);
  void Pulse();
  void SetLine(bool high);
  std::array<uint8_t, 3> StatusReply() const;
  uint64_t ModuleMicroseconds(double nominal) const;

  J5ModuleOptions options_;
  ModuleRoom room_;
  uint32_t nacksLeft_;
  Stage stage_ = Stage::Off;
  std::unique_ptr<J5ModuleFirmware> firmware_;
  uint64_t generation_ = 0;  // frame tasks of an earlier start or power-up end themselves

  std::array<uint8_t, 65536> memory_{};
  std::vector<uint8_t> image_;
  uint16_t pointer_ = 0;
  Source source_ = Source::Memory;
  bool settingsArea_ = false;
  bool loading_ = false;
  bool loaded_ = false;
  bool memoryRead_ = false;
  std::deque<uint8_t> spiQueue_;
  std::deque<uint8_t> outputQueue_;
  std::vector<uint8_t> command_;
  size_t radarPosition_ = 0;
};

}  // namespace Halvex::Emulation
