// The presence logic per frame: one step of the presence detector in mode 0
// (20 detections in each list, 10 crude tracks held), the scripted walker
// recording played through "fileSource" into "AppLogicSimpleNode" and a tap
// through the C interface, and the walker with 20 static reflectors through
// "snappyTracker" (modes 0 and 3) and "appLogicCombinerNode" into a tap. Each
// reports its time per frame as a multiple of real time at 20 frames per
// second (target for the detector step: at least 1000) and the heap
// allocations per frame after the first frames (target 0).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Core/ParameterBuilder.h"
#include "Core/testing/AllocationCounter.h"
#include "Nodes/AppNodes/AppLogicDetector.h"
#include "Nodes/AppNodes/tests/DetectorLists.h"
#include "Nodes/AppNodes/tests/SnappyParameters.h"
#include "Nodes/tests/ScriptedClusterRecording.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

namespace {

using namespace Halvex::Corvane;
namespace Serialization = Halvex::Serialization;
using Halvex::Corvane::Testing::AllocationCount;

// Measures presence detection at two levels: one benchmark calls the detector directly, the other
// two write a scripted recording to a temporary file, pack a flow that reads it and play it
// through RunRecordingFlow. Allocations are taken as differences of the global AllocationCount,
// sampled after a warm-up. All three hand their totals to ReportRealTime, which sets the common
// counters.
constexpr double kFramePeriodSeconds = 0.05;

void ReportRealTime(benchmark::State& state, uint64_t frames, uint64_t allocationsAfterWarmUp) {
  state.counters["frames"] = static_cast<double>(frames);
  // kIsRate divides by the elapsed time: 1000 frames in one second give 1000 * 0.05 = 50 times
  // real time.
  state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(frames) * kFramePeriodSeconds,
                                                     benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] =
      frames == 0 ? 0.0 : static_cast<double>(allocationsAfterWarmUp) / static_cast<double>(frames);
}

void BM_DetectorStepModeZero(benchmark::State& state) {
  AppLogicDetector detector;
  detector.enabled = true;
  detector.mode = 0;
  detector.fastM = detector.slowM = {{{0, 3}, {4, 0}}};
  detector.fastN = detector.slowN = {{{0, 5}, {6, 0}}};
  detector.stateTableFromAbsent = {{{0, 1}, {1, 1}}};
  detector.stateTableFromPresent = {{{0, 1}, {1, 1}}};
  detector.crudeM = {{{0, 3}, {5, 0}}};
  detector.crudeN = {{{0, 5}, {10, 0}}};
  detector.associationGates = {0.2f, 0.5f};
  detector.setFastThresholds({0.0f, 10.0f}, {10.0f, 12.0f});
  detector.setFastCrudeThresholds({0.0f, 10.0f}, {10.0f, 12.0f});
  detector.setSlowThresholds({0.0f, 10.0f}, {10.0f, 12.0f});
  const std::vector<float> interval{0.3f, 9.0f};
  Halvex::Corvane::testing::DetectorLists lists;
  // Positions run from 1.0 to 7.65 in steps of 0.35, all within the bounds of interval.
  for (int i = 0; i < 20; ++i) {
    lists.Add(0, 1.0f + 0.35f * i, 0.0f, 20.0f);
    lists.Add(1, 1.0f + 0.35f * i, 0.0f, 20.0f);
  }
  uint32_t counter = 0;
  // The detector runs twice per step, for index 0 and then 1, with the same counter and time. The
  // counter goes on from warm-up into the timed loop, so the first timed step is number 11, at
  // 0.55 s.
  const auto step = [&] {
    ++counter;
    detector.runSnappyDetector(counter, counter * kFramePeriodSeconds, 0, lists.lists, interval);
    const auto reports = detector.runSnappyDetector(counter, counter * kFramePeriodSeconds, 1, lists.lists, interval);
    // Keeps the compiler from dropping work whose result is otherwise unused.
    benchmark::DoNotOptimize(reports.first.getDistance());
    benchmark::DoNotOptimize(detector.calculateConfidence_Crude());
  };
  for (int i = 0; i < 10; ++i) step();  // tracks established, tables full
  const uint64_t before = AllocationCount();
  uint64_t frames = 0;
  for (auto _ : state) {
    step();
    ++frames;
  }
  // The difference is evaluated before the call, so allocations made while filling the counters
  // are not included.
  ReportRealTime(state, frames, AllocationCount() - before);
  state.counters["crude_tracks"] = static_cast<double>(detector.crudeTracks.size());
}
BENCHMARK(BM_DetectorStepModeZero);

// Builds a size-prefixed parameter set with a single section under `key`, holding the recording's
// path and the M and N pairs.
std::vector<uint8_t> Section(uint32_t key, const std::string& path) {
  flatbuffers::FlatBufferBuilder fbb;
  const uint16_t one[] = {1};
  const uint16_t two[] = {2};
  const int32_t m[] = {3, 4};
  const int32_t n[] = {5, 6};
  std::vector<flatbuffers::Offset<Serialization::Parameter>> parameters{
      Serialization::CreateKeyedTable<Serialization::Parameter>(
          fbb, Fnv1a("Path"), CreateTypedVariantArray<std::string>(fbb, gsl::span<const std::string>(&path, 1), one)),
      Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, Fnv1a("M"),
                                                                CreateTypedVariantArray<int32_t>(fbb, m, two)),
      Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, Fnv1a("N"),
                                                                CreateTypedVariantArray<int32_t>(fbb, n, two))};
  // The keys are hashes and come in no useful order; sorting the vector is what makes FlatBuffers'
  // binary search by key work.
  const auto section = Serialization::CreateKeyedTable<Serialization::ParameterSection>(
      fbb, key, fbb.CreateVectorOfSortedTables(&parameters));
  fbb.FinishSizePrefixed(Serialization::CreateParameterSet(fbb, fbb.CreateVector(&section, 1), 0));
  // Copies the bytes out, since the builder frees its buffer on return.
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// Notes the allocation count at each tap call; the context's user pointer leads back to this
// object.
struct Playback {
  std::vector<uint64_t> allocationsAtTap;
  static int Tap(void* user, uint32_t, const uint8_t*, size_t) {
    auto* playback = static_cast<Playback*>(user);
    // Never grows the vector: a reallocation here would show up in the very count being measured.
    // Capacity must therefore be reserved beforehand, and calls beyond it go unrecorded.
    if (playback->allocationsAtTap.size() < playback->allocationsAtTap.capacity()) {
      playback->allocationsAtTap.push_back(AllocationCount());
    }
    return 0;
  }
};

// Runs the loaded flow to the end of its recording per iteration; reports
// frames per second as a multiple of real time and allocations per frame
// after the first frames of a run.
void RunRecordingFlow(benchmark::State& state, const flatbuffers::FlatBufferBuilder& fbb) {
  Playback playback;
  playback.allocationsAtTap.reserve(Halvex::Corvane::testing::kScriptedFrameCount);
  corvane_context* handle = corvane_create();
  const corvane_host_services services{&Playback::Tap, nullptr};
  corvane_set_host_services(handle, &services, &playback);
  uint64_t frames = 0;
  uint64_t allocations = 0;
  constexpr std::size_t kWarmUp = 4;
  for (auto _ : state) {
    // clear() keeps the reserved capacity, so later iterations record without allocating.
    playback.allocationsAtTap.clear();
    // The flow is parsed again in each iteration, inside the timed loop, so the reported time
    // includes parsing.
    if (corvane_parse_flow_linear(handle, fbb.GetBufferPointer(), fbb.GetSize()) != CORVANE_OK ||
        corvane_run(handle, nullptr, nullptr) != CORVANE_OK) {
      state.SkipWithError("the flow did not run");
      break;
    }
    const auto& taps = playback.allocationsAtTap;
    frames += taps.size();
    // With 100 taps this is taps[99] - taps[4], the allocations after the fifth tap. The size
    // check keeps the index valid for short runs.
    if (taps.size() > kWarmUp) allocations += taps.back() - taps[kWarmUp];
  }
  corvane_delete(handle);
  ReportRealTime(state, frames, allocations);
}

void BM_RecordingThroughSimpleNode(benchmark::State& state) {
  // The process id keeps benchmarks running at the same time from sharing a file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("corvane-walker-bench-" + std::to_string(getpid()))).string();
  Halvex::Corvane::testing::WriteScriptedClusterRecording(path);
  constexpr uint32_t kSection = Fnv1a("AppLogic");
  // Both nodes get the same bytes: one section carries the path for the source as well as M and N
  // for the logic.
  const std::vector<uint8_t> parameters = Section(kSection, path);
  Serialization::LinearFlowT flow;
  for (uint32_t index = 0; index < 2; ++index) {
    auto node = std::make_unique<Serialization::FlowNodeT>();
    node->id = index == 0 ? 1 : Fnv1a("AppLogicSimpleNode");
    node->name = node->type = index == 0 ? "fileSource" : "AppLogicSimpleNode";
    node->flags = static_cast<uint8_t>(index == 0 ? NodeFlagRoot : NodeFlagTap);
    node->sections.emplace_back(0, kSection);
    node->parameters = parameters;
    // Frames chain the nodes: the source has input 0 and output 1, the logic node input 1 and
    // output 2. That makes three frames, the frameCount set below.
    node->inputFrames = {index};
    node->outputFrame = index + 1;
    flow.nodes.push_back(std::move(node));
  }
  flow.partitions.emplace_back(0, 2, false);
  flow.frameCount = 3;
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Serialization::LinearFlow::Pack(fbb, &flow));

  RunRecordingFlow(state, fbb);
  std::remove(path.c_str());
}
BENCHMARK(BM_RecordingThroughSimpleNode)->Unit(benchmark::kMillisecond);

void BM_RecordingThroughSnappyAndCombiner(benchmark::State& state) {
  using namespace Halvex::Corvane::testing;
  const std::string path =
      (std::filesystem::temp_directory_path() / ("corvane-snappy-bench-" + std::to_string(getpid()))).string();
  ScriptedOptions options;
  options.clutterRows = 20;
  WriteScriptedClusterRecording(path, options);
  // The benchmark's argument becomes the detector mode, so each Arg below runs with its own
  // parameter set.
  TestParameterSet set = SnappyParameters(static_cast<int32_t>(state.range(0))).Merge(CombinerParameters(2));
  // Points the source at the recording just written, and sets a limit of 32 clusters for both
  // maps, above the 20 clutter rows.
  set.Set(kSnappySourceSection, Fnv1a("Path"), StringValue({path}))
      .Set(kFastMapSection, Fnv1a("MaxNumClusters"), Int32Value({32}))
      .Set(kSlowMapSection, Fnv1a("MaxNumClusters"), Int32Value({32}));
  const Serialization::LinearFlowT flow = SnappyCombinerFlow(set.Finish());
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Serialization::LinearFlow::Pack(fbb, &flow));

  RunRecordingFlow(state, fbb);
  // Removed only after the run, because each iteration plays the recording from this file.
  std::remove(path.c_str());
}
// Argument: the detector's mode (0 publishes two freeze messages per frame).
BENCHMARK(BM_RecordingThroughSnappyAndCombiner)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
