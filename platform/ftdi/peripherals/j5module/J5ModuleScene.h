#pragma once
// The room the emulated sensor module looks into, as a function of frame
// time: where a person stands, the power each range bin sees and the I/Q
// samples of each radar bin. Deterministic for a scene and a seed.
#include <cstdint>
#include <optional>
#include <string>

namespace Halvex::Emulation {

enum class ModuleScene { Empty, Walk, Stand, Zero };

// "empty", "walk", "stand" or "zero"; nothing for any other word.
std::optional<ModuleScene> ParseModuleScene(const std::string& word);

struct IqSample {
  int16_t i;
  int16_t q;
};

class ModuleRoom {
 public:
  // Geometry of the emulated firmware: each radar bin spans 12.5 cm and each
  // threshold entry (decimated bin) 25 cm.
  static constexpr double kRadarBinCm = 12.5;
  static constexpr double kDecimatedBinCm = 25.0;

  ModuleRoom(ModuleScene scene, uint32_t seed) : scene_(scene), seed_(seed) {}

  // Distance of the person in centimetres at a frame time, none while the
  // room is empty. The walk scene repeats every 16 s: 3 s empty, 4 s walking
  // in from 450 cm to 155 cm, 4 s standing, 3 s walking out, 2 s empty. The
  // stand scene has the person at 155 cm throughout. Standing, the person
  // breathes and sways by about a centimetre.
  std::optional<double> PersonDistanceCm(double seconds) const;

  // Power seen by one decimated bin in frame `frame`.
  uint32_t BinPower(uint32_t frame, double seconds, unsigned bin) const;

  IqSample RadarSample(uint32_t frame, double seconds, unsigned radarBin) const;

 private:
  // Noise in [-1, 1), fixed by the seed, frame and bin.
  double Noise(uint32_t frame, unsigned bin, unsigned salt) const;

  ModuleScene scene_;
  uint32_t seed_;
};

}  // namespace Halvex::Emulation
