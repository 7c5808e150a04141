#pragma once
// One "tracker" node with the map sections of the test parameters, fed
// cluster frames one cycle at a time.
#include <cstdint>
#include <optional>
#include <vector>

#include "Nodes/tests/NodeTestSupport.h"
#include "TrackerFrames.h"
#include "TrackerNodeParameters.h"

namespace Halvex::Corvane::testing {

inline const ParameterSection kTrackerMapSections[] = {{0, kFastMapSection}, {0, kSlowMapSection}};

// Cluster rows (10 floats each) of one map.
struct ClusterRows {
  uint32_t array;
  std::vector<float> values;
};

// A cluster frame with the given maps, the geometry with `geometry`.
inline std::vector<uint8_t> ClusterFrame(uint32_t counter, uint64_t timestamp, std::vector<ClusterRows> maps,
                                         std::optional<frameConfig> geometry = std::nullopt) {
  SignalFrame slot;
  WriteRawFrame(
      slot, SIGNAL_SEMANTIC_CLUSTER,
      [&] {
        std::vector<std::pair<uint32_t, ValueBuilder>> arrays;
        for (const ClusterRows& map : maps) {
          arrays.emplace_back(map.array,
                              FloatValue(map.values, {static_cast<uint16_t>(map.values.size() / kClusterRowLength),
                                                      static_cast<uint16_t>(kClusterRowLength)}));
        }
        return arrays;
      }(),
      counter, timestamp, geometry ? &*geometry : nullptr);
  return Bytes(slot);
}

// The walker's cluster row at `range` m moving at `speed` m/s.
inline std::vector<float> WalkerRow(uint32_t id, float range, float speed) {
  const float doppler = -speed * 2.0f * kScriptedCarrierHz / 3e8f;
  return {static_cast<float>(id), range, doppler, 0.0f, 0.01f, 1.0f, 0.0f, kScriptedPower, kScriptedNoise, 0.0f};
}

struct TrackerUnderTest {
  explicit TrackerUnderTest(const TestParameterSet& parameters = TrackerParameters(), uint32_t inputCount = 1)
      : test("tracker", inputCount) {
    test.node->sections = kTrackerMapSections;
    Configure(parameters);
    test.node->BuildUp();
  }
  ~TrackerUnderTest() { test.node->TearDown(); }
  TrackerUnderTest(const TrackerUnderTest&) = delete;
  TrackerUnderTest& operator=(const TrackerUnderTest&) = delete;

  void Configure(const TestParameterSet& parameters) {
    test.node->SetParameters(test.context, parameters.Finish(), kTrackerMapSections);
  }
  ProcessResult Feed(const std::vector<uint8_t>& frame) { return FeedCycle({frame}); }
  // One frame per input slot, in slot order.
  ProcessResult FeedCycle(const std::vector<std::vector<uint8_t>>& frames) {
    for (uint32_t i = 0; i < frames.size(); ++i) {
      test.In(i).CopyFrom(frames[i]);
      test.In(i).SetStatus(ProcessResult::Continue);
    }
    return test.Process();
  }
  ProcessResult FeedScripted(int i) { return Feed(ScriptedClusterFrame(i)); }
  TrackerFrame Output() { return ReadTrackerFrame(ReadSignalFrame(test.Out())); }
  TrackerNode& Node() { return static_cast<TrackerNode&>(*test.node); }

  NodeUnderTest test;
};

}  // namespace Halvex::Corvane::testing
