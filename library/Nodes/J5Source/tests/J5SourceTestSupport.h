#pragma once
// Test support for the J5 source node: a working set of parameters for the
// emulated chip, and readers of the node's frames.
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/Schema.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/J5Common/ChipJ5.h"
#include "Nodes/J5Source/J5Source.h"
#include "Nodes/tests/NodeTestSupport.h"
#include "Nodes/tests/TappedNodeFlow.h"
#include "ftdi/sim/SimulatedBridge.h"

namespace Halvex::Corvane::testing {

// The node reads its own settings from the section of the node tests.
constexpr uint32_t kSourceSection = kNodeSection;
constexpr uint32_t kChipJ5 = 480405427;
constexpr uint32_t kDetectionZone = Fnv1a("DetectionZone");
constexpr uint32_t kSampleId = 0x4A35C0DE;  // of the emulated chip
constexpr uint32_t kRadarJ5Steady = 68920697;

// Everything a bare chip on `bus` ("spi" or "i2c") needs: the bus words in
// the node's section, the chip settings in `chipSection` ("ChipJ5").
inline TestParameterSet ChipParameters(const std::string& bus, uint32_t chipSection = kChipJ5) {
  TestParameterSet parameters;
  parameters.Set(kSourceSection, Fnv1a("Connection"), StringValue({"FT4222"}))
      .Set(kSourceSection, Fnv1a("Interface"), StringValue({bus == "i2c" ? "I2C" : "SPI"}))
      .Set(kSourceSection, Fnv1a("Address"), Int32Value({0x2C}))
      .Set(kSourceSection, Fnv1a("SCLKSpeedHZ"), Int32Value({5000000}))
      .Set(kSourceSection, Fnv1a("SensorModule"), StringValue({"J5MA"}))
      .Set(chipSection, Fnv1a("CenterFreq"), Int32Value({3}))
      .Set(chipSection, Fnv1a("TXPower"), Int32Value({2}))
      .Set(chipSection, Fnv1a("PRFDivisor"), Int32Value({16}))
      .Set(chipSection, Fnv1a("DACRange"), Int32Value({600, 1450}))
      .Set(chipSection, Fnv1a("FrameArea"), FloatValue({1.0f, 3.0f}))
      .Set(chipSection, Fnv1a("FPS"), FloatValue({20.0f}))
      .Set(chipSection, Fnv1a("Iterations"), Int32Value({16}))
      .Set(chipSection, Fnv1a("PulsesPerStep"), Int32Value({5}))
      .Set(chipSection, Fnv1a("DownConversion"), Int32Value({0}))
      .Set(chipSection, Fnv1a("BytesPerCounter"), Int32Value({3}));
  return parameters;
}

// A flow of one tapped "j5Source" reading its own section (and so "ChipJ5").
class SourceFlow : public TappedNodeFlow {
 public:
  explicit SourceFlow(std::size_t frames)
      : TappedNodeFlow(J5Source::kTypeId, "j5Source", {kSourceSection}, frames) {}
};

inline const Serialization::Parameter* FindIn(const Serialization::ParameterSet* set, uint32_t section,
                                              uint32_t key) {
  return Serialization::FindParameter(Serialization::FindSection(set, section), key);
}

template <typename T>
std::vector<T> Values(const Serialization::Parameter* parameter) {
  if (parameter == nullptr) return {};
  const auto* data = ElementTraits<T>::Data(*parameter->value());
  return data == nullptr ? std::vector<T>{} : std::vector<T>(data->begin(), data->end());
}

inline std::vector<uint16_t> ShapeOf(const Serialization::Parameter* parameter) {
  const auto* shape = parameter == nullptr ? nullptr : parameter->value()->shape();
  return shape == nullptr ? std::vector<uint16_t>{} : std::vector<uint16_t>(shape->begin(), shape->end());
}

}  // namespace Halvex::Corvane::testing
