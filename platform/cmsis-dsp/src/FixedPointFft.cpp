// Q31 and Q15 complex transforms, scaled by 1/N: the float transform's passes
// run on the samples in double (Q31) or float (Q15), which hold every sample
// exactly, and the result is rounded once to the nearest sample value and
// saturated. No stage can overflow, and the error stays within a unit of the
// last place.
#include <cstdint>

#include "CmsisDsp.h"
#include "FloatFftKernel.h"

extern "C" {
const arm_cfft_instance_q31 arm_cfft_sR_q31_len16 = {16};
const arm_cfft_instance_q31 arm_cfft_sR_q31_len32 = {32};
const arm_cfft_instance_q31 arm_cfft_sR_q31_len64 = {64};
const arm_cfft_instance_q31 arm_cfft_sR_q31_len128 = {128};

const arm_cfft_instance_q15 arm_cfft_sR_q15_len16 = {16};
const arm_cfft_instance_q15 arm_cfft_sR_q15_len32 = {32};
const arm_cfft_instance_q15 arm_cfft_sR_q15_len64 = {64};
const arm_cfft_instance_q15 arm_cfft_sR_q15_len128 = {128};
}

namespace Platform = Halvex::Platform;

extern "C" void arm_cfft_q31(const arm_cfft_instance_q31* S, q31_t* p1, uint8_t ifftFlag, uint8_t bitReverseFlag) {
  static auto* const transform =
      Platform::Avx2Runs() ? &Platform::Avx2::Q31Transform : &Platform::Generic::Q31Transform;
  thread_local Platform::Q31FftScratch scratch;
  const auto* plan = Platform::FindDoubleFftPlan(S->fftLen);
  if (plan == nullptr) {
    return;
  }
  transform(*plan, p1, ifftFlag != 0, bitReverseFlag != 0, scratch);
}

extern "C" void arm_cfft_q15(const arm_cfft_instance_q15* S, q15_t* p1, uint8_t ifftFlag, uint8_t bitReverseFlag) {
  static auto* const transform =
      Platform::Avx2Runs() ? &Platform::Avx2::Q15Transform : &Platform::Generic::Q15Transform;
  thread_local Platform::Q15FftScratch scratch;
  // The float tables go further than the Q15 instances.
  const auto* plan = Platform::FindFloatFftPlan(S->fftLen);
  if (plan == nullptr || S->fftLen > Platform::kFixedFftMaxLength) {
    return;
  }
  transform(*plan, p1, ifftFlag != 0, bitReverseFlag != 0, scratch);
}
