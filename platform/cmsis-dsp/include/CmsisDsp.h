/*
 * Signal-processing kernels with the CMSIS-DSP names and argument lists.
 *
 * Built by default from our own sources (the transforms and the small kernels
 * written here). Configuring with
 * -DCORVANE_VENDOR_CMSIS_DSP=ON links a real CMSIS-DSP build instead and takes
 * the declarations from its <arm_math.h>; callers use only the names below and
 * never look inside an instance, so either build serves them unchanged.
 *
 * Semantics the callers rely on:
 * - Complex data is interleaved: re[0], im[0], re[1], im[1], ...
 * - arm_cfft_f32: in place, forward (ifftFlag 0) X[k] = sum_n x[n] e^(-j2pi kn/N),
 *   unscaled; inverse (ifftFlag 1) uses e^(+j2pi kn/N) and scales by 1/N.
 *   bitReverseFlag 1 leaves the result in natural order, 0 in bit-reversed order.
 *   Constant instances exist for N = 16, 32, ..., 4096.
 * - arm_cfft_q31 / arm_cfft_q15: in place, the transform scaled by 1/N, so
 *   that no stage can overflow: input 1.31 (1.15), output
 *   (1+log2 N).(31-log2 N), e.g. Q31 length 64 gives 7.25. The inverse uses
 *   e^(+j2pi kn/N) with the same 1/N scaling. Computed exactly enough to be
 *   rounded once to the nearest value (within half a unit), then saturated.
 *   Instances for N = 16 .. 128.
 * - arm_cmplx_mag_squared_f32: dst[k] = re^2 + im^2; in place allowed.
 * - arm_cmplx_mag_squared_q31: input 1.31, output 3.29:
 *   dst[k] = (re*re >> 33) + (im*im >> 33) with 64-bit products; in place allowed.
 * - arm_mult_f32: dst[i] = a[i] * b[i]; dst may be a or b.
 * - arm_conv_f32: full linear convolution, srcALen + srcBLen - 1 outputs:
 *   dst[n] = sum_k a[k] b[n-k]. dst must not overlap the sources.
 * - arm_fir_init_f32 / arm_fir_f32: y[n] = sum_k b[k] x[n-k], the coefficient
 *   array given in time-reversed order (b[numTaps-1] first). The state array
 *   holds numTaps + blockSize - 1 floats, is zeroed by init and carries the last
 *   numTaps - 1 inputs from one call to the next; each call filters at most the
 *   blockSize given to init. pSrc and pDst may be the same buffer.
 * - arm_shift_q31: shiftBits > 0 shifts left with saturation, < 0 shifts right
 *   arithmetically; in place allowed.
 *
 * No call allocates: plans and twiddle tables are built once per process, and
 * the transforms' scratch is kept per thread.
 */
#ifndef CORVANE_PLATFORM_CMSIS_DSP_H
#define CORVANE_PLATFORM_CMSIS_DSP_H

#ifdef CORVANE_VENDOR_CMSIS_DSP
#include <arm_math.h>
#else

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef float float32_t;
typedef int32_t q31_t;
typedef int16_t q15_t;

/* Transform instances: use the constant ones below, never build your own. */
typedef struct
{
  uint16_t fftLen;
} arm_cfft_instance_f32;

typedef struct
{
  uint16_t fftLen;
} arm_cfft_instance_q31;

typedef struct
{
  uint16_t fftLen;
} arm_cfft_instance_q15;

/* FIR instance: the caller owns it, the coefficients and the state. */
typedef struct
{
  uint16_t numTaps;
  float32_t* pState;
  const float32_t* pCoeffs;
} arm_fir_instance_f32;

extern const arm_cfft_instance_f32 arm_cfft_sR_f32_len16;
extern const arm_cfft_instance_f32 arm_cfft_sR_f32_len32;
extern const arm_cfft_instance_f32 arm_cfft_sR_f32_len64;
extern const arm_cfft_instance_f32 arm_cfft_sR_f32_len128;
extern const arm_cfft_instance_f32 arm_cfft_sR_f32_len256;
extern const arm_cfft_instance_f32 arm_cfft_sR_f32_len512;
extern const arm_cfft_instance_f32 arm_cfft_sR_f32_len1024;
extern const arm_cfft_instance_f32 arm_cfft_sR_f32_len2048;
extern const arm_cfft_instance_f32 arm_cfft_sR_f32_len4096;

extern const arm_cfft_instance_q31 arm_cfft_sR_q31_len16;
extern const arm_cfft_instance_q31 arm_cfft_sR_q31_len32;
extern const arm_cfft_instance_q31 arm_cfft_sR_q31_len64;
extern const arm_cfft_instance_q31 arm_cfft_sR_q31_len128;

extern const arm_cfft_instance_q15 arm_cfft_sR_q15_len16;
extern const arm_cfft_instance_q15 arm_cfft_sR_q15_len32;
extern const arm_cfft_instance_q15 arm_cfft_sR_q15_len64;
extern const arm_cfft_instance_q15 arm_cfft_sR_q15_len128;

void arm_cfft_f32(const arm_cfft_instance_f32* S, float32_t* p1, uint8_t ifftFlag, uint8_t bitReverseFlag);
void arm_cfft_q31(const arm_cfft_instance_q31* S, q31_t* p1, uint8_t ifftFlag, uint8_t bitReverseFlag);
void arm_cfft_q15(const arm_cfft_instance_q15* S, q15_t* p1, uint8_t ifftFlag, uint8_t bitReverseFlag);

void arm_cmplx_mag_squared_f32(const float32_t* pSrc, float32_t* pDst, uint32_t numSamples);
void arm_cmplx_mag_squared_q31(const q31_t* pSrc, q31_t* pDst, uint32_t numSamples);
void arm_mult_f32(const float32_t* pSrcA, const float32_t* pSrcB, float32_t* pDst, uint32_t blockSize);
void arm_shift_q31(const q31_t* pSrc, int8_t shiftBits, q31_t* pDst, uint32_t blockSize);

void arm_conv_f32(const float32_t* pSrcA, uint32_t srcALen, const float32_t* pSrcB, uint32_t srcBLen,
                float32_t* pDst);
void arm_fir_init_f32(arm_fir_instance_f32* S, uint16_t numTaps, const float32_t* pCoeffs, float32_t* pState,
                    uint32_t blockSize);
void arm_fir_f32(const arm_fir_instance_f32* S, const float32_t* pSrc, float32_t* pDst, uint32_t blockSize);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_VENDOR_CMSIS_DSP */
#endif /* CORVANE_PLATFORM_CMSIS_DSP_H */
