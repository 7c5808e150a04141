#pragma once
// Cluster frames for the simple presence node and readers of its output.
#include <array>
#include <cstdint>
#include <vector>

#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/DSP/ClusterListHelper.h"
#include "Nodes/tests/NodeTestSupport.h"

namespace Halvex::Corvane::testing {

// One cluster row at `range` with strength `strength`.
inline std::vector<float> ClusterRow(float range, float strength) {
  return {0.0f, range, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, strength, 0.0f, 0.0f};
}

// A frame of the 1-D detector: `rows` cluster rows, with or without its power array.
inline void WriteClusterFrame(SignalFrame& slot, uint32_t counter, const std::vector<float>& rows,
                              const std::vector<uint16_t>* powerShape = nullptr) {
  const std::vector<float> power(8, 3.0f);
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const ArrayEntry<float> clusters{ARRAY_SEMANTIC_CLUSTER_PD1, {rows.size() / kClusterRowLength, kClusterRowLength},
                                     rows};
    if (powerShape == nullptr) {
      return BuildSignalFrameMultiArray(fbb, counter, 1000u + counter, 0, SIGNAL_SEMANTIC_CLUSTER, clusters);
    }
    return BuildSignalFrameMultiArray(fbb, counter, 1000u + counter, 0, SIGNAL_SEMANTIC_CLUSTER, clusters,
                                      ArrayEntry<float>{ARRAY_SEMANTIC_POWER_PER_BIN, ArrayShape(*powerShape), power});
  });
}

inline std::vector<int32_t> HumanPresence(const std::vector<uint8_t>& frame) {
  const auto [shape, data] =
      GetSignalHelper<int32_t>(ReadSignalFrame(frame), SIGNAL_SEMANTIC_HUMAN_PRESENCE, ARRAY_SEMANTIC_HUMAN_PRESENCE);
  const auto values = VectorSpan(data);
  return {values.begin(), values.end()};
}

}  // namespace Halvex::Corvane::testing
