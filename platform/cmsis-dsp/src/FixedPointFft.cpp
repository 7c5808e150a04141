// Q31 and Q15 complex transforms: radix-2 decimation in frequency, halving
// every butterfly so that the result is the transform scaled by 1/N and no
// stage can overflow.
#include <cmath>
#include <cstdint>
#include <limits>

#include "BitReversal.h"
#include "CmsisDsp.h"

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

namespace {

constexpr uint32_t kMinLength = 16;
constexpr uint32_t kMaxLength = 128;

// `Wide` holds a product of two samples and the sum of two such products.
template <typename Sample>
struct FixedFormat;
template <>
struct FixedFormat<q31_t> {
  using Wide = int64_t;
  static constexpr int kFractionBits = 31;
};
template <>
struct FixedFormat<q15_t> {
  using Wide = int32_t;
  static constexpr int kFractionBits = 15;
};

template <typename Sample, typename Wide>
Sample Saturate(Wide value) {
  constexpr Wide kLow = std::numeric_limits<Sample>::min();
  constexpr Wide kHigh = std::numeric_limits<Sample>::max();
  return static_cast<Sample>(value < kLow ? kLow : (value > kHigh ? kHigh : value));
}

// cos and sin of 2πk/kMaxLength for k < kMaxLength/2, rounded to the sample
// format and saturated (cos 0 = 1 becomes the largest sample).
template <typename Sample>
class Twiddles {
 public:
  static const Twiddles& Instance() {
    static const Twiddles twiddles;
    return twiddles;
  }
  Sample Cos(uint32_t index) const { return cos_[index]; }
  Sample Sin(uint32_t index) const { return sin_[index]; }

 private:
  Twiddles() {
    const double full = std::ldexp(1.0, FixedFormat<Sample>::kFractionBits);
    const double pi = std::acos(-1.0);
    for (uint32_t k = 0; k < kMaxLength / 2; ++k) {
      const double angle = 2.0 * pi * k / kMaxLength;
      cos_[k] = Saturate<Sample>(std::llround(std::cos(angle) * full));
      sin_[k] = Saturate<Sample>(std::llround(std::sin(angle) * full));
    }
  }
  Sample cos_[kMaxLength / 2];
  Sample sin_[kMaxLength / 2];
};

bool SupportedLength(uint32_t length) {
  return length >= kMinLength && length <= kMaxLength && (length & (length - 1)) == 0;
}

template <typename Sample>
void FixedPointTransform(uint32_t length, Sample* data, bool inverse, bool naturalOrder) {
  using Wide = typename FixedFormat<Sample>::Wide;
  constexpr int kShift = FixedFormat<Sample>::kFractionBits;
  constexpr Wide kRounding = Wide{1} << (kShift - 1);
  if (!SupportedLength(length)) {
    return;
  }
  const Twiddles<Sample>& twiddles = Twiddles<Sample>::Instance();
  for (uint32_t span = length; span >= 2; span >>= 1) {
    const uint32_t half = span >> 1;
    const uint32_t stride = kMaxLength / span;
    for (uint32_t start = 0; start < length; start += span) {
      for (uint32_t k = 0; k < half; ++k) {
        Sample* a = data + 2 * (start + k);
        Sample* b = a + 2 * half;
        // Halved sum and difference fit the sample type without saturation.
        const Wide diffRe = (Wide{a[0]} - b[0]) >> 1;
        const Wide diffIm = (Wide{a[1]} - b[1]) >> 1;
        a[0] = static_cast<Sample>((Wide{a[0]} + b[0]) >> 1);
        a[1] = static_cast<Sample>((Wide{a[1]} + b[1]) >> 1);
        // Forward: difference × (cos − j·sin); inverse: × (cos + j·sin).
        const Wide c = twiddles.Cos(k * stride);
        const Wide s = inverse ? -Wide{twiddles.Sin(k * stride)} : Wide{twiddles.Sin(k * stride)};
        b[0] = Saturate<Sample>((diffRe * c + diffIm * s + kRounding) >> kShift);
        b[1] = Saturate<Sample>((diffIm * c - diffRe * s + kRounding) >> kShift);
      }
    }
  }
  if (naturalOrder) {
    Halvex::Platform::BitReverseComplex(data, length);
  }
}

}  // namespace

extern "C" void arm_cfft_q31(const arm_cfft_instance_q31* S, q31_t* p1, uint8_t ifftFlag, uint8_t bitReverseFlag) {
  FixedPointTransform(S->fftLen, p1, ifftFlag != 0, bitReverseFlag != 0);
}

extern "C" void arm_cfft_q15(const arm_cfft_instance_q15* S, q15_t* p1, uint8_t ifftFlag, uint8_t bitReverseFlag) {
  FixedPointTransform(S->fftLen, p1, ifftFlag != 0, bitReverseFlag != 0);
}
