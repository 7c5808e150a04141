// The range-Doppler road per map: frameStorageBuffer -> rangeDoppler_N ->
// mtiPostScaling_N -> noisemap, run by the flow runner with the last four in a
// looping partition, for R range bins and FFT length N, whole-map output on
// and off; BM_MainRoad adds thresholdAndCluster2D (thresholding every row
// against the noise map, clustering every map) behind the noise map, on a
// scene of noise alone (target:0) and of noise with one moving target
// (target:1, one cluster per map). BM_MainRoadReference does the same
// arithmetic in plain loops with FFTW (transform, post-scaling, noise map,
// threshold scan; no frames, no clustering): the road's cost per map over
// it is what the flow machinery adds. With a hop of one frame every input
// frame completes a map, so one iteration is one map; "x_realtime" is maps per
// second over the 20 maps per second that a 20 fps chip with that hop asks
// for (aim: 10 or more for N <= 256 on one core). "allocs_per_map" counts
// heap allocations after the first maps (aim: 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <fftw3.h>

#include "Core/FlowRunner.h"
#include "Core/FrameConfig.h"
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Core/testing/AllocationCounter.h"
#include "Nodes/DSP/ClusterListHelper.h"
#include "Nodes/File/RadarSemantics.h"
#include "Nodes/NoiseMap2D/UnitCircleHelper.h"
#include "Nodes/RangeDoppler/SlowTimeWindow.h"

namespace {

using namespace Halvex::Corvane;
namespace Serialization = Halvex::Serialization;

constexpr uint32_t kSection = Fnv1a("Chain");
const ParameterSection kSections[] = {{0, kSection}};

constexpr int kProfiles = 64;
constexpr float kFps = 20.0f;
constexpr float kThresholdDb = 13.0f;

// Baseband profiles, I values then Q values per range bin, cycled: complex
// noise of deviation 0.01 in every bin and, with a target, a unit tone at a
// third of the range that turns 0.5 rad per frame (1.6 Hz at 20 fps).
std::vector<std::vector<float>> SceneProfiles(int32_t bins, bool target) {
  std::mt19937 generator(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<std::vector<float>> profiles;
  for (int p = 0; p < kProfiles; ++p) {
    std::vector<float> profile(2 * bins);
    for (float& value : profile) {
      value = noise(generator);
    }
    if (target) {
      profile[bins / 3] += std::cos(0.5f * p);
      profile[bins + bins / 3] += std::sin(0.5f * p);
    }
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

// A J5 baseband source of the scene's profiles.
class SceneSource : public FlowNode {
 public:
  SceneSource(uint32_t nodeId, int32_t bins, bool target)
      : FlowNode(nodeId), bins_(bins), geometry_{true, bins, 0.5f, 0.1f, 1}, profiles_(SceneProfiles(bins, target)) {}

  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan, SignalFrameIndex output) override {
    const auto& profile = profiles_[counter_ % kProfiles];
    const bool announce = counter_ == 0;
    WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
      const auto stateChanges = announce ? createStateChanges(fbb, geometry_) : StateChangesOffset{};
      return BuildSignalFrame(fbb, {2, bins_}, counter_, 1000 + 50ull * counter_, SIGNAL_SEMANTIC_RADAR_J5,
                              ARRAY_SEMANTIC_BBIQ_FLOAT32, profile, stateChanges);
    });
    ++counter_;
    return ProcessResult::Continue;
  }

 private:
  int32_t bins_;
  frameConfig geometry_;
  std::vector<std::vector<float>> profiles_;
  uint32_t counter_ = 0;
};

// One section of parameters, keys sorted as the schema requires.
std::vector<uint8_t> ChainParameters(int32_t fftSize, bool map) {
  flatbuffers::FlatBufferBuilder fbb;
  std::map<uint32_t, std::map<uint32_t, flatbuffers::Offset<Serialization::VariantArray>>> sections;
  const auto floats = [&](std::vector<float> values) {
    const std::vector<uint16_t> shape{static_cast<uint16_t>(values.size())};
    return Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::Float32, &shape, nullptr, nullptr,
                                                   nullptr, &values);
  };
  const auto ints = [&](int32_t value) {
    const std::vector<int32_t> values{value};
    return Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::Int32, nullptr, nullptr, nullptr,
                                                   &values);
  };
  const auto flag = [&](bool value) {
    const std::vector<uint8_t> values{value};
    return Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::Bool, nullptr, &values);
  };
  const std::vector<uint32_t> fast{570001842};
  sections[480405427][Fnv1a("FPS")] = floats({20.0f});
  sections[480405427][4267169530] = floats({1e-9f});
  auto& own = sections[kSection];
  own[119246322] = Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::UInt32, nullptr, nullptr,
                                                           &fast);
  own[233638754] = ints(1);                           // FPSDecim
  own[3247439718] = ints(std::min(fftSize, 64));      // NumFrames
  own[2644684297] = ints(1);                          // FrameStep: a map per frame
  own[1873424132] = ints(0);                          // ExtraFrames
  own[3525455930] = ints(fftSize);                    // FFTSize
  own[Fnv1a("FFTwinType")] = ints(1);
  own[Fnv1a("EnableDCRemoval")] = flag(true);
  own[Fnv1a("OutputRangeDoppler2D")] = flag(map);
  own[Fnv1a("MTIFilterCoeffsVec")] = floats({1.0f, -1.0f});
  own[Fnv1a("MtiFilterMaxIndexSaturation")] = ints(1);
  own[0x43588486] = flag(map);                        // OutputNoiseMap2D
  own[0x34318872] = floats({-10.0f, -0.5f, 0.5f, 10.0f});
  own[0xd2be7314] = floats({0.1f});
  own[0x7410fd2c] = floats({0.01f});
  own[0x07e1c7b6] = ints(100);
  // The noise floor follows the data (from -40 dB, 10 dB a map at most) and
  // each cell stays within -10 .. +3 dB of it: the map learns the noise, and
  // a target cell stays well over its own map value.
  own[0x7e366b5d] = floats({-40.0f});                 // NoiseFloorInit
  own[0x3f90b49c] = floats({-80.0f});                 // noise floor saturation min
  own[0xb24d8ef6] = floats({80.0f});                  // noise floor saturation max
  own[0x31b30c81] = floats({-10.0f});                 // noise floor step min
  own[0x9e63f052] = floats({10.0f});                  // noise floor step max
  own[0x8ef63114] = floats({0.5f});                   // noise floor smoothing start
  own[0x0049072c] = floats({0.1f});                   // noise floor smoothing end
  own[0xb0d111b6] = ints(10);                         // noise floor smoothing ramp
  own[0x3672e75c] = floats({-10.0f});                 // map saturation min
  own[0x29ff73b6] = floats({3.0f});                   // map saturation max
  own[0xfad92c35] = floats({-10.0f});                 // map step min
  own[0x5cf8cabe] = floats({10.0f});                  // map step max
  // Detection: 13 dB over the noise map, clusters of 3 x 3 cells by method 1.
  own[4094870977] = Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::UInt32, nullptr, nullptr,
                                                            &fast);  // ThresholdSemantic
  own[267609822] = Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::UInt32, nullptr, nullptr,
                                                           &fast);  // ClusteringSemantic
  own[Fnv1a("dBVec")] = floats({kThresholdDb});
  own[Fnv1a("RangeVec")] = floats({1.0f});
  own[Fnv1a("NumPts")] = ints(1);
  own[Fnv1a("MaxNumClusters")] = ints(20);
  own[Fnv1a("VarRangeMin")] = floats({0.0f});
  own[Fnv1a("VarRangeMax")] = floats({100.0f});
  own[Fnv1a("VarDopplerMin")] = floats({0.0f});
  own[Fnv1a("VarDopplerMax")] = floats({100.0f});
  own[Fnv1a("EnableThresholding")] = flag(true);
  own[Fnv1a("EnableClustering")] = flag(true);
  own[Fnv1a("DopplerMinMax")] = floats({-10.0f, -0.5f, 0.5f, 10.0f});
  own[Fnv1a("MaxNumDetsPerRangeBin")] = ints(16);
  own[Fnv1a("MaxNumDetections")] = ints(500);
  own[Fnv1a("EPSRange")] = floats({0.1f});
  own[Fnv1a("EPSDoppler")] = floats({20.0f / static_cast<float>(fftSize)});
  own[Fnv1a("Pfa_max")] = floats({1e-6f});
  own[Fnv1a("PFA_method")] = ints(1);
  own[Fnv1a("MaxRegion_RangeDiff")] = floats({1.0f});
  own[Fnv1a("MaxRegion_DopplerDiff")] = floats({5.0f});
  std::vector<flatbuffers::Offset<Serialization::ParameterSection>> built;
  for (const auto& [sectionKey, parameters] : sections) {
    std::vector<flatbuffers::Offset<Serialization::Parameter>> entries;
    for (const auto& [key, value] : parameters) {
      entries.push_back(Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, key, value));
    }
    built.push_back(Serialization::CreateParameterSectionDirect(fbb, sectionKey, &entries));
  }
  fbb.FinishSizePrefixed(Serialization::CreateParameterSetDirect(fbb, &built));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

struct Chain {
  Chain(int32_t bins, int32_t fftSize, bool map, bool detect = false, bool target = true)
      : frames(7), parameters(ChainParameters(fftSize, map)) {
    const auto create = [](const std::string& name, uint32_t id) {
      return (*NodeRegistryNative::Instance().Find(Fnv1a(name)))(id);
    };
    nodes.push_back(std::make_shared<SceneSource>(1, bins, target));
    nodes.push_back(create("frameStorageBuffer", 2));
    nodes.push_back(create("rangeDoppler_" + std::to_string(fftSize), 3));
    nodes.push_back(create("mtiPostScaling_" + std::to_string(fftSize), 4));
    nodes.push_back(create("noisemap", 5));
    if (detect) {
      nodes.push_back(create("thresholdAndCluster2D", 6));
    }
    for (uint32_t i = 0; i < 5; ++i) {
      slots[i] = i;
      nodes[i]->inputs = gsl::span<const uint32_t>(&slots[i], 1);
      nodes[i]->output = i + 1;
      nodes[i]->sections = kSections;
    }
    // The post-scaling works in place on the range-Doppler frame.
    nodes[3]->inputs = gsl::span<const uint32_t>(&slots[3], 1);
    nodes[3]->output = 3;
    nodes[3]->flags = NodeFlagInPlace;
    nodes[4]->inputs = gsl::span<const uint32_t>(&slots[3], 1);
    nodes[0]->flags = NodeFlagRoot;
    if (detect) {
      // The range-Doppler rows and the noise-map rows.
      nodes[5]->inputs = detectorInputs;
      nodes[5]->output = 6;
      nodes[5]->sections = kSections;
    }
    partitions = {{0, 1, false}, {1, nodes.size(), true}};
    for (const auto& node : nodes) {
      node->SetParameters(FlowContext{}, parameters, kSections);
    }
    runner.SetFlow(frames, nodes, partitions, nullptr);
    runner.StartRun();
  }

  std::vector<SignalFrame> frames;
  std::vector<uint8_t> parameters;
  uint32_t slots[5] = {};
  const uint32_t detectorInputs[2] = {3, 5};
  std::vector<FlowNodePtr> nodes;
  std::vector<FlowPartitionRecord> partitions;
  FlowRunner runner;
};

// Clusters in the detector's last output frame (none before its first map).
std::size_t ClusterCount(Chain& chain) {
  const auto* frame = ReadSignalFrame(chain.frames[6]);
  for (const uint32_t semantic : {ARRAY_SEMANTIC_CLUSTER_PD1, ARRAY_SEMANTIC_CLUSTER_PD0}) {
    const auto [shape, data] = GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_CLUSTER, semantic);
    if (shape != nullptr && shape->size() == 2) {
      return shape->Get(0);
    }
  }
  return 0;
}

// Runs maps through a chain and reports their rate and heap allocations.
void MeasureMaps(benchmark::State& state, Chain& chain, int32_t fftSize, bool detect = false) {
  // Fill the first block and run a few maps, so that every buffer has its size.
  for (int i = 0; i < std::min(fftSize, 64) + 4; ++i) {
    chain.runner.RunCycle();
  }
  const uint64_t before = Testing::AllocationCount();
  std::size_t clusters = 0;
  for (auto _ : state) {
    chain.runner.RunCycle();
    if (detect) {
      clusters += ClusterCount(chain);
    }
  }
  const uint64_t during = Testing::AllocationCount() - before;
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["allocs_per_map"] = benchmark::Counter(static_cast<double>(during) / iterations);
  if (detect) {
    state.counters["clusters_per_map"] = benchmark::Counter(static_cast<double>(clusters) / iterations);
  }
  state.counters["maps_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x_realtime"] = benchmark::Counter(1.0 / 20.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RangeDopplerChain(benchmark::State& state) {
  const auto fftSize = static_cast<int32_t>(state.range(1));
  Chain chain(static_cast<int32_t>(state.range(0)), fftSize, state.range(2) != 0);
  MeasureMaps(state, chain, fftSize);
}

BENCHMARK(BM_RangeDopplerChain)
    ->ArgNames({"R", "N", "map2d"})
    ->ArgsProduct({{64, 188, 300}, {64, 256, 1024}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_MainRoad(benchmark::State& state) {
  const auto fftSize = static_cast<int32_t>(state.range(1));
  Chain chain(static_cast<int32_t>(state.range(0)), fftSize, false, true, state.range(2) != 0);
  MeasureMaps(state, chain, fftSize, true);
}

BENCHMARK(BM_MainRoad)
    ->ArgNames({"R", "N", "target"})
    ->ArgsProduct({{64, 188, 300}, {64, 256, 1024}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The road's arithmetic in plain loops, in the settings of ChainParameters:
// per range bin the windowed slow-time block without its mean, FFTW's
// transform, power times the post-scaling weights, the noise map update of
// the examined cells and the count of cells over the threshold; the noise
// floor at the last bin.
class ReferenceRoad {
 public:
  ReferenceRoad(int32_t bins, int32_t fftSize, bool target)
      : bins_(static_cast<std::size_t>(bins)),
        n_(static_cast<std::size_t>(fftSize)),
        length_(std::min<std::size_t>(n_, 64)),
        profiles_(SceneProfiles(bins, target)),
        history_(length_ * 2 * bins_),
        weights_(n_),
        map_(bins_ * n_, 1e-4f),
        examined_(n_, 0) {
    Halvex::Algorithms::BuildSlowTimeWindow(window_, length_, 1, 0.0f);
    for (const float w : window_) {
      windowSum_ += w;
    }
    buffer_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n_));
    plan_ = fftwf_plan_dft_1d(static_cast<int>(n_), buffer_, buffer_, FFTW_FORWARD, FFTW_MEASURE);
    // Post-scaling: 1 / |H|^2 of the filter (1, -1), held from index 1 inwards.
    for (std::size_t k = 0; k < n_; ++k) {
      const std::complex<float> h = 1.0f - std::polar(1.0f, -2.0f * static_cast<float>(M_PI) * k / n_);
      weights_[k] = 1.0f / std::norm(h);
    }
    weights_[0] = weights_[1];
    weights_[n_ - 1] = weights_[1];
    const Halvex::Algorithms::unitCircleHelper circle(kFps, static_cast<uint32_t>(n_));
    const auto intervals = circle.calcDopplerIdxVector({-10.0f, -0.5f, 0.5f, 10.0f});
    for (std::size_t side = 0; side < 4; side += 2) {
      for (uint32_t k = intervals[side]; k <= intervals[side + 1] && k < n_; ++k) {
        examined_[k] = 1;
      }
    }
    threshold_ = std::pow(10.0f, kThresholdDb / 10.0f);
  }
  ~ReferenceRoad() {
    fftwf_destroy_plan(plan_);
    fftwf_free(buffer_);
  }
  ReferenceRoad(const ReferenceRoad&) = delete;
  ReferenceRoad& operator=(const ReferenceRoad&) = delete;

  // One input frame, one map; returns the cells over the threshold.
  std::size_t Map() {
    const std::vector<float>& profile = profiles_[frame_ % kProfiles];
    std::copy(profile.begin(), profile.end(), history_.begin() + (frame_ % length_) * 2 * bins_);
    ++frame_;
    const float c = std::max(0.01f, 0.1f * std::pow(0.01f / 0.1f, std::min(frame_, 100ul) / 100.0f));
    const float gain = 1.0f / windowSum_;
    float floorSum = 0.0f;
    std::size_t crossings = 0;
    for (std::size_t r = 0; r < bins_; ++r) {
      float* b = &buffer_[0][0];
      float sumI = 0.0f;
      float sumQ = 0.0f;
      for (std::size_t d = 0; d < length_; ++d) {
        const float* slot = &history_[((frame_ + d) % length_) * 2 * bins_];
        sumI += window_[d] * slot[r];
        sumQ += window_[d] * slot[bins_ + r];
      }
      const float meanI = sumI / windowSum_;
      const float meanQ = sumQ / windowSum_;
      for (std::size_t d = 0; d < length_; ++d) {
        const float* slot = &history_[((frame_ + d) % length_) * 2 * bins_];
        b[2 * d] = (slot[r] - meanI) * gain * window_[d];
        b[2 * d + 1] = (slot[bins_ + r] - meanQ) * gain * window_[d];
      }
      std::fill(b + 2 * length_, b + 2 * n_, 0.0f);
      fftwf_execute(plan_);
      float* cells = &map_[r * n_];
      for (std::size_t k = 0; k < n_; ++k) {
        const float p = (b[2 * k] * b[2 * k] + b[2 * k + 1] * b[2 * k + 1]) * weights_[k];
        floorSum += p;
        if (examined_[k] == 0) {
          continue;
        }
        const float old = cells[k];
        const float value = std::clamp((1.0f - c) * old + c * p, old * 0.1f, old * 10.0f);
        cells[k] = std::clamp(value, floor_ * 0.1f, floor_ * 2.0f);
        crossings += !(threshold_ > p / cells[k]);
      }
    }
    floor_ = std::clamp(0.9f * floor_ + 0.1f * floorSum / static_cast<float>(bins_ * n_), floor_ * 0.1f,
                        floor_ * 10.0f);
    return crossings;
  }

 private:
  std::size_t bins_;
  std::size_t n_;
  std::size_t length_;
  std::vector<std::vector<float>> profiles_;
  std::vector<float> history_;
  std::vector<float> window_;
  std::vector<float> weights_;
  std::vector<float> map_;
  std::vector<uint8_t> examined_;
  float windowSum_ = 0.0f;
  float threshold_ = 0.0f;
  float floor_ = 1e-4f;
  unsigned long frame_ = 0;
  fftwf_complex* buffer_ = nullptr;
  fftwf_plan plan_ = nullptr;
};

void BM_MainRoadReference(benchmark::State& state) {
  ReferenceRoad road(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), state.range(2) != 0);
  for (int i = 0; i < 68; ++i) {
    road.Map();
  }
  std::size_t crossings = 0;
  for (auto _ : state) {
    crossings += road.Map();
  }
  state.counters["crossings_per_map"] =
      benchmark::Counter(static_cast<double>(crossings) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_MainRoadReference)
    ->ArgNames({"R", "N", "target"})
    ->ArgsProduct({{64, 188, 300}, {64, 256, 1024}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
