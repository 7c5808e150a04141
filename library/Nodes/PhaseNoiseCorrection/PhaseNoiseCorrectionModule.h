#pragma once
// Rotates (and optionally scales) a whole range profile so that one
// reference bin has phase zero and, with amplitude correction, keeps the
// amplitude it had in the first corrected profile.
#include <cstddef>
#include <cstdint>

namespace Halvex::Algorithms {

class PhaseNoiseCorrectionModule {
 public:
  struct Factor {
    float re = 1.0f;
    float im = 0.0f;
  };

  PhaseNoiseCorrectionModule() = default;
  PhaseNoiseCorrectionModule(uint32_t referenceBin, bool amplitudeCorrection, bool phaseCorrection)
      : referenceBin_(referenceBin), amplitudeCorrection_(amplitudeCorrection), phaseCorrection_(phaseCorrection) {}

  // Corrects bins [first, end) of the I and Q rows in place; nothing when the
  // reference bin is not below `end`.
  void doPhaseNoiseCorrection(float* i, float* q, std::size_t end, std::size_t first);

  uint32_t ReferenceBin() const { return referenceBin_; }
  Factor LastFactor() const { return factor_; }
  float ReferenceAmplitude() const { return referenceAmplitude_; }

 private:
  uint32_t referenceBin_ = 0;
  Factor factor_;
  float referenceAmplitude_ = -1.0f;  // below 0 until a profile sets it
  bool amplitudeCorrection_ = false;
  bool phaseCorrection_ = true;
};

}  // namespace Halvex::Algorithms
