#pragma once
// Parameters and input frames for the range-Doppler family in node tests.
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "Nodes/FrameStorageBuffer/FrameStorageSemantics.h"
#include "Nodes/RangeDoppler/RangeDopplerSemantics.h"
#include "Nodes/tests/NodeTestSupport.h"

namespace Halvex::Corvane::testing {

constexpr uint32_t kFastSemantic = 570001842;
constexpr uint32_t kChipSection = 480405427;

struct RangeDopplerGeometry {
  int32_t numFrames = 64;
  int32_t fftSize = 64;
  float fps = 20.0f;
  int32_t frameStep = 64;
};

// The chip and range-Doppler keys a node's helper needs, in the node's section.
inline TestParameterSet RangeDopplerParameters(const RangeDopplerGeometry& g, uint32_t section = kNodeSection) {
  TestParameterSet set;
  set.Set(kChipSection, Fnv1a("FPS"), FloatValue({g.fps}))
      .Set(kChipSection, 4267169530, FloatValue({1e-9f}))
      .Set(section, 119246322, UInt32Value({kFastSemantic}))
      .Set(section, 233638754, Int32Value({1}))
      .Set(section, 3247439718, Int32Value({g.numFrames}))
      .Set(section, 2644684297, Int32Value({g.frameStep}))
      .Set(section, 1873424132, Int32Value({0}))
      .Set(section, 3525455930, Int32Value({g.fftSize}));
  return set;
}

// A frame-storage block: range bin [bin, bins] and the I row then the Q row of `samples`.
inline void WriteBlock(SignalFrame& slot, int32_t bin, int32_t bins, const std::vector<std::complex<float>>& samples,
                       uint32_t counter = 1, const frameConfig* geometry = nullptr) {
  std::vector<float> values(2 * samples.size());
  for (std::size_t t = 0; t < samples.size(); ++t) {
    values[t] = samples[t].real();
    values[samples.size() + t] = samples[t].imag();
  }
  const int32_t rangeBin[2] = {bin, bins};
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = geometry != nullptr ? createStateChanges(fbb, *geometry) : StateChangesOffset{};
    return BuildSignalFrameMultiArray(fbb, counter, 1000 + counter, stateChanges, SIGNAL_SEMANTIC_FSB,
                                      ArrayEntry<int32_t>{ARRAY_SEMANTIC_RANGEBIN_INT32, {1, 2}, rangeBin},
                                      ArrayEntry<float>{kBasebandFloat, {2, samples.size()}, values});
  });
}

// amplitude * e^(j 2 pi cycles t / length) for t < length: `cycles` turns over the block.
inline std::vector<std::complex<float>> Tone(std::size_t length, double cycles, float amplitude = 1.0f) {
  std::vector<std::complex<float>> samples(length);
  for (std::size_t t = 0; t < length; ++t) {
    const double phase = 2.0 * M_PI * cycles * static_cast<double>(t) / static_cast<double>(length);
    samples[t] = {amplitude * static_cast<float>(std::cos(phase)), amplitude * static_cast<float>(std::sin(phase))};
  }
  return samples;
}

}  // namespace Halvex::Corvane::testing
