#pragma once
// The low-pass FIR of the J9 downconverter over CMSIS-DSP: at most 10 taps,
// rows filtered in place in blocks, each row from a zeroed state so that no
// row leaks into the next.
#include <cstddef>
#include <cstdint>

#include <gsl/span>

#include "CmsisDsp.h"
#include "Core/FixedList.h"

namespace Halvex::Corvane {

class FirStage {
 public:
  static constexpr std::size_t kMaxTaps = 10;
  static constexpr uint32_t kBlockSize = 64;

  FirStage() = default;
  // The instance points into this object.
  FirStage(const FirStage&) = delete;
  FirStage& operator=(const FirStage&) = delete;

  // `coefficients` b[0], b[1], ... in natural order (kept time-reversed, as
  // CMSIS wants them). More than kMaxTaps throws FixedListOverflow.
  void init(gsl::span<const float> coefficients);

  // y[k] = sum over j of b[j] x[k-j], x before the row taken as 0; in place,
  // in blocks of kBlockSize.
  void FilterRow(float* values, std::size_t count);

 private:
  arm_fir_instance_f32 instance_{};
  FixedList<float, kMaxTaps> coefficients_;
  FixedList<float, kMaxTaps + kBlockSize - 1> state_;
};

}  // namespace Halvex::Corvane
