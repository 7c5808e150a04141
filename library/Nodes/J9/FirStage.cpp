/*
 * Filters rows with CMSIS-DSP; init must run first, as it binds the coefficients and state that
 * FilterRow uses.
 */
#include "Nodes/J9/FirStage.h"

#include <algorithm>

namespace Halvex::Corvane {

void FirStage::init(gsl::span<const float> coefficients) {
  coefficients_.clear();
  for (auto it = coefficients.rbegin(); it != coefficients.rend(); ++it) {
    coefficients_.push_back(*it);
  }
  // For 10 taps this is 10 + 64 - 1 = 73 values.
  state_.assign(coefficients_.size() + kBlockSize - 1, 0.0f);
  arm_fir_init_f32(&instance_, static_cast<uint16_t>(coefficients_.size()), coefficients_.data(), state_.data(),
                   kBlockSize);
}

void FirStage::FilterRow(float* values, std::size_t count) {
  std::fill(state_.begin(), state_.end(), 0.0f);
  for (std::size_t first = 0; first < count; first += kBlockSize) {
    // The last block may be shorter: 100 values run as 64 and 36.
    const auto block = static_cast<uint32_t>(std::min<std::size_t>(kBlockSize, count - first));
    arm_fir_f32(&instance_, values + first, values + first, block);
  }
}

}  // namespace Halvex::Corvane
