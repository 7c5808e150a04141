/*
 * Computes what a radar would see of a simulated room from scene, seed, frame number and time
 * alone. BinPower and RadarSample start from hashed noise, ask PersonDistanceCm where the person
 * is and add an echo to the one bin that distance falls into. The calls change no state of the
 * room, so frames can be queried in any order.
 */
#include "J5ModuleScene.h"

#include <algorithm>
#include <cmath>

#include "StillPerson.h"

namespace Halvex::Emulation {
namespace {

constexpr double kWalkCycleSeconds = 16.0;
constexpr double kFarCm = 450.0;
// Where the person stands: inside one radar bin and one threshold bin, with
// room on both sides for breathing and sway.
constexpr double kNearCm = 155.0;
// Power of a person at 1 m; falls with the square of the distance.
constexpr double kPersonPowerAt1m = 45000.0;
constexpr double kNoisePower = 150.0;
constexpr double kPersonAmplitude = 6000.0;
constexpr double kNoiseAmplitude = 60.0;
constexpr double kWavelengthCm = 0.5;
constexpr double kPi = 3.14159265358979323846;

uint32_t Mix(uint32_t value) {
  value ^= value >> 16;
  value *= 0x7feb352dU;
  value ^= value >> 15;
  value *= 0x846ca68bU;
  value ^= value >> 16;
  return value;
}

}  // namespace

std::optional<ModuleScene> ParseModuleScene(const std::string& word) {
  if (word == "empty") return ModuleScene::Empty;
  if (word == "walk") return ModuleScene::Walk;
  if (word == "stand") return ModuleScene::Stand;
  if (word == "zero") return ModuleScene::Zero;
  return std::nullopt;
}

std::optional<double> ModuleRoom::PersonDistanceCm(double seconds) const {
  switch (scene_) {
    case ModuleScene::Stand:
      return kNearCm + 100.0 * StillPersonMotionM(seed_, seconds);
    case ModuleScene::Walk: {
      const double t = std::fmod(seconds, kWalkCycleSeconds);
      if (t < 3.0 || t >= 14.0) return std::nullopt;
      // At t = 5 s this gives 450 - 295 * 2 / 4 = 302.5 cm.
      if (t < 7.0) return kFarCm - (kFarCm - kNearCm) * (t - 3.0) / 4.0;
      // The motion takes the running time, not t, so a later walk cycle does not restart it.
      if (t < 11.0) return kNearCm + 100.0 * StillPersonMotionM(seed_, seconds);
      return kNearCm + (kFarCm - kNearCm) * (t - 11.0) / 3.0;
    }
    default:
      return std::nullopt;
  }
}

double ModuleRoom::Noise(uint32_t frame, unsigned bin, unsigned salt) const {
  const uint32_t bits = Mix(seed_ ^ Mix(frame * 0x9e3779b9U + bin * 0x85ebca6bU + salt));
  return bits / 2147483648.0 - 1.0;
}

uint32_t ModuleRoom::BinPower(uint32_t frame, double seconds, unsigned bin) const {
  if (scene_ == ModuleScene::Zero) return 0;
  double power = kNoisePower * (1.0 + 0.5 * Noise(frame, bin, 1));
  if (const auto distance = PersonDistanceCm(seconds)) {
    if (static_cast<unsigned>(*distance / kDecimatedBinCm) == bin) {
      const double metres = std::max(*distance / 100.0, 0.25);
      power += kPersonPowerAt1m / (metres * metres) * (1.0 + 0.1 * Noise(frame, bin, 2));
    }
  }
  return static_cast<uint32_t>(power);
}

IqSample ModuleRoom::RadarSample(uint32_t frame, double seconds, unsigned radarBin) const {
  if (scene_ == ModuleScene::Zero) return {0, 0};
  double i = kNoiseAmplitude * Noise(frame, radarBin, 3);
  double q = kNoiseAmplitude * Noise(frame, radarBin, 4);
  if (const auto distance = PersonDistanceCm(seconds)) {
    if (static_cast<unsigned>(*distance / kRadarBinCm) == radarBin) {
      // The echo travels out and back, so 0.25 cm of movement, half a wavelength, turns the phase
      // full circle.
      const double phase = 4.0 * kPi * *distance / kWavelengthCm;
      i += kPersonAmplitude * std::cos(phase);
      q += kPersonAmplitude * std::sin(phase);
    }
  }
  return {static_cast<int16_t>(std::lround(i)), static_cast<int16_t>(std::lround(q))};
}

}  // namespace Halvex::Emulation
