// The tracker's per-hypothesis numerics: one trellis transition (coefficients,
// transition and noise, prediction, gate) and one measurement update. A
// frame of 16 tracks runs up to 63 transitions each; "frame_share" is that
// work as a fraction of a 50 ms frame. "allocs" counts heap allocations per call.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Core/testing/AllocationCounter.h"
#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/Tracker/KalmanModule.h"

namespace {

using Halvex::Corvane::Testing::ThreadAllocationCount;

constexpr double kTransitionsPerFrame = 16.0 * 63.0;
constexpr double kFrameSeconds = 0.05;

RDMapInfo Map() {
  RDMapInfo map;
  map.pdTypeIndex = 1;
  map.carrierFrequency = 60e9f;
  map.coherentTime = 0.1f;
  map.pulseWidth = 1e-9f;
  return map;
}

kalmanModule Kalman() {
  kalmanModule kalman;
  for (uint32_t m = 0; m < 3; ++m) {
    kalman.kVr[m] = {1.0f, 0.9f};
    kalman.kAr[m] = {1.0f, 0.5f};
    kalman.kRk[m] = {1.0f, 1.0f};
    kalman.rangeGates[m] = {3.0f, 0.5f, 4.0f};
    kalman.speedGates[m] = {3.0f, 0.5f, 10.0f};
  }
  return kalman;
}

void Report(benchmark::State& state, uint64_t allocations, double callsPerFrame) {
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations),
                                                benchmark::Counter::kAvgIterations);
  // Seconds per call x calls per frame / frame length.
  state.counters["frame_share"] =
      benchmark::Counter(kFrameSeconds / callsPerFrame, benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

void BM_Transition(benchmark::State& state) {
  RDMapInfo map = Map();
  const clusteringDetection detection(&map, 1, 2.02f, -96.0f, 10.0f, 1.0f, 0.0025f, 400.0f);
  kalmanModule kalman = Kalman();
  const mht::StateVector x(2.05f, -0.45f, 0.1f);
  const kalmanModule::Matrix3 P = mht::StateVector(0.01f, 0.04f, 0.25f).asDiagonal();
  kalmanModule::Matrix3 F, Q, PPred;
  mht::StateVector xPred;
  kalmanModule::Pair d2, gates;
  uint32_t mode = 0;
  const uint64_t before = ThreadAllocationCount();
  for (auto _ : state) {
    const auto m = mht::Modes(mode++ % 3);
    kalman.init_speed_and_acceleration_constant(m, mode & 3);
    kalman.maneuver(0.05f, m, F, Q);
    kalmanModule::StatePredict_2D(x, P, F, Q, xPred, PPred);
    benchmark::DoNotOptimize(kalman.Associate(0.05f, xPred, x, detection, m, d2, gates));
    benchmark::DoNotOptimize(PPred.data());
  }
  Report(state, ThreadAllocationCount() - before, kTransitionsPerFrame);
}
BENCHMARK(BM_Transition);

void BM_Kalman2D(benchmark::State& state) {
  RDMapInfo map = Map();
  const clusteringDetection detection(&map, 1, 2.02f, -96.0f, 10.0f, 1.0f, 0.0025f, 400.0f);
  const kalmanModule kalman = Kalman();
  const mht::StateVector xPred(2.0f, -0.5f, 0.1f);
  kalmanModule::Matrix3 PPred;
  PPred << 0.02f, 0.004f, 0.001f, 0.004f, 0.01f, 0.002f, 0.001f, 0.002f, 0.3f;
  mht::StateVector x;
  kalmanModule::Matrix3 P;
  const uint64_t before = ThreadAllocationCount();
  for (auto _ : state) {
    kalman.Kalman2D(detection, mht::WALK_FAST, xPred, PPred, x, P);
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(P.data());
  }
  // At most one update per active node and track: 16 x 9 per frame.
  Report(state, ThreadAllocationCount() - before, 16.0 * 9.0);
}
BENCHMARK(BM_Kalman2D);

}  // namespace

BENCHMARK_MAIN();
