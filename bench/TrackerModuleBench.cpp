// One tracking step (doTracking) with 16 live tracks and 30 detections per
// frame over a seeded stream: 16 people walking to and fro on the fast map
// and 14 clutter detections on both maps. Reports the step's p50 and p99 in
// microseconds and the heap allocations per step after the first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "Core/testing/AllocationCounter.h"
#include "TrackerRig.h"

namespace {

using Halvex::Corvane::Testing::ThreadAllocationCount;
using tracker_testing::TrackerRig;

constexpr uint32_t kPeople = 16;
constexpr uint32_t kClutter = 14;

void BM_DoTracking(benchmark::State& state) {
  TrackerRig rig(256, {4, 4, 8});
  std::mt19937 random(7);
  std::uniform_real_distribution<float> range(0.5f, 9.5f);
  std::uniform_real_distribution<float> speed(-1.5f, 1.5f);
  std::uniform_int_distribution<uint32_t> pdType(0, 1);
  std::vector<double> microseconds;
  microseconds.reserve(1 << 20);
  uint64_t allocations = 0;
  uint32_t frame = 0;
  uint32_t id = 0;
  for (auto _ : state) {
    const float phase = 0.02f * static_cast<float>(frame);
    for (uint32_t p = 0; p < kPeople; ++p) {
      const float offset = static_cast<float>(p);
      rig.Add(1, ++id, 0.6f + 0.55f * offset + 0.2f * std::sin(phase + offset),
              0.6f * std::cos(phase + offset) * (p % 2 == 0 ? 1.0f : -1.0f));
    }
    for (uint32_t c = 0; c < kClutter; ++c) {
      rig.Add(pdType(random), ++id, range(random), speed(random));
    }
    const uint64_t before = ThreadAllocationCount();
    const auto start = std::chrono::steady_clock::now();
    rig.Step(1.0 + 0.05 * frame);
    const auto stop = std::chrono::steady_clock::now();
    if (frame > 0) {
      allocations += ThreadAllocationCount() - before;
    }
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    microseconds.push_back(seconds * 1e6);
    ++frame;
  }
  std::sort(microseconds.begin(), microseconds.end());
  const auto percentile = [&microseconds](double q) {
    return microseconds[static_cast<std::size_t>(q * static_cast<double>(microseconds.size() - 1))];
  };
  state.counters["p50_us"] = percentile(0.5);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["tracks"] = rig.tracker.trackList.count;
  state.counters["allocs_per_step"] = frame > 1 ? static_cast<double>(allocations) / (frame - 1) : 0.0;
}
BENCHMARK(BM_DoTracking)->UseManualTime()->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
