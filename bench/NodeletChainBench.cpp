// The nodelet presence chain in plain C (range decimation -> static removal
// -> IIR smoothing -> detector -> occupancy presence logic) over 24-bin
// frames, without the engine: the floor that the flow's wrapper nodes are
// compared against. Prints the time per frame and per decimated sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Nodes/Nodelet/algorithms/presence_chain.h"

namespace {

constexpr int kInputBins = 96;
constexpr int kDecimation = 4;
constexpr int kSamplesPerFrame = kInputBins / kDecimation;
constexpr int kFrames = 64;

// Static clutter and a reflector walking through the middle bins, its phase
// turning from frame to frame, so the detector and presence logic take their
// busy paths as well.
std::vector<std::vector<int16_t>> SceneFrames() {
  std::vector<std::vector<int16_t>> frames;
  for (int frame = 0; frame < kFrames; ++frame) {
    std::vector<int16_t> radar(2 * kInputBins);
    const double centre = 20.0 + frame * 0.3;
    for (int bin = 0; bin < kInputBins; ++bin) {
      double i = 1500.0 * std::cos(0.37 * bin);
      double q = 1500.0 * std::sin(0.37 * bin);
      if (std::abs(bin - centre) <= 2.0) {
        i += 400.0 * std::cos(0.6 * frame);
        q += 400.0 * std::sin(0.6 * frame);
      }
      radar[bin] = static_cast<int16_t>(std::lround(i));
      radar[kInputBins + bin] = static_cast<int16_t>(std::lround(q));
    }
    frames.push_back(std::move(radar));
  }
  return frames;
}

void Configure(rw_config_t& config) {
  config = rw_config_t{};
  rw_config_attach(&config);
  config.RangeBins = kInputBins;
  config.DecimFactor = kDecimation;
  config.StaticRemovalInitFrames = 3;
  config.StaticRemovalWeightFactor = 8;
  config.IIRInitFilter = 2;
  config.IIRWeightA = 4;
  config.IIRWeightB = 2;
  config.detector.FirstRangeBin = 1;
  config.detector.LastRangeBin = 22;
  for (auto& threshold : config.detector.detector_thresholds) {
    threshold = 20000;
  }
  config.AppLogicOccupancyM[0] = 3;
  config.AppLogicOccupancyN[0] = 6;
  config.AppLogicOccupancyM[1] = 12;
  config.AppLogicOccupancyN[1] = 12;
}

void BM_NodeletChainC(benchmark::State& state) {
  const auto frames = SceneFrames();
  rw_config_t config;
  Configure(config);
  presence_chain_t chain;
  presence_chain_init(&chain, &config);
  size_t frame = 0;
  int present = 0;
  for (auto _ : state) {
    present += presence_chain_process_frame(&chain, &config, frames[frame].data());
    frame = (frame + 1) % frames.size();
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(present);
  state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kSamplesPerFrame),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_NodeletChainC);

}  // namespace

BENCHMARK_MAIN();
