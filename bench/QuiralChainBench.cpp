// The Quiral chain through the C interface on the synthetic recording:
// fileSource, two decimators, the shuffler, detector and state machine per
// frame. Prints the frame rate as a multiple of real time at the recording's
// 20 frames per second (aim: 200x or more) and the allocations per frame
// after warm-up, from the difference of a long and a short run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/testing/AllocationCounter.h"
#include "Nodes/Quiral/QuiralDetector.h"
#include "Nodes/Quiral/testing/QuiralChainScene.h"
#include "corvane/corvane.h"

namespace {

using namespace Halvex::Corvane;

std::string Recording(int frames) {
  const auto path = (std::filesystem::temp_directory_path() /
                     ("corvane-quiral-bench-" + std::to_string(frames) + ".sf"))
                        .string();
  QuiralChain::WriteRecording(path, QuiralChain::Ids::kRadarJ5, frames);
  return path;
}

// One run over the recording; the allocations it made.
uint64_t RunChain(const std::string& path) {
  QuiralDetector::ResetSharedGeometry();
  corvane_context* handle = corvane_create();
  const auto flow = QuiralChain::LinearFlow();
  const auto parameters = QuiralChain::RecordingParameters(path).Finish();
  const uint64_t before = Testing::AllocationCount();
  corvane_parse_flow_linear(handle, flow.data(), flow.size());
  corvane_set_parameters(handle, parameters.data(), parameters.size());
  corvane_run(handle, nullptr, nullptr);
  const uint64_t made = Testing::AllocationCount() - before;
  corvane_delete(handle);
  return made;
}

constexpr int kLongRun = 20 * QuiralChain::kFrames;

void QuiralChain_Run(benchmark::State& state) {
  const std::string path = Recording(kLongRun);
  for (auto _ : state) {
    RunChain(path);
  }
  state.SetItemsProcessed(state.iterations() * kLongRun);
  std::filesystem::remove(path);
}
BENCHMARK(QuiralChain_Run)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReportFigures() {
  const std::string shortPath = Recording(QuiralChain::kFrames);
  const std::string longPath = Recording(kLongRun);
  RunChain(shortPath);
  const uint64_t shortRun = RunChain(shortPath);
  const auto start = std::chrono::steady_clock::now();
  const uint64_t longRun = RunChain(longPath);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double framesPerSecond = kLongRun / seconds;
  std::printf("Quiral chain: %.0f frames/s = %.0fx real time at %.0f frames/s; %.3f allocations per frame\n",
              framesPerSecond, framesPerSecond / QuiralChain::kFps, QuiralChain::kFps,
              static_cast<double>(longRun - shortRun) / (kLongRun - QuiralChain::kFrames));
  std::filesystem::remove(shortPath);
  std::filesystem::remove(longPath);
}

}  // namespace

int main(int argc, char** argv) {
  ReportFigures();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
