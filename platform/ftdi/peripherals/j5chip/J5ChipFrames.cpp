// The chip's frame clock: the firmware's timer paces sweeps at the rate its
// software registers set, each sweep leaves a new frame, and a frame raises
// the interrupt line (once signalling is on) until it is acknowledged.
#include <algorithm>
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
  sceneSeconds_ += 1.0 / (frameRateHz_ > 0.0 ? frameRateHz_ : kUnpacedRateHz);
  frame_ = BuildFrame();
  if (frameUnread_) ++replacedFrames_;
  frameUnread_ = true;
  if (interruptEnabled_ && !faults_.noInterrupt) SetInterrupt(true);
}

// The newest frame goes to the read-out port; it counts as read from now on.
void J5Chip::LatchFrame() {
  latchedFrame_ = frame_;
  latchedPosition_ = 0;
  latched_ = {frameCounter_, sceneSeconds_};
  frameUnread_ = false;
}

// Reading the counter holds the frame it counts in the read-out port, so the
// data read that follows delivers that frame even when a sweep ends between.
void J5Chip::HoldFrame() {
  LatchFrame();
  frameHeld_ = true;
}

// A data read starts at the held frame, or at the newest without one.
void J5Chip::StartFrameReadOut() {
  if (!frameHeld_) LatchFrame();
  latchedPosition_ = 0;
  frameHeld_ = false;
}

uint8_t J5Chip::NextFrameByte() {
  return latchedPosition_ < latchedFrame_.size() ? latchedFrame_[latchedPosition_++] : 0;
}

// Entries arrive last one first; a fresh round starts again at entry 31.
void J5Chip::WriteCoefficient(int set, uint8_t value) {
  const int entry = 31 - static_cast<int>(coefficientWrites_[set]++ % 32);
  const int sixBits = value & 0x3F;
  coefficients_[set][entry] = static_cast<int8_t>(sixBits >= 32 ? sixBits - 64 : sixBits);
}

namespace {

struct FrameGeometry {
  double coarseM = 0.0;
  double fineM = 0.0;
  double startM = 0.0;
  int availableBins = 0;
  int firstLine = 0;
  int lastLine = 0;
  double cyclesPerBin = 0.0;
};

constexpr double kLightMPerS = 299792458.0;
constexpr int kMaxBins = 1536;

void Store(std::vector<uint8_t>& bytes, int64_t value, int width) {
  for (int k = 0; k < width; ++k) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k)));
}

}  // namespace

// One sweep as the registers set it up: every RAM line from the first to the
// last, 4 bins a line, or one downconverted I/Q pair a line.
std::vector<uint8_t> J5Chip::BuildFrame() const {
  const int width = std::clamp<int>(pif_[27], 1, 8);
  const bool downconversion = pif_[15] & 0x01;
  const unsigned n = pif_[107];
  const unsigned d = (pif_[109] >> 3) & 7;
  if (n == 0 || d == 0) return {};
  const double sampler = n * 27e6 / d;
  FrameGeometry g;
  g.coarseM = kLightMPerS / sampler / 2.0;
  g.fineM = kLightMPerS / (96.0 * sampler) / 2.0;
  g.startM = (static_cast<int>(pif_[66]) - static_cast<int>(pif_[67])) * g.coarseM;
  g.availableBins = std::min(pif_[44] * 96, kMaxBins);
  g.firstLine = pif_[23] << 1 | ((pif_[25] >> 1) & 1);
  g.lastLine = pif_[24] << 1 | (pif_[25] & 1);
  // The echo's carrier against the bin spacing: 7.29 GHz at TX setting 3, higher otherwise.
  g.cyclesPerBin = ((pif_[101] >> 4) & 7) == 3 ? 0.3125 : 0.375;

  const int64_t perStep = static_cast<int64_t>(pif_[53]) * (pif_[47] | pif_[46] << 8);
  const int dacMin = pif_[50] << 3 | (pif_[51] & 7);
  const int dacMax = pif_[48] << 3 | (pif_[49] & 7);
  auto counter = [&](int bin) -> int64_t {
    if (bin < 0 || bin >= g.availableBins || scene_.kind() == J5Scene::Kind::Zero) return 0;
    const double level = scene_.Level(g.startM + bin * g.fineM, sceneSeconds_, frameCounter_, bin, g.fineM,
                                      g.cyclesPerBin);
    const int64_t steps = std::clamp<int64_t>(std::llround(level) - dacMin, 0, std::max(dacMax - dacMin + 1, 0));
    return perStep * steps;
  };

  std::vector<uint8_t> bytes;
  if (g.lastLine < g.firstLine) return bytes;
  if (!downconversion) {
    const int64_t mask = width >= 8 ? -1 : (int64_t{1} << (8 * width)) - 1;
    for (int bin = 4 * g.firstLine; bin < 4 * (g.lastLine + 1); ++bin) Store(bytes, counter(bin) & mask, width);
    return bytes;
  }
  // Line j is the I/Q pair centred on bin 8j: sets a and b filter the 32 bins around it.
  std::vector<int64_t> counters(static_cast<size_t>(8 * (g.lastLine + 1) + 32), 0);
  for (size_t i = 0; i < counters.size(); ++i) counters[i] = counter(static_cast<int>(i) - 16);
  for (int line = g.firstLine; line <= g.lastLine; ++line) {
    int64_t i = 0, q = 0;
    for (int k = 0; k < 32; ++k) {
      const int64_t x = counters[static_cast<size_t>(8 * line + k)];
      i += coefficients_[0][k] * x;
      q += coefficients_[1][k] * x;
    }
    Store(bytes, i, width);
    Store(bytes, -q, width);  // the receiver delivers Q inverted
  }
  return bytes;
}

}  // namespace Halvex::FtdiSim
