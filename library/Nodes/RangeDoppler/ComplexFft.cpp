/*
 * Maps a transform length to its constant CMSIS-DSP instance and runs the in-place transform with
 * it, turning an unsupported length into a configuration error.
 */
#include "Nodes/RangeDoppler/ComplexFft.h"

#include "Core/Errors.h"

namespace Halvex::Algorithms {

const arm_cfft_instance_f32* CfftInstance(std::size_t fftLen) {
  switch (fftLen) {
    case 16:
      return &arm_cfft_sR_f32_len16;
    case 32:
      return &arm_cfft_sR_f32_len32;
    case 64:
      return &arm_cfft_sR_f32_len64;
    case 128:
      return &arm_cfft_sR_f32_len128;
    case 256:
      return &arm_cfft_sR_f32_len256;
    case 512:
      return &arm_cfft_sR_f32_len512;
    case 1024:
      return &arm_cfft_sR_f32_len1024;
    case 2048:
      return &arm_cfft_sR_f32_len2048;
    case 4096:
      return &arm_cfft_sR_f32_len4096;
    default:
      return nullptr;
  }
}

void arm_cfft_f32(std::size_t fftLen, float* data, uint8_t ifftFlag, uint8_t bitReverseFlag) {
  const arm_cfft_instance_f32* instance = CfftInstance(fftLen);
  // Checked before the call because the library reads the instance without testing it. A length of
  // 20, for example, ends here.
  if (instance == nullptr) {
    throw Corvane::FlowConfigurationError("fftsize not supported in rangedoppler node");
  }
  ::arm_cfft_f32(instance, data, ifftFlag, bitReverseFlag);
}

}  // namespace Halvex::Algorithms
