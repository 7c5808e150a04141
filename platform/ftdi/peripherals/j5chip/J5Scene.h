#pragma once
// What the emulated chip's receiver sees, in frame time: static clutter
// (antenna coupling, a wall), a person and seeded noise. The same seed, sweep
// and time always give the same levels.
//
// Scenes: "walk" (empty for 2 s, a person walks in from 6 m to 2 m, stands
// breathing and swaying for 10 s, walks out again; a 30 s cycle), "stand"
// (breathing and swaying at 1.5 m throughout), "empty" (clutter and noise only) and "zero" (a chip that
// delivers nothing but zero counters).
#include <cstdint>
#include <optional>
#include <string>

namespace Halvex::FtdiSim {

class J5Scene {
 public:
  enum class Kind { Walk, Stand, Empty, Zero };
  static std::optional<Kind> Parse(const std::string& name);

  J5Scene(Kind kind, uint32_t seed) : kind_(kind), seed_(seed) {}
  Kind kind() const { return kind_; }

  // Distance of the person in metres at `seconds`, or none while nobody is there.
  std::optional<double> PersonRange(double seconds) const;

  // Receiver level in DAC steps (mid-scale 1024) at `rangeM` in sweep
  // `sweep`, for echoes that turn `cyclesPerBin` times per bin of `binM` metres.
  double Level(double rangeM, double seconds, uint32_t sweep, uint32_t bin, double binM, double cyclesPerBin) const;

 private:
  Kind kind_;
  uint32_t seed_;
};

}  // namespace Halvex::FtdiSim
