#pragma once
// The presence firmware of the emulated sensor module once it runs: the
// settings the host sent, the mode it started, the register space, and one
// report per frame decided on the scene from the settings' range bins and
// thresholds.
#include <array>
#include <cstdint>

#include "J5ModuleScene.h"

namespace Halvex::Emulation {

class J5ModuleFirmware {
 public:
  static constexpr size_t kReportSize = 19;
  static constexpr size_t kSettingsSize = 54;
  static constexpr uint8_t kModeNormal = 1;

  explicit J5ModuleFirmware(const ModuleRoom& room);

  void WriteSettings(const uint8_t* bytes, size_t length);
  void StartMode(uint8_t mode, uint8_t flag);
  bool Started() const { return mode_ != 0; }
  bool NormalMode() const { return mode_ == kModeNormal; }

  uint8_t ReadRegister(uint16_t address) const { return registers_[address]; }
  void WriteRegister(uint16_t address, uint8_t value) { registers_[address] = value; }

  // Nominal frame period from the settings (10 frames per second before any
  // settings arrived), in module-clock microseconds.
  uint64_t FramePeriodMicroseconds() const;

  // Runs the algorithm on the next frame. In normal mode the result is the
  // level of the interrupt line (the presence flag); in event mode, whether
  // the frame raises an interrupt (every frame in recording, else a change
  // of the detection or a periodic report).
  bool NextFrame();

  // Freezes the last report and its frame's radar data for the host to read.
  void LatchReport();
  const std::array<uint8_t, kReportSize>& LatchedReport() const { return latched_; }
  // Byte `position` of the latched frame's radar data: I then Q of each
  // radar bin, 16 bits little-endian each.
  uint8_t RadarByte(size_t position) const;

 private:
  double FrameSeconds(uint32_t frame) const;
  uint16_t Setting16(size_t offset) const;

  const ModuleRoom& room_;
  std::array<uint8_t, 65536> registers_{};
  std::array<uint8_t, kSettingsSize> settings_{};
  uint8_t mode_ = 0;
  uint8_t flag_ = 0;
  uint32_t frame_ = 0;
  uint8_t lastDetection_ = 0;
  std::array<uint8_t, kReportSize> report_{};
  std::array<uint8_t, kReportSize> latched_{};
  uint32_t latchedFrame_ = 0;
};

}  // namespace Halvex::Emulation
