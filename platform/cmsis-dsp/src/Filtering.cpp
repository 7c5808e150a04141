// Direct-form FIR filtering with carried state, and full linear convolution.
#include <algorithm>
#include <cstdint>

#include "CmsisDsp.h"

extern "C" void arm_fir_init_f32(arm_fir_instance_f32* S, uint16_t numTaps, const float32_t* pCoeffs, float32_t* pState,
                                 uint32_t blockSize) {
  S->numTaps = numTaps;
  S->pCoeffs = pCoeffs;
  S->pState = pState;
  if (numTaps > 0) {
    std::fill(pState, pState + numTaps + blockSize - 1, 0.0f);
  }
}

// The state holds the last numTaps − 1 inputs followed by this block's inputs;
// the whole block is copied in before any output is written, so pDst may be
// pSrc. With time-reversed coefficients output n is a plain dot product of the
// coefficients with the state window starting at n.
extern "C" void arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst, uint32_t blockSize) {
  const uint32_t taps = S->numTaps;
  // An empty block (a row that is a whole number of blocks) leaves the state
  // as it is; the state shift below needs a non-empty block.
  if (blockSize == 0) {
    return;
  }
  if (taps == 0) {
    std::fill(pDst, pDst + blockSize, 0.0f);
    return;
  }
  float32_t* state = S->pState;
  std::copy(pSrc, pSrc + blockSize, state + taps - 1);
  for (uint32_t n = 0; n < blockSize; ++n) {
    float32_t sum = 0.0f;
    for (uint32_t k = 0; k < taps; ++k) {
      sum += S->pCoeffs[k] * state[n + k];
    }
    pDst[n] = sum;
  }
  std::copy(state + blockSize, state + blockSize + taps - 1, state);
}

extern "C" void arm_conv_f32(const float32_t* pSrcA, uint32_t srcALen, const float32_t* pSrcB, uint32_t srcBLen,
                             float32_t* pDst) {
  if (srcALen == 0 || srcBLen == 0) {
    return;
  }
  const uint32_t outputLength = srcALen + srcBLen - 1;
  for (uint32_t n = 0; n < outputLength; ++n) {
    const uint32_t first = n >= srcBLen ? n - srcBLen + 1 : 0;
    const uint32_t last = std::min(n, srcALen - 1);
    float32_t sum = 0.0f;
    for (uint32_t k = first; k <= last; ++k) {
      sum += pSrcA[k] * pSrcB[n - k];
    }
    pDst[n] = sum;
  }
}
