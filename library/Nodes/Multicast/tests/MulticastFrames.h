#pragma once
// Frames for the multicast tests, as finished size-prefixed buffers.
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane::Testing {

constexpr uint32_t kTestSignal = 0x51;
constexpr uint32_t kTestArray = 0xa1;

inline std::vector<uint8_t> Finished(flatbuffers::FlatBufferBuilder& fbb) {
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// A frame of `values` floats counting up from `counter`; timestamp 0 leaves
// the field out.
inline std::vector<uint8_t> MakeFrame(uint32_t counter, uint64_t timestamp = 1000, std::size_t values = 8) {
  std::vector<float> data(values);
  std::iota(data.begin(), data.end(), static_cast<float>(counter));
  flatbuffers::FlatBufferBuilder fbb;
  fbb.FinishSizePrefixed(BuildSignalFrame(fbb, {values}, counter, timestamp, kTestSignal, kTestArray, data));
  return Finished(fbb);
}

// A frame that passes verification but whose nested state changes do not.
inline std::vector<uint8_t> MakeFrameWithBrokenStateChanges() {
  const std::vector<uint8_t> notAParameterSet = {12, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4, 5, 6, 7, 8};
  flatbuffers::FlatBufferBuilder fbb;
  const auto stateChanges = fbb.CreateVector(notAParameterSet);
  const float data[] = {1.0f};
  fbb.FinishSizePrefixed(BuildSignalFrame(fbb, {1}, 1, 1000, kTestSignal, kTestArray, data, stateChanges));
  return Finished(fbb);
}

inline std::string Hex(gsl::span<const uint8_t> bytes) {
  std::string text;
  char digits[3];
  for (const uint8_t byte : bytes) {
    std::snprintf(digits, sizeof(digits), "%02x", byte);
    text += digits;
  }
  return text;
}

inline std::vector<uint8_t> SlotBytes(SignalFrame& slot) {
  const auto bytes = slot.GetBuffer();
  return {bytes.begin(), bytes.end()};
}

}  // namespace Halvex::Corvane::Testing
