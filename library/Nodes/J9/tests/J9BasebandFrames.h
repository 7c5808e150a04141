#pragma once
// J9 baseband frames as the downconverter writes them, for the nodes behind
// it: Float32 [channels, 2, bins] (per channel the I row, then the Q row)
// with the UInt32 Tx and Rx masks, and the state changes of the frame.
#include <cstdint>
#include <vector>

#include "Core/FrameConfig.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/J9/ChipJ9.h"
#include "Nodes/J9/J9Semantics.h"

namespace Halvex::Corvane::testing {

// What a frame carries as state changes: nothing, the source's "ChipJ9"
// section alone, or the geometry.
enum class Carries { Nothing, ChipOnly, Geometry };

struct J9Baseband {
  uint16_t channels = 2;
  uint16_t bins = 4;
  std::vector<float> values;  // channels x 2 x bins
  uint32_t txMask = 1;
  uint32_t rxMask = 3;
  Carries carries = Carries::Nothing;
  uint32_t counter = 1;
  uint64_t timestamp = 10;
};

inline frameConfig J9Geometry(uint16_t bins) { return frameConfig{true, bins, 0.5f, 0.0714f, 1}; }

inline StateChangesOffset StateChangesOf(flatbuffers::FlatBufferBuilder& fbb, Carries carries, uint16_t bins) {
  switch (carries) {
    case Carries::ChipOnly:
      return createStateChangesJ9(fbb, 7, "1.0");
    case Carries::Geometry:
      return createStateChanges(fbb, J9Geometry(bins));
    default:
      return 0;
  }
}

// values[i] = i + 1 + offset, so that every value of every row differs.
inline std::vector<float> Ramp(std::size_t count, float offset = 0.0f) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = static_cast<float>(i + 1) + offset;
  }
  return values;
}

inline void WriteJ9Baseband(SignalFrame& slot, const J9Baseband& frame) {
  const std::vector<float> values =
      frame.values.empty() ? Ramp(std::size_t{frame.channels} * 2 * frame.bins) : frame.values;
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = StateChangesOf(fbb, frame.carries, frame.bins);
    const uint32_t tx[] = {frame.txMask};
    const uint32_t rx[] = {frame.rxMask};
    return BuildSignalFrameMultiArray(fbb, frame.counter, frame.timestamp, stateChanges, SIGNAL_SEMANTIC_RADAR_J9,
                                      ARRAY_SEMANTIC_BBIQ_FLOAT32, {frame.channels, 2, frame.bins}, values,
                                      ARRAY_SEMANTIC_RADAR_TX_MASK, {1}, tx, ARRAY_SEMANTIC_RADAR_RX_MASK, {1}, rx);
  });
}

}  // namespace Halvex::Corvane::testing
