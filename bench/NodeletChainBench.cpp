// The nodelet presence chain (range decimation -> static removal -> IIR
// smoothing -> detector -> occupancy presence logic) over 24-bin frames of
// the same room: once as the plain C loop, once as wrapper nodes in a flow
// run through the C interface one cycle per frame. Prints the time per
// decimated sample of both, their ratio (the engine's overhead; aim: under
// 3x) and the wrapper chain's allocations per sample (aim: none).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Core/SignalFrameHelper.h"
#include "Core/testing/AllocationCounter.h"
#include "Nodes/Nodelet/NodeletIds.h"
#include "Nodes/Nodelet/algorithms/presence_chain.h"
#include "Nodes/Nodelet/testing/RoomScene.h"
#include "corvane/corvane.h"

namespace {

using Halvex::Corvane::Testing::AllocationCount;

// Times the same 64 room frames through two forms of one chain: C functions called directly, and a
// flow behind the C interface that pulls its frames from a callback. Both benchmarks leave set-up
// out of the timed loop and report through SetSampleCounters under the same counter names.
// RatioReporter gathers those counters while the benchmarks run, and main prints the ratio once
// they are done. The number of frames is also the length of the wrapper chain's warm-up.
constexpr int kFrames = 64;

std::vector<std::vector<int16_t>> RoomFrames() {
  NodeletScene::Room room(0, kFrames);  // someone walks all the time
  std::vector<std::vector<int16_t>> frames;
  for (int frame = 0; frame < kFrames; ++frame) {
    frames.push_back(room.Frame(frame));
  }
  return frames;
}

void SetSampleCounters(benchmark::State& state, uint64_t allocated) {
  const double samples = static_cast<double>(state.iterations()) * NodeletScene::kDecimatedBins;
  // A rate inverted is seconds per sample: 8000 samples in 0.004 s give 5e-7 s, that is 500 ns.
  state.counters["per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_sample"] = static_cast<double>(allocated) / samples;
}

void BM_NodeletChainC(benchmark::State& state) {
  const auto frames = RoomFrames();
  rw_config_t config;
  NodeletScene::ConfigureChain(config);
  presence_chain_t chain;
  presence_chain_init(&chain, &config);
  size_t frame = 0;
  int present = 0;
  const uint64_t before = AllocationCount();
  for (auto _ : state) {
    present += presence_chain_process_frame(&chain, &config, frames[frame].data());
    frame = (frame + 1) % frames.size();
    // Makes the compiler treat memory as read here, so the chain's writes cannot be dropped; the
    // sum in present keeps the results in use.
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(present);
  SetSampleCounters(state, AllocationCount() - before);
}

struct FrameSource {
  std::vector<std::vector<uint8_t>> frames;
  size_t next = 0;
};

// Hands out pointers into the source's own buffers and copies nothing, so the frames must stay
// unchanged while the flow runs. The uint32_t argument is ignored, and after the last frame the
// first one comes again, with its old counter.
int NextFrame(void* user, uint32_t, const uint8_t** data, size_t* size) {
  auto& source = *static_cast<FrameSource*>(user);
  const auto& frame = source.frames[source.next];
  source.next = (source.next + 1) % source.frames.size();
  *data = frame.data();
  *size = frame.size();
  return CORVANE_CONTINUE;
}

std::vector<uint8_t> RadarFrameBytes(const std::vector<int16_t>& radar, uint32_t counter) {
  using namespace Halvex::Corvane;
  flatbuffers::FlatBufferBuilder fbb;
  // The size prefix is a four-byte length before the frame, and the copy returned below includes
  // it. Frames are serialised before the timed loop, so this work is not measured.
  fbb.FinishSizePrefixed(BuildSignalFrame(fbb, {2, NodeletScene::kInputBins}, counter, counter,
                                          Nodelet::kSignalRadarJ5, Nodelet::kArrayBbiqInt16, radar));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

void BM_NodeletChainWrappers(benchmark::State& state) {
  FrameSource source;
  uint32_t counter = 0;
  for (const auto& radar : RoomFrames()) {
    source.frames.push_back(RadarFrameBytes(radar, counter++));
  }
  const auto flowPath = std::filesystem::temp_directory_path() / "nodelet_chain_bench.xml";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the flow is loaded from it.
  std::ofstream(flowPath) << NodeletScene::kRoomFlow;
  corvane_context* handle = corvane_create();
  const auto parameters = NodeletScene::ChainParameters();
  const corvane_host_services services{nullptr, &NextFrame};
  // The calls run in this order and stop at the first that fails; the run is then skipped without
  // counters, and the handle is still deleted.
  if (corvane_load_flow(handle, flowPath.c_str(), nullptr, 0, nullptr) != CORVANE_OK ||
      corvane_set_parameters(handle, parameters.data(), parameters.size()) != CORVANE_OK ||
      corvane_set_host_services(handle, &services, &source) != CORVANE_OK ||
      corvane_initialize_flow(handle) != CORVANE_OK) {
    state.SkipWithError("the flow did not load");
    corvane_delete(handle);
    return;
  }
  for (int warm = 0; warm < kFrames; ++warm) {  // slots and records reach their size
    corvane_run_flow_once(handle);
  }
  const uint64_t before = AllocationCount();
  for (auto _ : state) {
    corvane_run_flow_once(handle);
  }
  SetSampleCounters(state, AllocationCount() - before);
  corvane_cleanup_flow(handle);
  corvane_delete(handle);
}

BENCHMARK(BM_NodeletChainC);
BENCHMARK(BM_NodeletChainWrappers);

// Console output as usual, then the wrapper chain against the C chain.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // A run skipped before its counters were set is passed over. at() below throws if the second
      // counter is absent, so the two must be set together.
      const auto perSample = run.counters.find("per_sample");
      if (perSample != run.counters.end()) {
        perSample_[run.benchmark_name()] = perSample->second.value;
        allocations_[run.benchmark_name()] = run.counters.at("allocs_per_sample").value;
      }
    }
  }

  void PrintRatio() const {
    const auto c = perSample_.find("BM_NodeletChainC");
    const auto wrappers = perSample_.find("BM_NodeletChainWrappers");
    // With a filter or a failed flow one side is absent and there is no ratio. Otherwise 4e-8 s
    // and 1e-7 s print as 40.0 ns, 100.0 ns and 2.5x.
    if (c == perSample_.end() || wrappers == perSample_.end()) {
      return;
    }
    std::printf("\nPer decimated sample: C chain %.1f ns, wrapper chain %.1f ns, ratio %.1fx (aim: under 3x)\n",
                c->second * 1e9, wrappers->second * 1e9, wrappers->second / c->second);
    std::printf("Allocations per sample in the wrapper chain: %.3f (aim: 0)\n",
                allocations_.at("BM_NodeletChainWrappers"));
  }

 private:
  std::map<std::string, double> perSample_;
  std::map<std::string, double> allocations_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
