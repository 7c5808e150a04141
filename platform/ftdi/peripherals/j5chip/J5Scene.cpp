/*
 * Computes the receiver level of one range bin as mid-scale plus fixed echoes, a person's echo
 * when there is one, and noise. Nothing is stored between calls: time, sweep and bin come in as
 * arguments, so calls may be made in any order.
 */
#include "J5Scene.h"

#include <algorithm>
#include <cmath>

#include "StillPerson.h"

namespace Halvex::FtdiSim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMidScale = 1024.0;
constexpr double kEchoWidthM = 0.04;
constexpr double kNoiseSteps = 3.0;

struct Echo {
  double rangeM;
  double amplitude;
};
constexpr Echo kCoupling{0.10, 350.0};
constexpr Echo kWall{6.5, 120.0};

constexpr double kCycleS = 30.0;
constexpr double kNearM = 2.0;
constexpr double kFarM = 6.0;
constexpr double kWalkSpeed = 0.5;  // m/s
constexpr double kStandM = 1.5;

// A uniform value in [-1, 1) from the seed, sweep and bin (a 32-bit integer hash).
double Noise(uint32_t seed, uint32_t sweep, uint32_t bin) {
  // Unsigned arithmetic wraps, which the hash relies on.
  uint32_t x = seed * 0x9E3779B9u ^ sweep * 0x85EBCA6Bu ^ bin * 0xC2B2AE35u;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return static_cast<double>(x) / 2147483648.0 - 1.0;
}

// A cosine carrier under a Gaussian envelope. The full amplitude appears at the echo's own range;
// 0.04 m away the envelope is down to about 0.61.
double EchoAt(double rangeM, const Echo& echo, double binM, double cyclesPerBin) {
  const double d = rangeM - echo.rangeM;
  return echo.amplitude * std::exp(-0.5 * (d / kEchoWidthM) * (d / kEchoWidthM)) *
         std::cos(2.0 * kPi * cyclesPerBin * d / binM);
}

}  // namespace

std::optional<J5Scene::Kind> J5Scene::Parse(const std::string& name) {
  if (name == "walk") return Kind::Walk;
  if (name == "stand") return Kind::Stand;
  if (name == "empty") return Kind::Empty;
  if (name == "zero") return Kind::Zero;
  return std::nullopt;
}

std::optional<double> J5Scene::PersonRange(double seconds) const {
  if (kind_ == Kind::Stand) return kStandM + Emulation::StillPersonMotionM(seed_, seconds);
  if (kind_ != Kind::Walk) return std::nullopt;
  const double t = std::fmod(seconds, kCycleS);
  const double walk = (kFarM - kNearM) / kWalkSpeed;  // 8 s each way
  // Nobody is there before 2 s or from 28 s to the end of the cycle. In between, t = 4 gives 6 -
  // 0.5 * 2 = 5 m, and t = 24 gives 2 + 0.5 * 4 = 4 m.
  if (t < 2.0 || t >= 2.0 + walk + 10.0 + walk) return std::nullopt;
  if (t < 2.0 + walk) return kFarM - kWalkSpeed * (t - 2.0);
  // The motion takes the running time, not t, so it is not tied to the 30 s cycle.
  if (t < 2.0 + walk + 10.0) return kNearM + Emulation::StillPersonMotionM(seed_, seconds);
  return kNearM + kWalkSpeed * (t - 2.0 - walk - 10.0);
}

double J5Scene::Level(double rangeM, double seconds, uint32_t sweep, uint32_t bin, double binM,
                      double cyclesPerBin) const {
  if (kind_ == Kind::Zero) return 0.0;
  double level = kMidScale + EchoAt(rangeM, kCoupling, binM, cyclesPerBin) + EchoAt(rangeM, kWall, binM, cyclesPerBin);
  if (const auto person = PersonRange(seconds)) {
    // Full strength up to 1.5 m, then falling with distance: 125 at 3 m and 62.5 at 6 m.
    const double amplitude = 250.0 * std::min(1.0, kStandM / *person);
    level += EchoAt(rangeM, {*person, amplitude}, binM, cyclesPerBin);
  }
  return level + kNoiseSteps * Noise(seed_, sweep, bin);
}

}  // namespace Halvex::FtdiSim
