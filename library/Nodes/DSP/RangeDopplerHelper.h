#pragma once
// The geometry of one range-Doppler map, gathered from parameter buffers:
// the chip's frame rate and carrier from the chip section, the slow-time
// block and FFT from the node's range-Doppler sections.
#include <cstdint>

#include "Nodes/DSP/Parameter2DHelperBase.h"

namespace Halvex::Corvane {

// The chip part of RangeDopplerConfig.
struct RDChipConfig {
  float fps = 0.0f;
  float pulseWidth = 0.0f;
  int32_t freqRegion = 0;
  float customFrequency = 0.0f;
};

struct RangeDopplerConfig {
  float fps = 0.0f;
  float pulseWidth = 0.0f;
  int32_t freqRegion = 0;
  float customFrequency = 0.0f;
  uint32_t semantic = 0;
  int32_t numFrames = 0;    // frames in the slow-time window of one map
  int32_t fpsDecim = 0;     // frame decimation before the Doppler transform
  int32_t frameStep = 0;    // frames between two successive maps
  int32_t fftSize = 0;      // Doppler FFT length
  int32_t extraFrames = 0;  // frames before the first window is complete, beyond numFrames
};

// Frequency region code meaning "use the custom frequency".
constexpr int32_t kCustomFrequencyRegion = 10;

class RangeDopplerHelper : public Parameter2DHelperBase {
 public:
  static constexpr uint32_t kSemanticKey = 119246322;

  using Parameter2DHelperBase::Parameter2DHelperBase;

  bool update(gsl::span<const uint8_t> bytes) override;
  bool hasValidConfig() const override;

  int32_t findFreqRegion() const;
  // Neither checks validity: callers ask hasValidConfig first.
  RangeDopplerConfig rdConfig() const;
  RDChipConfig chipConfig() const;

  float fps = 0.0f;
  bool euRegion = true;
  bool useCustomFrequency = false;
  float pulseWidth = 0.0f;
  float customFrequency = 0.0f;
  int32_t fpsDecim = 0;
  int32_t numFrames = 0;
  int32_t fftSize = 0;
  int32_t frameStep = 0;
  int32_t extraFrames = -1;
};

}  // namespace Halvex::Corvane
