// The kernels' results, bit for bit, as recorded: every compiler,
// optimisation level and instruction set the project builds for must give
// the same bits (a fused multiply-add or a reordered sum changes the last
// bits of a bin).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "CmsisDsp.h"
#include "FloatFftKernel.h"

namespace {

namespace Platform = Halvex::Platform;

// FNV-1a over the bytes of every result in turn.
class Digest {
 public:
  template <typename T>
  void Add(const std::vector<T>& values) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (size_t i = 0; i < values.size() * sizeof(T); ++i) {
      hash_ = (hash_ ^ bytes[i]) * 0x100000001b3u;
    }
  }
  uint64_t Value() const { return hash_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325u;
};

// Integer noise, the same on every machine: spans the sample type's range.
template <typename T>
std::vector<T> Samples(size_t count, uint32_t seed, double scale) {
  std::vector<T> samples(count);
  for (auto& sample : samples) {
    seed = seed * 1664525u + 1013904223u;
    sample = static_cast<T>(static_cast<double>(static_cast<int32_t>(seed)) * scale);
  }
  return samples;
}

struct Kernels {
  const char* name;
  void (*floatTransform)(const Platform::FloatFftPlan&, float32_t*, bool, bool, Platform::FloatFftScratch&);
  void (*q31Transform)(const Platform::FftPlan<double>&, q31_t*, bool, bool, Platform::Q31FftScratch&);
  void (*q15Transform)(const Platform::FloatFftPlan&, q15_t*, bool, bool, Platform::Q15FftScratch&);
};

// Each length and direction, in natural and bit-reversed order.
TEST(RecordedBits, TransformKernelsGiveTheRecordedBits) {
  const Kernels builds[] = {
      {"generic", Platform::Generic::FloatTransform, Platform::Generic::Q31Transform,
       Platform::Generic::Q15Transform},
      {"AVX2", Platform::Avx2::FloatTransform, Platform::Avx2::Q31Transform, Platform::Avx2::Q15Transform},
  };
  static Platform::FloatFftScratch floatScratch;
  static Platform::Q31FftScratch q31Scratch;
  static Platform::Q15FftScratch q15Scratch;
  for (const auto& build : builds) {
    if (build.floatTransform == Platform::Avx2::FloatTransform && !Platform::Avx2Runs()) {
      continue;
    }
    Digest floats;
    Digest fixed;
    for (const bool inverse : {false, true}) {
      for (const bool natural : {false, true}) {
        for (uint32_t n = 16; n <= Platform::kFloatFftMaxLength; n *= 2) {
          auto data = Samples<float32_t>(2 * n, n, 0x1p-31);
          build.floatTransform(*Platform::FindFloatFftPlan(n), data.data(), inverse, natural, floatScratch);
          floats.Add(data);
        }
        for (uint32_t n = 16; n <= Platform::kFixedFftMaxLength; n *= 2) {
          auto wide = Samples<q31_t>(2 * n, n, 1.0);
          build.q31Transform(*Platform::FindDoubleFftPlan(n), wide.data(), inverse, natural, q31Scratch);
          fixed.Add(wide);
          auto narrow = Samples<q15_t>(2 * n, n, 0x1p-16);
          build.q15Transform(*Platform::FindFloatFftPlan(n), narrow.data(), inverse, natural, q15Scratch);
          fixed.Add(narrow);
        }
      }
    }
    EXPECT_EQ(floats.Value(), 13320661589199047057u) << build.name << " float";
    EXPECT_EQ(fixed.Value(), 1399382481557685813u) << build.name << " fixed";
  }
}

TEST(RecordedBits, VectorKernelsGiveTheRecordedBits) {
  // An odd length: the vector loops and the scalar tail both count.
  constexpr uint32_t kLength = 1027;
  const auto a = Samples<float32_t>(2 * kLength, 1, 0x1p-31);
  const auto b = Samples<float32_t>(2 * kLength, 2, 0x1p-31);
  Digest digest;
  std::vector<float32_t> out(2 * kLength);
  arm_cmplx_mag_squared_f32(a.data(), out.data(), kLength);
  digest.Add(out);
  arm_mult_f32(a.data(), b.data(), out.data(), 2 * kLength);
  digest.Add(out);
  auto q = Samples<q31_t>(2 * kLength, 3, 1.0);
  std::vector<q31_t> qOut(kLength);
  arm_cmplx_mag_squared_q31(q.data(), qOut.data(), kLength);
  digest.Add(qOut);
  EXPECT_EQ(digest.Value(), 4678947566651683759u);
}

}  // namespace
