#include "Nodes/PhaseNoiseCorrection/PhaseNoiseCorrectionModule.h"

#include <cmath>

namespace Halvex::Algorithms {

void PhaseNoiseCorrectionModule::doPhaseNoiseCorrection(float* i, float* q, std::size_t end, std::size_t first) {
  if (first >= end || referenceBin_ >= end) {
    return;
  }
  const float refI = i[referenceBin_];
  const float refQ = q[referenceBin_];
  float scale = 1.0f;
  if (amplitudeCorrection_) {
    const float amplitude = std::sqrt(refI * refI + refQ * refQ);
    // A reference bin without signal has no amplitude to match: such a
    // profile is left unscaled and does not become the reference.
    if (amplitude > 0.0f) {
      if (referenceAmplitude_ < 0.0f) {
        referenceAmplitude_ = amplitude;
      }
      scale = referenceAmplitude_ / amplitude;
    }
  }
  const float theta = phaseCorrection_ ? std::atan2(-refQ, refI) : 0.0f;
  factor_ = {scale * std::cos(theta), scale * std::sin(theta)};
  for (std::size_t bin = first; bin < end; ++bin) {
    const float re = i[bin];
    const float im = q[bin];
    i[bin] = re * factor_.re - im * factor_.im;
    q[bin] = re * factor_.im + im * factor_.re;
  }
}

}  // namespace Halvex::Algorithms
