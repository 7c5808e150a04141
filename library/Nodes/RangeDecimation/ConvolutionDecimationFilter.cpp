/*
 * Smooths a block of samples with an FIR and thins out the result; both steps share one member
 * scratch buffer, so an object cannot serve two filterAndDecimate calls at once.
 */
#include "Nodes/RangeDecimation/ConvolutionDecimationFilter.h"

#include "CmsisDsp.h"

namespace Halvex::Algorithms {

convolutionDecimationFilter::convolutionDecimationFilter(uint32_t decimationFactor, std::size_t inputLength,
                                                         const float* coefficients, std::size_t coefficientCount)
    : coefficients_(coefficients, coefficients + coefficientCount),
      coefficientCount_(coefficientCount),
      decimationFactor_(decimationFactor),
      inputLength_(inputLength) {
  // Without the zero case, no coefficients and an input length of 0 would wrap the unsigned size
  // to a huge value.
  convolution_.resize(coefficientCount == 0 ? 0 : inputLength + coefficientCount - 1);
}

void convolutionDecimationFilter::convolve(const float* in, float* out) const {
  arm_conv_f32(in, static_cast<uint32_t>(inputLength_), coefficients_.data(), static_cast<uint32_t>(coefficientCount_),
               out);
}

// Works on what the last filterAndDecimate left in convolution_; calling convolve with another
// output array does not change it.
void convolutionDecimationFilter::decimate(float* out) const {
  if (decimationFactor_ == 0 || inputLength_ < decimationFactor_) {
    return;
  }
  // With n = 10, L = 5 and D = 3 the centre is 2, so outputs come from indices 2, 5 and 8 of 14.
  const std::size_t centre = coefficientCount_ / 2;
  for (std::size_t j = 0; j < OutputLength(); ++j) {
    out[j] = convolution_[centre + j * decimationFactor_];
  }
}

void convolutionDecimationFilter::filterAndDecimate(const float* in, float* out) {
  convolve(in, convolution_.data());
  decimate(out);
}

}  // namespace Halvex::Algorithms
