// Complex transform speed per length: our float transform against FFTW's
// single-precision transform measured in the same run (FFTW is linked into
// this program only, never into the library), and the fixed-point transforms.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "CmsisDsp.h"

namespace {

template <typename Sample>
std::vector<Sample> Noise(size_t values, double scale) {
  std::mt19937 random(1);
  std::uniform_real_distribution<double> value(-scale, scale);
  std::vector<Sample> data(values);
  for (auto& v : data) {
    v = static_cast<Sample>(value(random));
  }
  return data;
}

const arm_cfft_instance_f32* FloatInstance(int64_t n) {
  const arm_cfft_instance_f32* const instances[] = {
      &arm_cfft_sR_f32_len16,   &arm_cfft_sR_f32_len32,   &arm_cfft_sR_f32_len64,
      &arm_cfft_sR_f32_len128,  &arm_cfft_sR_f32_len256,  &arm_cfft_sR_f32_len512,
      &arm_cfft_sR_f32_len1024, &arm_cfft_sR_f32_len2048, &arm_cfft_sR_f32_len4096};
  return instances[static_cast<int>(std::log2(n)) - 4];
}

// Arguments: length, inverse (0/1), natural order (bitReverseFlag, 0/1).
void FloatCfft(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto inverse = static_cast<uint8_t>(state.range(1));
  const auto natural = static_cast<uint8_t>(state.range(2));
  auto data = Noise<float32_t>(2 * n, 1.0);
  const arm_cfft_instance_f32* instance = FloatInstance(n);
  for (auto _ : state) {
    arm_cfft_f32(instance, data.data(), inverse, natural);
    benchmark::DoNotOptimize(data.data());
  }
}

// In place, planned with FFTW_MEASURE, on FFTW's own aligned memory: its
// best ordinary use. Arguments as FloatCfft's; FFTW always writes natural order.
void FftwFloat(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto* data = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
  const int direction = state.range(1) != 0 ? FFTW_BACKWARD : FFTW_FORWARD;
  const fftwf_plan plan = fftwf_plan_dft_1d(n, data, data, direction, FFTW_MEASURE);
  const auto noise = Noise<float>(2 * n, 1.0);
  for (int i = 0; i < n; ++i) {
    data[i][0] = noise[2 * i];
    data[i][1] = noise[2 * i + 1];
  }
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(data);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(data);
}

void Q31Cfft(benchmark::State& state) {
  const int64_t n = state.range(0);
  const arm_cfft_instance_q31* instances[] = {&arm_cfft_sR_q31_len16, &arm_cfft_sR_q31_len32, &arm_cfft_sR_q31_len64,
                                              &arm_cfft_sR_q31_len128};
  const arm_cfft_instance_q31* instance = instances[n == 16 ? 0 : n == 32 ? 1 : n == 64 ? 2 : 3];
  auto data = Noise<q31_t>(2 * n, 1e9);
  for (auto _ : state) {
    arm_cfft_q31(instance, data.data(), 0, 1);
    benchmark::DoNotOptimize(data.data());
  }
}

void Q15Cfft(benchmark::State& state) {
  const int64_t n = state.range(0);
  const arm_cfft_instance_q15* instances[] = {&arm_cfft_sR_q15_len16, &arm_cfft_sR_q15_len32, &arm_cfft_sR_q15_len64,
                                              &arm_cfft_sR_q15_len128};
  const arm_cfft_instance_q15* instance = instances[n == 16 ? 0 : n == 32 ? 1 : n == 64 ? 2 : 3];
  auto data = Noise<q15_t>(2 * n, 3e4);
  for (auto _ : state) {
    arm_cfft_q15(instance, data.data(), 0, 1);
    benchmark::DoNotOptimize(data.data());
  }
}

}  // namespace

// Each length's cases side by side, so that every ratio comes from one stretch of the run.
void AllLengths(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"n", "inverse", "natural"});
  for (int64_t n = 16; n <= 4096; n *= 2) {
    for (const int64_t inverse : {0, 1}) {
      for (const int64_t natural : {1, 0}) {
        bench->Args({n, inverse, natural});
      }
    }
  }
}

BENCHMARK(FloatCfft)->Apply(AllLengths);
BENCHMARK(FftwFloat)->Apply(AllLengths);
BENCHMARK(Q31Cfft)->RangeMultiplier(2)->Range(16, 128);
BENCHMARK(Q15Cfft)->RangeMultiplier(2)->Range(16, 128);

BENCHMARK_MAIN();
