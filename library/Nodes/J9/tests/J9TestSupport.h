#pragma once
// The J9 host source against the J9 target stand-in (j9_peer.py --serve):
// the peer, the node's parameters, the requests the peer saw and the scene
// its frames hold.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Hash.h"
#include "Core/Schema.h"
#include "Core/tests/ParameterHelperTestSet.h"
#include "J9Scene.h"
#include "Nodes/J9/ChipJ9.h"
#include "Nodes/J9/J9Semantics.h"
#include "Service/Connection/HXRPCMessage.h"
#include "Service/Connection/HXRPCMethod.h"
#include "Service/Connection/tests/J9PeerProcess.h"

namespace Halvex::Corvane::testing {

// Errors and warnings of the library, for the failure messages of the flow
// suites. The library keeps the first log function it is given, so the
// suites of one test program share this one.
inline std::string Log;
inline void CollectLog(void*, uint32_t level, const char* text) {
  if (level <= 1) Log += text;
}

using Halvex::Testing::J9PeerProcess;
using Halvex::Testing::PeerMessage;

constexpr uint32_t kSimDeviceId = 1659359474;
// The section the flows and the node tests give the source.
constexpr uint32_t kSourceSection = Fnv1a("NodeUnderTest");
constexpr uint32_t kDeviceSection0 = Fnv1a("DeviceID000");
constexpr uint32_t kRadarSourceSection = 0x7c83935e;

// What the source throws for a frame without a usable RF array.
constexpr const char* kMissingRf =
    "J9hostsource expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RF_FLOAT32 see Semantics";

// The settings the configuration sends after LoadFlow, in order, as the
// target receives them from a J9Parameters node.
struct ExpectedSetting {
  const char* name;
  Serialization::DataType type;
  std::vector<double> values;
};
inline const ExpectedSetting kConfigurationSettings[] = {
    {"FPS", Serialization::DataType::Float32, {10}},
    {"DoRadarConfig", Serialization::DataType::Bool, {1}},
    {"AdcClkPh180DelayRange", Serialization::DataType::Int32, {1}},
    {"AdcClkPh0DelayRange", Serialization::DataType::Int32, {2}},
    {"AdcClkPh180RiseDelay", Serialization::DataType::Int32, {3}},
    {"AdcClkPh180FallDelay", Serialization::DataType::Int32, {4}},
    {"AdcClkPh0RiseDelay", Serialization::DataType::Int32, {5}},
    {"AdcClkPh0FallDelay", Serialization::DataType::Int32, {6}},
    {"Adc0ThDutyCycleTrim", Serialization::DataType::Int32, {7}},
    {"Adc1ThDutyCycleTrim", Serialization::DataType::Int32, {8}},
    {"PulsePeriod", Serialization::DataType::Int32, {12}},
    {"MframesPerPulse", Serialization::DataType::Int32, {6}},
    {"PulsesPerIteration", Serialization::DataType::Int32, {35}},
    {"IterationsPerFrame", Serialization::DataType::Int32, {30}},
    {"TxPower", Serialization::DataType::Int32, {3}},
    {"InterleavedFrames", Serialization::DataType::Int32, {10}},
    {"Adc0SliceGain", Serialization::DataType::Int32, std::vector<double>(16, 32768)},
    {"Adc1SliceGain", Serialization::DataType::Int32, std::vector<double>(16, 32768)},
};

// A served target: --serve plus the knobs given.
inline std::vector<std::string> Served(std::vector<std::string> knobs = {}) {
  knobs.insert(knobs.begin(), "--serve");
  return knobs;
}

// The trims of one device in a DeviceID section: values 1 to 8, no slice gains.
inline TestParameterSet& DeviceTrims(TestParameterSet& parameters, uint32_t section, int32_t deviceId) {
  parameters.Set(section, Fnv1a("deviceID"), Int32Value({deviceId}));
  const char* trims[] = {"adc_clk_ph180_delay_range", "adc_clk_ph0_delay_range", "adc_clk_ph180_rise_delay",
                         "adc_clk_ph180_fall_delay",  "adc_clk_ph0_rise_delay",  "adc_clk_ph0_fall_delay",
                         "adc0_th_duty_cycle_trim",   "adc1_th_duty_cycle_trim"};
  for (int32_t i = 0; i < 8; ++i) {
    parameters.Set(section, Fnv1a(trims[i]), Int32Value({i + 1}));
  }
  return parameters;
}

// The node's own settings: IRQPin, FPS and SimPort.
inline TestParameterSet SourceParameters(int port, float fps = 10.0f) {
  TestParameterSet parameters;
  parameters.Set(kSourceSection, Fnv1a("IRQPin"), Int32Value({10}))
      .Set(kSourceSection, Fnv1a("FPS"), FloatValue({fps}))
      .Set(kSourceSection, Fnv1a("SimPort"), Int32Value({port}));
  return parameters;
}

// What a working sim node needs: its settings and the simulator's trims.
inline TestParameterSet J9Parameters(int port, float fps = 10.0f) {
  auto parameters = SourceParameters(port, fps);
  return DeviceTrims(parameters, kDeviceSection0, static_cast<int32_t>(kSimDeviceId));
}

// One request as the peer received it: method and the bytes after it.
struct Request {
  uint32_t method = 0;
  std::vector<uint8_t> body;
};

inline std::optional<Request> NextRequest(J9PeerProcess& peer) {
  for (auto message = peer.Received(); message; message = peer.Received()) {
    if (message->type == 0 && message->payload.size() >= 4) {
      Request request;
      request.method = ReadHXRPCLittleEndian32(message->payload.data());
      request.body.assign(message->payload.begin() + 4, message->payload.end());
      return request;
    }
  }
  return std::nullopt;
}

// Every request the peer saw until the host closed the link.
inline std::vector<Request> AllRequests(J9PeerProcess& peer) {
  std::vector<Request> requests;
  while (auto request = NextRequest(peer)) {
    requests.push_back(std::move(*request));
  }
  return requests;
}

// The one setting of a SetParameter request: key, element type, shape and
// values widened to double.
struct Setting {
  uint32_t key = 0;
  Serialization::DataType type = Serialization::DataType::Bool;
  std::vector<uint16_t> shape;
  std::vector<double> values;
};

inline std::optional<Setting> SettingOf(const Request& request) {
  flatbuffers::Verifier verifier(request.body.data(), request.body.size());
  if (request.method != HXRPCMethod::SetParameter || !verifier.VerifySizePrefixedBuffer<Serialization::ParameterSet>(nullptr)) {
    return std::nullopt;
  }
  const auto* set = flatbuffers::GetSizePrefixedRoot<Serialization::ParameterSet>(request.body.data());
  if (set->sections() == nullptr || set->sections()->size() != 1) return std::nullopt;
  const auto* section = set->sections()->Get(0);
  if (section->key() != kRadarSourceSection || section->parameters() == nullptr || section->parameters()->size() != 1) {
    return std::nullopt;
  }
  const auto* parameter = section->parameters()->Get(0);
  const auto* value = parameter->value();
  Setting setting;
  setting.key = parameter->key();
  setting.type = value->type();
  if (value->shape() != nullptr) setting.shape.assign(value->shape()->begin(), value->shape()->end());
  const auto take = [&](const auto* data) {
    if (data != nullptr) {
      for (const auto v : *data) setting.values.push_back(static_cast<double>(v));
    }
  };
  take(value->int32_data());
  take(value->float_data());
  take(value->bool_data());
  return setting;
}

// The scene of the peer and of the emulated board (seed 0) at 10 frames per
// second: frame n of `rows` rows of `columns` range bins; even frames come
// from Tx0, odd ones from Tx1.
inline std::vector<float> SceneFrame(uint32_t frame, uint32_t rows, uint32_t columns) {
  std::vector<float> samples(rows * columns);
  for (uint32_t row = 0; row < rows; ++row) {
    Emulation::J9SceneRow(0, frame, 10.0, frame % 2, row, columns, &samples[row * columns]);
  }
  return samples;
}

}  // namespace Halvex::Corvane::testing
