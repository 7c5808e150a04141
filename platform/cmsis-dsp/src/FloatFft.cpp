// Float complex transforms: tables made once per process (also the double
// ones of the Q31 transform), a split scratch per thread, and the passes
// built for the best instruction set this processor has (see
// kernel/FloatFftKernel.cpp).
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "CmsisDsp.h"
#include "FloatFftKernel.h"

extern "C" {
// Just the length is set here; arm_cfft_f32 reads it back as fftLen and uses it to find the
// tables.
const arm_cfft_instance_f32 arm_cfft_sR_f32_len16 = {16};
const arm_cfft_instance_f32 arm_cfft_sR_f32_len32 = {32};
const arm_cfft_instance_f32 arm_cfft_sR_f32_len64 = {64};
const arm_cfft_instance_f32 arm_cfft_sR_f32_len128 = {128};
const arm_cfft_instance_f32 arm_cfft_sR_f32_len256 = {256};
const arm_cfft_instance_f32 arm_cfft_sR_f32_len512 = {512};
const arm_cfft_instance_f32 arm_cfft_sR_f32_len1024 = {1024};
const arm_cfft_instance_f32 arm_cfft_sR_f32_len2048 = {2048};
const arm_cfft_instance_f32 arm_cfft_sR_f32_len4096 = {4096};
}

namespace {

using Halvex::Platform::FftPlan;
using Halvex::Platform::FloatFftPlan;
using Halvex::Platform::FloatFftScratch;

constexpr uint32_t kMinLength = 16;

// The tables of every power-of-two length from kMinLength to MaxLength.
template <typename Real, uint32_t MaxLength>
class Plans {
 public:
  // Kept for the life of the process, so that transforms run from other
  // static destructors still find their plans.
  static const Plans& Instance() {
    static const Plans* const plans = new Plans;
    return *plans;
  }

  // Null for a length without a constant instance.
  const FftPlan<Real>* Find(uint32_t length) const {
    // The candidate size doubles as the slot advances, so 64 is found at slot 2. A length such as
    // 48, 8 or 0 never matches and ends in null once the slots run out, before the shift can
    // overflow.
    size_t slot = 0;
    for (uint32_t size = kMinLength; size != length; size <<= 1) {
      if (++slot == kLengthCount) {
        return nullptr;
      }
    }
    return &plans_[slot];
  }

  // A copy's plans_ would still point into the vectors of the object it was copied from.
  Plans(const Plans&) = delete;
  Plans& operator=(const Plans&) = delete;

 private:
  static constexpr size_t LengthCount() {
    size_t count = 0;
    for (uint32_t length = kMinLength; length <= MaxLength; length <<= 1) {
      ++count;
    }
    return count;
  }
  static constexpr size_t kLengthCount = LengthCount();

  Plans() {
    const double pi = std::acos(-1.0);
    for (size_t slot = 0; slot < kLengthCount; ++slot) {
      const uint32_t length = kMinLength << slot;
      std::vector<Real>& twiddles = twiddles_[slot];
      // The kernel steps through this array by 6 * (n / 4) values per pass, so the loop order here
      // is its layout. Length 64 gets 96 values for n = 64 and 24 for n = 16; length 32 gets 48
      // and then 12 for n = 8.
      for (uint32_t n = length; n > 4; n >>= 2) {
        for (uint32_t power = 1; power <= 3; ++power) {
          for (const bool imaginary : {false, true}) {
            for (uint32_t p = 0; p < n / 4; ++p) {
              // The product is evaluated in double from the left, so power * p is never an integer
              // product, and each table value is rounded to Real just once.
              const double angle = -2.0 * pi * power * p / n;
              twiddles.push_back(static_cast<Real>(imaginary ? std::sin(angle) : std::cos(angle)));
            }
          }
        }
      }
      uint32_t bits = 0;
      while ((1u << bits) < length) {
        ++bits;
      }
      std::vector<uint16_t>& bitReversed = bitReversed_[slot];
      for (uint32_t index = 0; index < length; ++index) {
        // Mirrors the low `bits` bits: with length 16, index 3 (0011) becomes 12 (1100).
        uint32_t reversed = 0;
        for (uint32_t bit = 0; bit < bits; ++bit) {
          reversed |= ((index >> bit) & 1u) << (bits - 1 - bit);
        }
        bitReversed.push_back(static_cast<uint16_t>(reversed));
      }
      // The pointers are taken after both vectors have stopped growing, since a later push_back
      // could move their storage.
      plans_[slot] = FftPlan<Real>{length, twiddles.data(), bitReversed.data()};
    }
  }

  std::array<std::vector<Real>, kLengthCount> twiddles_;
  std::array<std::vector<uint16_t>, kLengthCount> bitReversed_;
  std::array<FftPlan<Real>, kLengthCount> plans_{};
};

using TransformFunction = void (*)(const FloatFftPlan&, float32_t*, bool, bool, FloatFftScratch&);

TransformFunction BestTransform() {
  return Halvex::Platform::Avx2Runs() ? Halvex::Platform::Avx2::FloatTransform
                                      : Halvex::Platform::Generic::FloatTransform;
}

}  // namespace

const FloatFftPlan* Halvex::Platform::FindFloatFftPlan(uint32_t length) {
  return Plans<float32_t, kFloatFftMaxLength>::Instance().Find(length);
}

const FftPlan<double>* Halvex::Platform::FindDoubleFftPlan(uint32_t length) {
  return Plans<double, kFixedFftMaxLength>::Instance().Find(length);
}

extern "C" void arm_cfft_f32(const arm_cfft_instance_f32* S, float32_t* p1, uint8_t ifftFlag, uint8_t bitReverseFlag) {
  // Chosen on the first call and kept; the initialisation of a function's static is thread-safe.
  static const TransformFunction transform = BestTransform();
  // The passes overwrite these 64 KiB of buffers, so threads transforming at the same time must
  // not share them.
  thread_local FloatFftScratch scratch;
  const FloatFftPlan* plan = Halvex::Platform::FindFloatFftPlan(S->fftLen);
  // An unsupported length leaves the caller's samples untouched and reports nothing.
  if (plan == nullptr) {
    return;
  }
  transform(*plan, p1, ifftFlag != 0, bitReverseFlag != 0, scratch);
}
