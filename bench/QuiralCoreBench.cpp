// The Quiral core's host road per frame, on the float and the q31
// range-Doppler path, with all 18 bins in the detection zone and the
// slow-time ring full: 18 transforms per frame. Prints each path as a
// multiple of real time at 20 frames per second (aim: 1000x or more) and the
// allocations per frame (aim: none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Nodes/QuiralCore/quiral_core.h"

extern "C" {
// Times the core's per-frame processing and counts its heap allocations, once for each
// range-Doppler path. The program defines malloc, calloc and realloc itself; they add to one
// counter and pass the request on to the glibc functions declared here. Core sets up state and
// parameters, builds a fixed scene and runs it through once, and Run then feeds one frame per
// call. BM_ProcessHost first counts allocations and then times, and RealTimeReporter collects both
// figures for main to print at the end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
}

namespace {

// Atomic because any thread may allocate, and initialised at compile time, so it is ready for
// allocations made before main.
std::atomic<long long> allocations{0};

constexpr double kFramePeriod = 1.0 / 20.0;
constexpr int kFrames = 64;

struct Core {
  explicit Core(bool fixed) : state(new quiral_v2_state{}), params(new quiral_parameters_t{}) {
    params->rangedoppler_fixedpoint = fixed ? 1 : 0;
    params->float_correction[0] = params->float_correction[1] = 1;
    params->pn_ref_bin = 1;
    params->nskipbins_to_detzone = 0;
    params->nbins_in_detzone = QUIRAL_NUM_BINS;
    std::memset(params->dc_estim_coeff_factor, 3, sizeof params->dc_estim_coeff_factor);
    for (int row = 0; row < QUIRAL_NUM_THRESHOLD_ROWS; ++row) {
      for (int bin = 0; bin < QUIRAL_NUM_BINS; ++bin) {
        params->threshold[row][QUIRAL_CLASS_MINOR][bin] = 3000;
        params->threshold[row][QUIRAL_CLASS_MAJOR][bin] = 6000;
      }
    }
    // The state holds a plain pointer to the parameters, so params must live as long as the state
    // is used.
    state->parameters = params.get();
    state->detector_type[0] = state->detector_type[1] = 2;
    quiral_init(state.get());
    // Set after quiral_init, so these values stand whatever it writes there.
    state->rangedoppler.power_multiplier = 1;
    state->rangedoppler.window1_start = 1;
    state->rangedoppler.window1_end = 8;
    state->rangedoppler.window2_start = 9;
    state->rangedoppler.window2_end = 32;

    // A reference bin, a walking target and noise.
    std::mt19937 random(20);
    std::normal_distribution<double> noise(0.0, 3.0);
    for (int frame = 0; frame < kFrames; ++frame) {
      std::vector<quiral_sample_t> samples(QUIRAL_NUM_BINS);
      for (int bin = 0; bin < QUIRAL_NUM_BINS; ++bin) {
        double i = noise(random), q = noise(random);
        // Bin 1 is the reference bin set above. The target moves up a bin every 16 frames, from
        // bin 5 to bin 8 in frame 48, and turns 0.7 rad per frame, about 2.2 Hz at 20 frames per
        // second.
        if (bin == 1) {
          i += 1000.0;
        } else if (bin == 5 + frame / 16) {
          i += 150.0 * std::cos(frame * 0.7);
          q += 150.0 * std::sin(frame * 0.7);
        }
        samples[bin] = {static_cast<int16_t>(std::lround(i)), static_cast<int16_t>(std::lround(q))};
      }
      frames.push_back(samples);
    }
    for (int frame = 0; frame < kFrames; ++frame) {  // fills the ring
      Run();
    }
  }

  void Run() {
    // Both are set again for each frame, so every call starts from the same slot and presence
    // state, whatever the last one left.
    state->active_slot = 1;
    state->presence_state = 3;
    std::memcpy(state->input, frames[next].data(), sizeof state->input);
    next = (next + 1) % frames.size();
    quiral_prepare_process(state.get());
    quiral_process_host(state.get());
  }

  std::unique_ptr<quiral_v2_state> state;
  std::unique_ptr<quiral_parameters_t> params;
  std::vector<std::vector<quiral_sample_t>> frames;
  size_t next = 0;
};

void BM_ProcessHost(benchmark::State& state, bool fixed) {
  Core core(fixed);
  // Allocations over a pass of its own, so that the harness's are not counted.
  const long long before = allocations;
  // The set-up and the frames that fill the ring are already done here, so these 1000 frames show
  // the steady state: 500 allocations would be 0.5 per frame.
  for (int frame = 0; frame < 1000; ++frame) {
    core.Run();
  }
  const long long allocated = allocations - before;
  for (auto _ : state) {
    core.Run();
    benchmark::DoNotOptimize(core.state->result);
  }
  // Seconds per frame, as an inverted rate: 20000 frames in 1 s give 5e-5 s, which Print shows as
  // 50.0 us and 0.05 / 5e-5 = 1000x.
  state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_frame"] = static_cast<double>(allocated) / 1000.0;
}

BENCHMARK_CAPTURE(BM_ProcessHost, Float, false);
BENCHMARK_CAPTURE(BM_ProcessHost, Q31, true);

class RealTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto perFrame = run.counters.find("per_frame");
      if (perFrame != run.counters.end()) {
        results_[run.benchmark_name()] = {perFrame->second.value, run.counters.at("allocs_per_frame").value};
      }
    }
  }

  void Print() const {
    for (const auto& [name, result] : results_) {
      std::printf("%s: %.1f us per frame, %.0fx real time at 20 frames/s (aim: 1000x), %.3f allocations per frame\n",
                  name.c_str(), result.first * 1e6, kFramePeriod / result.first, result.second);
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> results_;
};

}  // namespace

// Counts every heap allocation of the process, C code included, through
// glibc's own entry points.
extern "C" void* malloc(size_t size) {
  // Nothing in these three functions may allocate, or the call would recurse. free needs no
  // counterpart, since the memory still comes from glibc's allocator.
  ++allocations;
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* memory, size_t size) {
  ++allocations;
  return __libc_realloc(memory, size);
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RealTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Print();
  benchmark::Shutdown();
  return 0;
}
