// Float complex transforms through KissFFT, with one plan per length and
// direction made on first use and a per-thread scratch buffer, because
// KissFFT works out of place and would allocate for an in-place call.
#include <kiss_fft.h>

#include <algorithm>
#include <array>
#include <vector>

#include "BitReversal.h"
#include "CmsisDsp.h"

extern "C" {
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

constexpr uint32_t kMinLength = 16;
constexpr uint32_t kMaxLength = 4096;
constexpr size_t kLengthCount = 9;  // 16 .. 4096

static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float32_t), "KissFFT must be built for interleaved floats");

class KissPlans {
 public:
  // Kept for the life of the process, so that transforms run from other
  // static destructors still find their plans.
  static const KissPlans& Instance() {
    static const KissPlans* const plans = new KissPlans;
    return *plans;
  }

  // Null for a length without a constant instance.
  kiss_fft_cfg Plan(uint32_t length, bool inverse) const {
    size_t slot = 0;
    for (uint32_t size = kMinLength; size != length; size <<= 1) {
      if (++slot == kLengthCount) {
        return nullptr;
      }
    }
    return inverse ? inverse_[slot] : forward_[slot];
  }

  KissPlans(const KissPlans&) = delete;
  KissPlans& operator=(const KissPlans&) = delete;

 private:
  KissPlans() {
    for (size_t slot = 0; slot < kLengthCount; ++slot) {
      const int length = static_cast<int>(kMinLength << slot);
      forward_[slot] = kiss_fft_alloc(length, 0, nullptr, nullptr);
      inverse_[slot] = kiss_fft_alloc(length, 1, nullptr, nullptr);
    }
  }

  std::array<kiss_fft_cfg, kLengthCount> forward_{};
  std::array<kiss_fft_cfg, kLengthCount> inverse_{};
};

// Sized once per thread to the longest transform.
kiss_fft_cpx* ThreadScratch() {
  thread_local std::vector<kiss_fft_cpx> scratch(kMaxLength);
  return scratch.data();
}

}  // namespace

extern "C" void arm_cfft_f32(const arm_cfft_instance_f32* S, float32_t* p1, uint8_t ifftFlag, uint8_t bitReverseFlag) {
  const uint32_t length = S->fftLen;
  const kiss_fft_cfg plan = KissPlans::Instance().Plan(length, ifftFlag != 0);
  if (plan == nullptr) {
    return;
  }
  kiss_fft_cpx* scratch = ThreadScratch();
  auto* data = reinterpret_cast<kiss_fft_cpx*>(p1);
  std::copy(data, data + length, scratch);
  kiss_fft(plan, scratch, data);
  if (ifftFlag != 0) {
    const float32_t scale = 1.0f / static_cast<float32_t>(length);
    std::transform(p1, p1 + 2 * length, p1, [scale](float32_t value) { return value * scale; });
  }
  if (bitReverseFlag == 0) {
    Halvex::Platform::BitReverseComplex(p1, length);
  }
}
