// The J9 RF-to-baseband nodes on the emulated KT40 board's scene (two Rx rows
// of 192 range bins, the transmitters taking turns): per frame, the
// downconverter, two beamformers and the beam combiner, and apart from them
// the M-frame removal in place. Prints the time per frame (minimum and
// median of the repetitions) as a multiple of real time at 100 frames per
// second (a 10 ms frame period; aim: 500x or more) and the heap allocations
// per frame after the first frame of each transmitter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Core/testing/AllocationCounter.h"
#include "Core/tests/ParameterHelperTestSet.h"
#include "J9Scene.h"
#include "Nodes/J9/J9Semantics.h"

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRows = 2;
constexpr uint32_t kBins = 192;
constexpr double kFramePeriodS = 0.010;
constexpr uint32_t kSceneFrames = 64;
constexpr uint32_t kFramesPerRepetition = 4000;
constexpr int kRepetitions = 15;
constexpr uint32_t kSection = Fnv1a("J9Chain");
constexpr ParameterSection kSections[] = {{0, kSection}};

// The emulated board's RF frames, finished and size-prefixed.
std::vector<std::vector<uint8_t>> SceneFrames() {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<float> samples(kRows * kBins);
  for (uint32_t n = 0; n < kSceneFrames; ++n) {
    const uint32_t tx = n % 2;
    for (uint32_t row = 0; row < kRows; ++row) {
      Emulation::J9SceneRow(0, n, 100.0, tx, row, kBins, &samples[row * kBins]);
    }
    const uint32_t txMask = 1u << tx, rxMask = 3;
    flatbuffers::FlatBufferBuilder fbb;
    fbb.FinishSizePrefixed(BuildSignalFrameMultiArray(
        fbb, n, 1000 + n, 0, SIGNAL_SEMANTIC_RADAR_J9,
        ArrayEntry<uint32_t>{ARRAY_SEMANTIC_RADAR_RX_MASK, {1}, gsl::span<const uint32_t>(&rxMask, 1)},
        ArrayEntry<float>{ARRAY_SEMANTIC_RF_FLOAT32, {kRows, kBins}, samples},
        ArrayEntry<uint32_t>{ARRAY_SEMANTIC_RADAR_TX_MASK, {1}, gsl::span<const uint32_t>(&txMask, 1)}));
    frames.emplace_back(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  }
  return frames;
}

// The chain's settings: two Tx, the low-pass, the calibration as the node's
// own, two beams.
std::vector<uint8_t> ChainParameters(int32_t beamIndex) {
  testing::TestParameterSet parameters;
  parameters.Set(kSection, 0xdfdf7598, testing::Int32Value({2}))
      .Set(kSection, 0x314d3e94, testing::FloatValue({0.25f, 0.5f, 0.25f}))
      .Set(kSection, Fnv1a("MFrameMemoryFactor"), testing::FloatValue({0.25f}))
      .Set(kSection, Fnv1a("UseCustomCalibrationParameters"), testing::BoolValue({1}))
      .Set(kSection, Fnv1a("RangeBinIndexOffset"), testing::Int32Value({1, 1, 1, 1}))
      .Set(kSection, Fnv1a("PhaseOffset"), testing::FloatValue({0.0f, 10.0f, 0.0f, 10.0f}))
      .Set(kSection, Fnv1a("SteeringAmp"), testing::FloatValue({1.0f, 1.0f, 1.0f, 1.0f}))
      .Set(kSection, Fnv1a("BeamIndex"), testing::Int32Value({beamIndex}))
      .Set(kSection, Fnv1a("SteeringPhase"),
           testing::FloatValue(beamIndex == 0 ? std::vector<float>{0.0f, -55.0f, -90.0f, -145.0f}
                                              : std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
  return parameters.Finish();
}

// The nodes over one frame array: slot 0 the RF frame (changed in place by
// the M-frame removal), 1 the baseband, 2 and 3 the beams, 4 the combined beams.
struct Rig {
  Rig() {
    inputs.reserve(5);  // the nodes keep views of their input lists
    mframe = Make("MframeMemoryRemovalNode", {0}, 0, 0);
    downconverter = Make("IF_DownConv_Node", {0}, 1, 0);
    beams[0] = Make("DigitalBeamformer", {1}, 2, 0);
    beams[1] = Make("DigitalBeamformer", {1}, 3, 1);
    combiner = Make("CombineBeamsIntoMultiple", {2, 3}, 4, 0);
  }

  FlowNodePtr Make(const char* name, std::vector<uint32_t> in, uint32_t out, int32_t beamIndex) {
    const auto* factory = NodeRegistryNative::Instance().Find(Fnv1a(name));
    if (factory == nullptr) throw std::logic_error(std::string("not registered: ") + name);
    FlowNodePtr node = (*factory)(static_cast<uint32_t>(inputs.size()) + 1);
    inputs.push_back(std::move(in));
    node->inputs = inputs.back();
    node->output = out;
    node->sections = kSections;
    const auto parameters = ChainParameters(beamIndex);
    node->SetParameters(FlowContext{}, parameters, kSections);
    node->BuildUp();
    return node;
  }

  void Baseband() {
    Process(*downconverter);
    Process(*beams[0]);
    Process(*beams[1]);
    Process(*combiner);
  }

  void Process(FlowNode& node) {
    if (node.Process(frames, node.inputs, node.output) != ProcessResult::Continue) {
      throw std::runtime_error("a node of the chain held its frame back");
    }
  }

  std::vector<SignalFrame> frames = std::vector<SignalFrame>(5);
  std::vector<std::vector<uint32_t>> inputs;
  FlowNodePtr mframe, downconverter, beams[2], combiner;
};

struct Figures {
  double minimumS = 0.0, medianS = 0.0, allocationsPerFrame = 0.0;
  uint64_t firstAllocations = 0;  // of the first frame of each Tx
};

// Times `stage` over the scene's frames, each copied into slot 0 first
// (outside the timing); the first frame of each Tx runs before the counts.
template <typename Stage>
Figures Measure(Rig& rig, const std::vector<std::vector<uint8_t>>& scene, Stage stage) {
  uint64_t firstAllocations = 0;
  for (uint32_t n = 0; n < 2; ++n) {
    rig.frames[0].CopyFrom(scene[n]);
    const uint64_t before = Testing::AllocationCount();
    stage();
    firstAllocations += Testing::AllocationCount() - before;
  }
  std::vector<double> perFrame;
  uint64_t allocations = 0;
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    Clock::duration spent{};
    for (uint32_t n = 0; n < kFramesPerRepetition; ++n) {
      rig.frames[0].CopyFrom(scene[n % kSceneFrames]);
      const uint64_t before = Testing::AllocationCount();
      const auto start = Clock::now();
      stage();
      spent += Clock::now() - start;
      allocations += Testing::AllocationCount() - before;
    }
    perFrame.push_back(std::chrono::duration<double>(spent).count() / kFramesPerRepetition);
  }
  std::sort(perFrame.begin(), perFrame.end());
  return {perFrame.front(), perFrame[perFrame.size() / 2],
          static_cast<double>(allocations) / (kRepetitions * kFramesPerRepetition), firstAllocations};
}

void Print(const char* what, const Figures& figures) {
  std::printf("%s: %.2f us per frame (median %.2f us) = %.0fx real time (median %.0fx) at 100 frames/s; "
              "%.3f allocations per frame after the first of each Tx (%llu in those)\n",
              what, figures.minimumS * 1e6, figures.medianS * 1e6, kFramePeriodS / figures.minimumS,
              kFramePeriodS / figures.medianS, figures.allocationsPerFrame,
              static_cast<unsigned long long>(figures.firstAllocations));
}

void ReportFigures() {
  const auto scene = SceneFrames();
  Rig baseband;
  Print("downconverter + 2 beamformers + combiner, 2 x 192", Measure(baseband, scene, [&] { baseband.Baseband(); }));
  Rig removal;
  Print("M-frame removal, 2 x 192", Measure(removal, scene, [&] { removal.Process(*removal.mframe); }));
}

void J9Chain_Baseband(benchmark::State& state) {
  const auto scene = SceneFrames();
  Rig rig;
  uint32_t n = 0;
  for (auto _ : state) {
    rig.frames[0].CopyFrom(scene[n++ % kSceneFrames]);
    rig.Baseband();
  }
}
BENCHMARK(J9Chain_Baseband)->Unit(benchmark::kMicrosecond);

void J9Chain_MFrameRemoval(benchmark::State& state) {
  const auto scene = SceneFrames();
  Rig rig;
  uint32_t n = 0;
  for (auto _ : state) {
    rig.frames[0].CopyFrom(scene[n++ % kSceneFrames]);
    rig.Process(*rig.mframe);
  }
}
BENCHMARK(J9Chain_MFrameRemoval)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ReportFigures();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
