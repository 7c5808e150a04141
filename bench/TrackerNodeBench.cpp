// A recording played by "fileSource" into "tracker" and a tap through the C
// interface: 16 people walking to and fro on the fast map and 14 clutter
// detections, 30 clusters per frame, track budgets {4, 4, 8} (16 live
// tracks). Reports cycles per second as a multiple of real time at 20 frames
// per second (aim: at least 100) and heap allocations per frame after the
// first frames of a run (aim: 0 besides the output builder).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Core/FrameConfig.h"
#include "Core/SignalFrameHelper.h"
#include "Core/testing/AllocationCounter.h"
#include "Nodes/Tracker/TrackListConverter.h"
#include "Nodes/Tracker/tests/TrackerNodeParameters.h"
#include "Nodes/tests/FlowNodeDescription.h"
#include "Nodes/tests/ScriptedClusterRecording.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

namespace {

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
using Halvex::Corvane::Testing::AllocationCount;

// Must stay in step with the FPS parameter of 20 and the timestamp step of 50 per frame below,
// since x_real_time is computed from it.
constexpr double kFramePeriodSeconds = 0.05;
constexpr int kFrames = 2000;
// Index of the tap whose allocation count is the baseline; earlier taps are left out of
// allocs_per_frame.
constexpr int kWarmUp = 40;
constexpr uint32_t kPeople = 16;
constexpr uint32_t kClutter = 14;
constexpr uint32_t kTrackerId = 780555595;
constexpr uint32_t kSourceSection = Fnv1a("Source");

// One cluster row. The Doppler is the two-way shift 2 * v * f / c with the sign turned, so a
// negative speed gives a positive Doppler. The number of values must equal kClusterRowLength, from
// which the array's shape is declared.
std::vector<float> Row(uint32_t id, float range, float speed) {
  const float doppler = -speed * 2.0f * kScriptedCarrierHz / 3e8f;
  return {static_cast<float>(id), range, doppler, 0.0f, 0.0025f, 1.0f, 0.0f, kScriptedPower, kScriptedNoise, 0.0f};
}

// The fixed seed makes every run write the same clutter, so results can be compared between runs.
void WriteCrowdRecording(const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> range(0.5f, 9.5f);
  std::uniform_real_distribution<float> speed(-1.5f, 1.5f);
  uint32_t id = 0;
  for (int i = 0; i < kFrames; ++i) {
    std::vector<float> rows;
    const float phase = 0.02f * static_cast<float>(i);
    for (uint32_t p = 0; p < kPeople; ++p) {
      const float offset = static_cast<float>(p);
      // Centres lie 0.55 apart and swing by 0.2: person 0 stays within 0.4 to 0.8, person 15
      // within 8.65 to 9.05.
      const auto row = Row(++id, 0.6f + 0.55f * offset + 0.2f * std::sin(phase + offset),
                           0.6f * std::cos(phase + offset) * (p % 2 == 0 ? 1.0f : -1.0f));
      rows.insert(rows.end(), row.begin(), row.end());
    }
    for (uint32_t c = 0; c < kClutter; ++c) {
      const auto row = Row(++id, range(random), speed(random));
      rows.insert(rows.end(), row.begin(), row.end());
    }
    SignalFrame slot;
    WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
      // Only frame 0 carries the geometry. It is built before the frame because a FlatBuffer table
      // can't be started while another is open.
      const auto geometry = i == 0 ? createStateChanges(fbb, kScriptedGeometry) : StateChangesOffset{};
      return BuildSignalFrameMultiArray(
          fbb, static_cast<uint32_t>(i), 1000u + 50u * static_cast<uint64_t>(i), geometry, SIGNAL_SEMANTIC_CLUSTER,
          ArrayEntry<float>{ARRAY_SEMANTIC_CLUSTER_PD1, {kPeople + kClutter, kClusterRowLength}, rows});
    });
    const auto bytes = slot.GetBuffer();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// Handed to the C interface as the user pointer, so it must outlive every run of the flow.
struct Playback {
  std::vector<uint64_t> allocationsAtTap;
  uint32_t lastTracks = 0;
  static int Tap(void* user, uint32_t, const uint8_t* data, size_t size) {
    auto* playback = static_cast<Playback*>(user);
    // Never grow the vector here: a reallocation would be counted as an allocation of the flow.
    if (playback->allocationsAtTap.size() < playback->allocationsAtTap.capacity()) {
      playback->allocationsAtTap.push_back(AllocationCount());
    }
    const auto* frame = ReadSignalFrame(gsl::span<const uint8_t>(data, size));
    // Overwritten at each tap, so the value of the last frame remains.
    playback->lastTracks = static_cast<uint32_t>(TrackListConverter::basicTrackMatrix(frame).shape()[0]);
    return 0;
  }
};

void BM_RecordingThroughTracker(benchmark::State& state) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("corvane-tracker-bench-" + std::to_string(getpid()))).string();
  // Written once, outside the timed loop, and played again by each iteration.
  WriteCrowdRecording(path);
  TestParameterSet set = TrackerParameters();
  // 4 + 4 + 8 gives the 16 live tracks, one for each person.
  SetTrackerParameter(set, "Tracker.MaxTracksVec", Int32Value({4, 4, 8}));
  // The limit of 32 clusters leaves room for the 30 in each frame.
  set.Set(kChipSection, Fnv1a("FPS"), FloatValue({20.0f}))
      .Set(kFastMapSection, Fnv1a("MaxNumClusters"), Int32Value({32}))
      .Set(kSlowMapSection, Fnv1a("MaxNumClusters"), Int32Value({32}))
      .Set(kSourceSection, Fnv1a("Path"), StringValue({path}));
  const std::vector<uint8_t> parameters = set.Finish();
  Halvex::Serialization::LinearFlowT flow;
  // The source writes slot 1, which the tracker reads before writing slot 2; with slot 0 as the
  // source's input, that makes the frameCount of 3.
  flow.nodes.push_back(MakeFlowNode(1, "fileSource", NodeFlagRoot, {0}, 1, kSourceSection, parameters));
  flow.nodes.push_back(MakeFlowNode(kTrackerId, "tracker", NodeFlagTap, {1}, 2, kFastMapSection, parameters));
  flow.nodes.back()->sections.emplace_back(0, kSlowMapSection);
  flow.partitions.emplace_back(0, 2, false);
  flow.frameCount = 3;
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Halvex::Serialization::LinearFlow::Pack(fbb, &flow));

  Playback playback;
  playback.allocationsAtTap.reserve(kFrames);
  corvane_context* handle = corvane_create();
  // Tap callback first, then the frame supplier, which is null because the frames come from the
  // file.
  const corvane_host_services services{&Playback::Tap, nullptr};
  corvane_set_host_services(handle, &services, &playback);
  uint64_t frames = 0;
  uint64_t counted = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    // clear() keeps the reserved capacity, which the tap callback relies on.
    playback.allocationsAtTap.clear();
    // Parsing is inside the timed loop, so its cost lowers x_real_time.
    if (corvane_parse_flow_linear(handle, fbb.GetBufferPointer(), fbb.GetSize()) != CORVANE_OK ||
        corvane_run(handle, nullptr, nullptr) != CORVANE_OK) {
      state.SkipWithError("the flow did not run");
      break;
    }
    const auto& taps = playback.allocationsAtTap;
    frames += taps.size();
    if (taps.size() > kWarmUp) {
      // With 2000 taps this is taps[1999] - taps[40], spread over 1959 frame intervals.
      allocations += taps.back() - taps[kWarmUp];
      counted += taps.size() - 1 - kWarmUp;
    }
  }
  corvane_delete(handle);
  std::remove(path.c_str());
  state.counters["frames"] = static_cast<double>(frames);
  // Recorded seconds per elapsed second: 2000 frames are 100 s, so playing them in 0.5 s reports
  // 200.
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(frames) * kFramePeriodSeconds, benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] = counted == 0 ? 0.0 : static_cast<double>(allocations) / counted;
  state.counters["tracks_at_end"] = playback.lastTracks;
}
// Without UseRealTime the rate would be based on the main thread's CPU time, which leaves out
// waiting and work on other threads.
BENCHMARK(BM_RecordingThroughTracker)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
