#pragma once
// J9 RF frames for the frame-utility node tests: the current layout (UInt32
// masks), the older one (Bool masks of shape [1, channels]) and frames of any
// shape and element type, written with the generated API.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "Core/FrameConfig.h"
#include "Nodes/J9/J9RfRows.h"
#include "Nodes/J9/J9Semantics.h"
#include "Nodes/tests/NodeTestSupport.h"

namespace Halvex::Corvane::testing {

// Sample i of a test frame: varied, finite, never zero.
inline std::vector<float> RfSamples(std::size_t count, float seed = 1.0f) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = seed + static_cast<float>((i * 37) % 101) / 7.0f - static_cast<float>(i % 3);
  }
  return samples;
}

// The arrays of a J9 frame, each value built as the test says.
using FrameArrays = std::vector<std::pair<uint32_t, ValueBuilder>>;
inline std::pair<uint32_t, ValueBuilder> RfArray(ValueBuilder value) {
  return {ARRAY_SEMANTIC_RF_FLOAT32, std::move(value)};
}
inline std::pair<uint32_t, ValueBuilder> TxMaskArray(ValueBuilder value) {
  return {ARRAY_SEMANTIC_RADAR_TX_MASK, std::move(value)};
}
inline std::pair<uint32_t, ValueBuilder> RxMaskArray(ValueBuilder value) {
  return {ARRAY_SEMANTIC_RADAR_RX_MASK, std::move(value)};
}

// A current-layout frame: rows × columns samples and one-value UInt32 masks.
inline void WriteRfFrame(SignalFrame& slot, uint16_t rows, uint16_t columns, const std::vector<float>& samples,
                         uint32_t txMask = 1, uint32_t rxMask = 3, uint32_t counter = 1,
                         const frameConfig* geometry = nullptr) {
  WriteRawFrame(slot, kRadarJ9,
                {RxMaskArray(UInt32Value({rxMask}, {1})), RfArray(FloatValue(samples, {rows, columns})),
                 TxMaskArray(UInt32Value({txMask}, {1}))},
                counter, 1000 + counter, geometry);
}

// An older-layout frame: Bool masks of shape [1, bytes].
inline void WriteOldFormatFrame(SignalFrame& slot, Shape rfShape, const std::vector<float>& samples,
                                std::vector<uint8_t> txBytes, std::vector<uint8_t> rxBytes, uint32_t counter = 1) {
  const uint16_t txCount = static_cast<uint16_t>(txBytes.size());
  const uint16_t rxCount = static_cast<uint16_t>(rxBytes.size());
  WriteRawFrame(slot, kRadarJ9,
                {RfArray(FloatValue(samples, rfShape)), TxMaskArray(BoolValue(std::move(txBytes), {1, txCount})),
                 RxMaskArray(BoolValue(std::move(rxBytes), {1, rxCount}))},
                counter, 1000 + counter);
}

// What a node's Process threw ("" for nothing), with its result otherwise.
inline std::string ProcessError(NodeUnderTest& node, ProcessResult* result = nullptr) {
  try {
    const ProcessResult processed = node.Process();
    if (result != nullptr) {
      *result = processed;
    }
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

}  // namespace Halvex::Corvane::testing
