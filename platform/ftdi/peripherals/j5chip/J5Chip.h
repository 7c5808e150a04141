#pragma once
// Emulated J5 radar chip behind the simulated FT4222 bridge, answering the
// chip's SPI and I2C protocols from its own state: PIF, XIF and software
// registers, the SPI mailbox, the 8051 program memory with its loader and
// read-back port, clock and supply status bits, software actions and a frame
// clock that raises the interrupt line per frame until it is acknowledged.
//
// The bus calls come from the bridge, serialised; the control functions
// (for tests and tools) may be called from any thread.
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "J5ChipFaults.h"
#include "J5Scene.h"
#include "ftdi/sim/Peripheral.h"

namespace Halvex::FtdiSim {

class J5Chip : public Peripheral {
 public:
  enum class Bus { Spi, I2c };
  static constexpr uint8_t kDefaultI2cAddress = 0x2C;
  static constexpr uint32_t kSampleId = 0x4A35C0DE;  // ROM at 0xFFFB, least significant byte first
  static constexpr uint8_t kRevision = 0x02;         // ROM at 0xFFFF
  static constexpr uint8_t kCounterLowRegister = 0x11;  // software register: the frame counter's low byte

  struct Options {
    Bus bus = Bus::Spi;
    uint8_t i2cAddress = kDefaultI2cAddress;
    J5ChipFaults faults;
    J5Scene::Kind scene = J5Scene::Kind::Walk;
    uint32_t seed = 0;
  };

  // The newest frame handed to the read-out port: its counter and its time in the scene.
  struct FrameStamp {
    uint32_t counter = 0;
    double seconds = 0.0;
  };

  explicit J5Chip(Options options);

  // Control.
  void SetFaults(const J5ChipFaults& faults);
  bool Powered() const;
  bool ProgramRunning() const;
  uint8_t PifRegister(uint8_t address) const;  // as the chip would answer a read
  uint8_t XifRegister(uint8_t address) const;
  uint8_t SoftwareRegister(uint8_t address) const;
  uint8_t Memory(uint16_t address) const;
  unsigned ActionCount(uint8_t action) const;  // software actions carried out since power-up
  uint32_t FrameCounter() const;
  uint32_t ReplacedFrames() const;  // frames that overwrote one nobody had read
  double FrameRateHz() const;       // of the firmware's frame timer; 0 when stopped
  FrameStamp LatchedFrame() const;
  const J5Scene& Scene() const { return scene_; }
  // Frame time of sweeps that no timer paces (one sweep per request).
  static constexpr double kUnpacedRateHz = 17.0;

  // Wiring.
  void Attached(PeripheralHost& host) override;
  void Detached() override;
  void ChipEnableChanged(bool high) override;
  void SpiSingle(const uint8_t* tx, uint8_t* rx, size_t size, bool endOfTransaction) override;
  I2cAck I2cWrite(uint8_t address, const uint8_t* data, size_t size) override;
  I2cAck I2cRead(uint8_t address, uint8_t* data, size_t size) override;

 private:
  // Where the next I2C read takes its bytes from.
  enum class I2cSource { Memory, SoftwareReply, Frame };

  void PowerUp();
  void PowerDown();
  uint64_t Now() const;

  uint8_t ReadPif(uint8_t address) const;
  void WritePif(uint8_t address, uint8_t value);
  void WriteSoftwareRegister(uint8_t address, uint8_t value);
  uint8_t ReadSoftwareRegister(uint8_t address) const;
  void SoftwareAction(uint8_t action);
  uint8_t ReadMemory(uint16_t address) const;
  void WriteMemory(uint16_t address, uint8_t value);
  // A program byte as the loader's read-back port delivers it.
  uint8_t ReadBack(uint16_t address) const;
  void StartProgram();

  // SPI framing.
  void SpiRegisterWrite(uint8_t address, uint8_t value);
  uint8_t SpiRegisterRead(uint8_t address);
  void MailboxMessage();

  // I2C framing.
  void I2cMessage(const uint8_t* data, size_t size);
  uint8_t I2cNextByte();

  // Frames.
  void StartFrameTimer();
  void StopFrameTimer();
  void ScheduleFrame(uint64_t generation);
  void ProduceFrame();
  std::vector<uint8_t> BuildFrame() const;
  void WriteCoefficient(int set, uint8_t value);
  void LatchFrame();
  void HoldFrame();
  void StartFrameReadOut();
  uint8_t NextFrameByte();
  void SetInterrupt(bool high);

  const Options options_;
  const J5Scene scene_;
  mutable std::mutex mutex_;
  J5ChipFaults faults_;
  bool powered_ = false;
  bool programRunning_ = false;
  std::array<uint8_t, 256> pif_{};
  std::array<uint8_t, 256> xif_{};
  std::array<uint8_t, 256> software_{};
  std::array<uint8_t, 128> spi_{};
  std::vector<uint8_t> memory_;
  std::array<unsigned, 256> actions_{};

  // Clocks: moments (chip microseconds) at which each one started to settle.
  bool oscillatorOn_ = false;
  uint64_t oscillatorSince_ = 0;
  bool commonPllOn_ = false;
  uint64_t commonPllSince_ = 0;
  bool txPllCalibrated_ = false;
  uint64_t txPllSince_ = 0;
  bool rxPllCalibrated_ = false;
  uint64_t rxPllSince_ = 0;

  // SPI mailbox and memory ports.
  std::vector<uint8_t> mailboxIn_;
  std::vector<uint8_t> replyBytes_;  // SPI register 0x11, oldest first
  uint16_t memoryPointer_ = 0;
  uint8_t memoryMode_ = 0;

  // I2C.
  I2cSource i2cSource_ = I2cSource::Memory;
  uint8_t softwareReply_ = 0;
  bool frameBracket_ = false;

  // Frames.
  bool interruptEnabled_ = false;
  bool interruptLine_ = false;
  double frameRateHz_ = 0.0;
  uint64_t timerGeneration_ = 0;
  uint64_t timerStart_ = 0;
  uint64_t timerFrames_ = 0;
  uint32_t frameCounter_ = 0;
  uint32_t replacedFrames_ = 0;
  bool frameUnread_ = false;
  double sceneSeconds_ = 0.0;  // frame time of the newest frame
  FrameStamp latched_;
  bool frameHeld_ = false;  // the counter was read: the next data read delivers the latched frame
  // Downconversion filter sets a to d as written through their PIF ports, last entry first.
  std::array<std::array<int8_t, 32>, 4> coefficients_{};
  std::array<unsigned, 4> coefficientWrites_{};
  std::vector<uint8_t> frame_;        // the newest frame's bytes
  std::vector<uint8_t> latchedFrame_;  // the frame being read out
  size_t latchedPosition_ = 0;
};

}  // namespace Halvex::FtdiSim
