// The chip's frame clock: the firmware's timer paces sweeps at the rate its
// software registers set, each sweep leaves a new frame, and a frame raises
// the interrupt line (once signalling is on) until it is acknowledged.
#include <cmath>

#include "J5Chip.h"

namespace Halvex::FtdiSim {

namespace {

// Rates that the firmware's timer really runs at when set to 1 to 34 Hz.
constexpr double kTimerRates[34] = {
    1.0041081, 2.0080154, 3.0120232, 4.015228,  5.018533,  6.024046,  7.0273514, 8.0272455, 9.030652,
    10.032053, 11.035257, 12.040869, 13.041668, 14.044873, 15.055598, 16.041668, 17.04938,  18.061302,
    19.055187, 20.044079, 21.052588, 22.070515, 23.085253, 24.08174,  25.042606, 26.083338, 27.067616,
    28.050518, 29.107494, 30.066124, 31.090048, 32.08334,  33.033176, 34.040966};

enum : uint8_t { kRateLow = 0, kRateHigh = 1, kTimerMode = 6, kPeriod0 = 7 };

}  // namespace

// Software register 6 chooses a rate in Hz (registers 0 and 1) or a period in
// units of 100 us (registers 7 to 10).
void J5Chip::StartFrameTimer() {
  StopFrameTimer();
  double rate = 0.0;
  if (software_[kTimerMode] == 0) {
    const unsigned hz = software_[kRateLow] | software_[kRateHigh] << 8;
    if (hz >= 1 && hz <= 34)
      rate = kTimerRates[hz - 1];
    else
      rate = hz;
  } else {
    uint32_t period = 0;
    for (int i = 0; i < 4; ++i) period |= static_cast<uint32_t>(software_[kPeriod0 + i]) << (8 * i);
    if (period) rate = 1e4 / period;
  }
  if (rate <= 0.0) return;
  frameRateHz_ = rate;
  timerStart_ = Now();
  timerFrames_ = 0;
  ScheduleFrame(timerGeneration_);
}

void J5Chip::StopFrameTimer() {
  frameRateHz_ = 0.0;
  ++timerGeneration_;  // tasks of the old schedule see a newer generation and do nothing
}

// Frames fall at fixed moments from the timer's start, so the rate does not drift.
void J5Chip::ScheduleFrame(uint64_t generation) {
  if (!host_) return;
  const auto due = timerStart_ + static_cast<uint64_t>(std::llround((timerFrames_ + 1) * 1e6 / frameRateHz_));
  const uint64_t now = Now();
  host_->CallAfter(due > now ? due - now : 0, [this, generation] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != timerGeneration_ || !powered_) return;
    ++timerFrames_;
    ProduceFrame();
    ScheduleFrame(generation);
  });
}

void J5Chip::ProduceFrame() {
  ++frameCounter_;
  if (frameUnread_) ++replacedFrames_;
  frameUnread_ = true;
  if (interruptEnabled_ && !faults_.noInterrupt) SetInterrupt(true);
}

// The newest frame goes to the read-out port; it counts as read from now on.
void J5Chip::LatchFrame() {
  latchedFrame_ = frame_;
  latchedPosition_ = 0;
  frameUnread_ = false;
}

uint8_t J5Chip::NextFrameByte() {
  return latchedPosition_ < latchedFrame_.size() ? latchedFrame_[latchedPosition_++] : 0;
}

}  // namespace Halvex::FtdiSim
