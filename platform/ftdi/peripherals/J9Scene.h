#pragma once
// What a J9 front end samples: per receive channel one row of real samples
// at fs = 2.1 GHz, one per range bin, holding the echoes at the carrier fc =
// 7.875 GHz. A person stands at range bin 60, breathing and swaying
// (StillPerson.h), so the echo's phase moves from frame to frame by 4 pi
// times the displacement over the wavelength; the antenna coupling near the
// front end stays put; a little seeded noise lies under both. The person
// sits off boresight: each receive channel sees the echo a quarter of pi
// later, the second transmitter half a pi later (a virtual array of half
// wavelengths). The chip's m-frames (16 samples each) keep a quarter of
// what the m-frame before them held. The J9 simulator stand-in of the tests
// (j9_peer.py) computes the same values.
#include <cmath>
#include <cstdint>

#include "StillPerson.h"

namespace Halvex::Emulation {

constexpr double kJ9SampleRateHz = 2.1e9;
constexpr double kJ9CarrierHz = 7.875e9;
constexpr double kJ9PersonBin = 60.0;
constexpr double kJ9MFrameMemory = 0.25;
constexpr uint32_t kJ9MFrameSamples = 16;

// Sample `bin` of receive row `row` in frame `frame` of transmitter `tx`, at
// `framesPerSecond` frames per second of frame time, as the antennas see it.
inline double J9SceneSample(uint32_t seed, uint32_t frame, double framesPerSecond, uint32_t tx, uint32_t row,
                            uint32_t bin) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kWavelengthM = 299792458.0 / kJ9CarrierHz;
  constexpr double kCarrierPerSample = kJ9CarrierHz / kJ9SampleRateHz;
  constexpr double kPersonWidthBins = 4.0;
  constexpr double kCouplingBin = 8.0, kCouplingWidthBins = 2.0, kCouplingAmplitude = 0.3;
  constexpr double kNoiseAmplitude = 0.01;

  const double k = bin;
  const double carrier = 2.0 * kPi * kCarrierPerSample * k;
  const double seconds = frame / framesPerSecond;
  const double motionPhase = 4.0 * kPi * StillPersonMotionM(seed, seconds) / kWavelengthM;
  const double person = (k - kJ9PersonBin) / kPersonWidthBins;
  const double coupling = (k - kCouplingBin) / kCouplingWidthBins;

  // A uniform value in [-1, 1) from the seed, frame, row and bin (a 32-bit integer hash).
  uint32_t x = seed * 0x9E3779B9u ^ frame * 0x85EBCA6Bu ^ (row * 256u + bin) * 0xC2B2AE35u;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  const double noise = static_cast<double>(x) / 2147483648.0 - 1.0;

  return std::exp(-0.5 * person * person) * std::cos(carrier + motionPhase + row * kPi / 4 + tx * kPi / 2) +
         kCouplingAmplitude * std::exp(-0.5 * coupling * coupling) * std::cos(carrier + row * kPi / 8) +
         kNoiseAmplitude * noise;
}

// The row as the chip delivers it: `bins` samples, each m-frame holding the
// memory of the one before.
template <typename T>
void J9SceneRow(uint32_t seed, uint32_t frame, double framesPerSecond, uint32_t tx, uint32_t row, uint32_t bins,
                T* out) {
  double delivered[kJ9MFrameSamples] = {};
  for (uint32_t k = 0; k < bins; ++k) {
    double& memory = delivered[k % kJ9MFrameSamples];
    memory = J9SceneSample(seed, frame, framesPerSecond, tx, row, k) + kJ9MFrameMemory * memory;
    out[k] = static_cast<T>(memory);
  }
}

}  // namespace Halvex::Emulation
