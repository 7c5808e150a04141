// The range-Doppler road per map: frameStorageBuffer -> rangeDoppler_N ->
// mtiPostScaling_N -> noisemap, run by the flow runner with the last four in a
// looping partition, for R range bins and FFT length N, whole-map output on
// and off; BM_MainRoad adds thresholdAndCluster2D (thresholding every row
// against the noise map, clustering every map) behind the noise map. With a hop of one frame every input frame completes a map, so one
// iteration is one map; "x_realtime" is maps per second over the 20 maps per
// second that a 20 fps chip with that hop asks for (aim: 10 or more for
// N <= 256 on one core). "allocs_per_map" counts heap allocations after the
// first maps (aim: 0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "Core/FlowRunner.h"
#include "Core/FrameConfig.h"
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Core/testing/AllocationCounter.h"
#include "Nodes/File/RadarSemantics.h"

namespace {

using namespace Halvex::Corvane;
namespace Serialization = Halvex::Serialization;

constexpr uint32_t kSection = Fnv1a("Chain");
const ParameterSection kSections[] = {{0, kSection}};

// A J5 baseband source: noise and one moving target, the same profile set cycled.
class SceneSource : public FlowNode {
 public:
  SceneSource(uint32_t nodeId, int32_t bins) : FlowNode(nodeId), bins_(bins), geometry_{true, bins, 0.5f, 0.1f, 1} {
    for (int p = 0; p < kProfiles; ++p) {
      std::vector<float> profile(2 * bins);
      for (int32_t j = 0; j < bins; ++j) {
        profile[j] = 0.01f * std::sin(0.7f * j + p);
        profile[bins + j] = 0.01f * std::cos(1.3f * j - p);
      }
      profile[bins / 3] += std::cos(0.5f * p);
      profile[bins + bins / 3] += std::sin(0.5f * p);
      profiles_.push_back(std::move(profile));
    }
  }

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
  static constexpr int kProfiles = 64;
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
  // Detection: 13 dB over the noise map, clusters of 3 x 3 cells by method 1.
  own[4094870977] = Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::UInt32, nullptr, nullptr,
                                                            &fast);  // ThresholdSemantic
  own[267609822] = Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::UInt32, nullptr, nullptr,
                                                           &fast);  // ClusteringSemantic
  own[Fnv1a("dBVec")] = floats({13.0f});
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
  Chain(int32_t bins, int32_t fftSize, bool map, bool detect = false)
      : frames(7), parameters(ChainParameters(fftSize, map)) {
    const auto create = [](const std::string& name, uint32_t id) {
      return (*NodeRegistryNative::Instance().Find(Fnv1a(name)))(id);
    };
    nodes.push_back(std::make_shared<SceneSource>(1, bins));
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

// Runs maps through a chain and reports their rate and heap allocations.
void MeasureMaps(benchmark::State& state, Chain& chain, int32_t fftSize) {
  // Fill the first block and run a few maps, so that every buffer has its size.
  for (int i = 0; i < std::min(fftSize, 64) + 4; ++i) {
    chain.runner.RunCycle();
  }
  const uint64_t before = Testing::AllocationCount();
  for (auto _ : state) {
    chain.runner.RunCycle();
  }
  const uint64_t during = Testing::AllocationCount() - before;
  state.counters["allocs_per_map"] =
      benchmark::Counter(static_cast<double>(during) / static_cast<double>(state.iterations()));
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
  Chain chain(static_cast<int32_t>(state.range(0)), fftSize, false, true);
  MeasureMaps(state, chain, fftSize);
}

BENCHMARK(BM_MainRoad)->ArgNames({"R", "N"})->ArgsProduct({{64, 188, 300}, {64, 256, 1024}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
