#pragma once
// Low-pass filtering of one range profile by full linear convolution with a
// short FIR, then keeping every D-th output, centred so that output j lies
// on input bin j·D for an odd-length symmetric filter. Buffers are sized
// once; filtering does not allocate.
#include <boost/container/static_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <gsl/span>
#include <vector>

namespace Halvex::Algorithms {

class convolutionDecimationFilter {
 public:
  static constexpr std::size_t kMaxCoefficients = 11;

  convolutionDecimationFilter() = default;
  // More than 11 coefficients: the container's out-of-capacity error.
  convolutionDecimationFilter(uint32_t decimationFactor, std::size_t inputLength, const float* coefficients,
                              std::size_t coefficientCount);

  // out (n + L − 1 values) = in (n values) convolved with the coefficients.
  void convolve(const float* in, float* out) const;
  // out[j] = convolution[L/2 + j·D] for j < n/D; nothing when n < D.
  void decimate(float* out) const;
  void filterAndDecimate(const float* in, float* out);

  std::size_t OutputLength() const { return decimationFactor_ == 0 ? 0 : inputLength_ / decimationFactor_; }

 private:
  std::vector<float> convolution_;
  boost::container::static_vector<float, kMaxCoefficients> coefficients_;
  std::size_t coefficientCount_ = 0;
  uint32_t decimationFactor_ = 0;
  std::size_t inputLength_ = 0;
};

}  // namespace Halvex::Algorithms
