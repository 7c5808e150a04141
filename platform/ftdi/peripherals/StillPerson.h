#pragma once
// A person who stands or sits is never perfectly still: the chest moves with
// breathing (a few millimetres, 0.2 to 0.3 breaths per second) and the body
// sways slowly. Rate and phases come from the scene's seed, so a scene and a
// seed always give the same motion.
#include <cmath>
#include <cstdint>

namespace Halvex::Emulation {

// Displacement in metres from where the person stands, at `seconds`.
inline double StillPersonMotionM(uint32_t seed, double seconds) {
  constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
  constexpr double kBreathingM = 0.004;
  constexpr double kSwayM = 0.01;
  constexpr double kSwayHz = 0.07;
  // Three fractions in [0, 1) from the seed's bits (a multiplicative hash).
  const uint32_t bits = seed * 2654435761u;
  const double rate = (bits & 0x3ffu) / 1024.0;
  const double breathingPhase = ((bits >> 10) & 0x3ffu) / 1024.0;
  const double swayPhase = ((bits >> 20) & 0x3ffu) / 1024.0;
  const double breathingHz = 0.2 + 0.1 * rate;
  return kBreathingM * std::sin(kTwoPi * (breathingHz * seconds + breathingPhase)) +
         kSwayM * std::sin(kTwoPi * (kSwayHz * seconds + swayPhase));
}

}  // namespace Halvex::Emulation
