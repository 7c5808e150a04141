#pragma once
// Forward complex transforms of the lengths the DSP nodes support, 16 to
// 4096, in place on interleaved values with the result in natural order.
#include <cstddef>
#include <cstdint>

#include "CmsisDsp.h"

namespace Halvex::Algorithms {

// The constant transform instance of a supported length; null otherwise.
const arm_cfft_instance_f32* CfftInstance(std::size_t fftLen);

// Transforms with the instance of fftLen; any other length is refused with
// FlowConfigurationError "fftsize not supported in rangedoppler node".
void arm_cfft_f32(std::size_t fftLen, float* data, uint8_t ifftFlag, uint8_t bitReverseFlag);

// The instance of a node compiled for one length (FFTSIZE 0: the length of
// each call), so that fixed-length nodes skip the dispatch.
template <std::size_t FFTSIZE>
void ForwardFft(std::size_t fftLen, float* data) {
  if constexpr (FFTSIZE == 0) {
    arm_cfft_f32(fftLen, data, 0, 1);
  } else {
    static const arm_cfft_instance_f32* const instance = CfftInstance(FFTSIZE);
    ::arm_cfft_f32(instance, data, 0, 1);
  }
}

}  // namespace Halvex::Algorithms
