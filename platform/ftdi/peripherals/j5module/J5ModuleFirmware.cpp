/*
 * Decides once per frame whether somebody is present and packs the result into a fixed report.
 * NextFrame compares the power of each configured range bin with that bin's threshold and fills
 * the working report. LatchReport then copies it, so the host reads a stable report while later
 * frames go on. Radar data is not stored but computed again from the room for the latched frame
 * number.
 */
#include "J5ModuleFirmware.h"

#include <algorithm>
#include <cstring>

namespace Halvex::Emulation {
namespace {

constexpr double kTicksPerSecond = 17578.125;
constexpr uint16_t kDefaultFramePeriod = 1758;
constexpr unsigned kThresholdEntries = 24;

void PutU32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

J5ModuleFirmware::J5ModuleFirmware(const ModuleRoom& room) : room_(room) {
  // The radar status bits that the host's test settings wait for read ready.
  registers_[0x8072] = 0xC0;
  registers_[0x807E] = 0x0F;
  registers_[0x8064] = 0x80;
  registers_[0x8069] = 0x80;
}

// Settings are little-endian, low byte first.
uint16_t J5ModuleFirmware::Setting16(size_t offset) const {
  return static_cast<uint16_t>(settings_[offset] | settings_[offset + 1] << 8);
}

void J5ModuleFirmware::WriteSettings(const uint8_t* bytes, size_t length) {
  // Extra bytes are cut off, and a short write leaves the rest of the old settings in place.
  std::copy_n(bytes, std::min(length, settings_.size()), settings_.begin());
}

void J5ModuleFirmware::StartMode(uint8_t mode, uint8_t flag) {
  mode_ = mode;
  flag_ = flag;
  // Frame numbers, and with them scene time, start again at zero; settings and registers are kept.
  frame_ = 0;
  lastDetection_ = 0;
}

uint64_t J5ModuleFirmware::FramePeriodMicroseconds() const {
  const uint16_t ticks = Setting16(2) != 0 ? Setting16(2) : kDefaultFramePeriod;
  // The default of 1758 ticks gives 100010 us, with the fraction cut off.
  return static_cast<uint64_t>(ticks * 1e6 / kTicksPerSecond);
}

double J5ModuleFirmware::FrameSeconds(uint32_t frame) const { return frame * (FramePeriodMicroseconds() / 1e6); }

bool J5ModuleFirmware::NextFrame() {
  const uint32_t frame = frame_++;
  const double seconds = FrameSeconds(frame);
  // The clamp to bin 23 keeps the threshold lookup inside the settings: 6 + 2 * 23 = 52, the last
  // 16-bit value of the 54 bytes. A first bin above the last one leaves the loop empty, hence no
  // detection.
  const unsigned last = std::min<unsigned>(settings_[5], kThresholdEntries - 1);
  uint32_t detectionPower = 0;
  uint8_t detectionBin = 0;
  for (unsigned bin = settings_[4]; bin <= last; ++bin) {
    const uint32_t power = room_.BinPower(frame, seconds, bin);
    // The strongest bin above its own threshold wins; on a tie the lower bin stays.
    if (power > Setting16(6 + 2 * bin) && power > detectionPower) {
      detectionPower = power;
      detectionBin = static_cast<uint8_t>(bin);
    }
  }
  const uint8_t detection = detectionPower > 0 ? 1 : 0;
  const uint16_t interval = Setting16(0);
  const bool changed = detection != lastDetection_;
  // An interval of 10 reports on frames 0, 10, 20 and so on. Zero turns periodic reports off and
  // must be tested before the division.
  const bool periodic = interval != 0 && frame % interval == 0;
  lastDetection_ = detection;

  report_.fill(0);
  report_[0] = static_cast<uint8_t>((changed ? 0x01 : 0) | (periodic ? 0x02 : 0));
  report_[1] = detectionBin;
  PutU32(&report_[2], frame);
  // Processing delay in module-clock ticks: an eighth of the frame.
  const uint16_t delay = static_cast<uint16_t>(Setting16(2) / 8);
  report_[6] = static_cast<uint8_t>(delay);
  report_[7] = static_cast<uint8_t>(delay >> 8);
  // Two radar bins make up one detection bin, so detection bin 5 takes its sample from radar bin
  // 10.
  const auto sample = room_.RadarSample(frame, seconds, detectionBin * 2u);
  std::memcpy(&report_[8], &sample.i, 2);
  std::memcpy(&report_[10], &sample.q, 2);
  PutU32(&report_[13], detectionPower);
  report_[17] = detectionBin;
  report_[18] = detection;

  if (mode_ == kModeNormal) return detection != 0;
  return flag_ != 0 || changed || periodic;
}

void J5ModuleFirmware::LatchReport() {
  latched_ = report_;
  // frame_ already holds the number of the next frame, so the reported one is one lower.
  latchedFrame_ = frame_ == 0 ? 0 : frame_ - 1;
}

uint8_t J5ModuleFirmware::RadarByte(size_t position) const {
  // Four bytes make up a bin: position 6 is bin 1, low byte of Q.
  const auto sample = room_.RadarSample(latchedFrame_, FrameSeconds(latchedFrame_), static_cast<unsigned>(position / 4));
  const uint16_t value = static_cast<uint16_t>(position % 4 < 2 ? sample.i : sample.q);
  return static_cast<uint8_t>(position % 2 == 0 ? value : value >> 8);
}

}  // namespace Halvex::Emulation
