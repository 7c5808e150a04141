#pragma once
// The main range-Doppler road as a linear flow run through the C interface:
// a recording of J5 frames (seeded noise, with or without one moving point
// target) played by fileSource, cut into slow-time blocks by
// frameStorageBuffer, transformed by rangeDoppler_64, tracked by the noise
// map and thresholded and clustered by thresholdAndCluster2D; and the
// running of such flows with one tapped node.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Nodes/ThresholdAndCluster2D/tests/ThresholdAndClusterTestSupport.h"
#include "Nodes/tests/FlowNodeDescription.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane::testing {

constexpr int32_t kRoadRangeBins = 16;
constexpr int32_t kRoadTargetBin = 9;
constexpr int32_t kRoadBlock = 64;  // frames per map and between maps: independent maps
constexpr int32_t kRoadN = 64;
constexpr double kRoadTargetTurns = 5.0;  // Doppler turns per block: centred column N / 2 + 5
constexpr int kRoadMaps = 30;
constexpr uint32_t kRoadDetectorId = 24;
constexpr float kRoadThreshold_dB = 13.0f;
constexpr uint32_t kRoadChainSection = Fnv1a("Chain");
constexpr uint32_t kRoadSourceSection = Fnv1a("Source");
// Range of the target bin: 0.5 m to the first bin, 0.1 m per bin.
constexpr float kRoadTargetRange = 0.5f + 0.1f * kRoadTargetBin;

// The scene as a "signalframe" recording: complex noise of unit power per
// bin, plus a target of amplitude 8 (SNR 18 dB per frame) in the first
// `targetMaps` maps.
inline void WriteRoadScene(const std::string& path, int targetMaps) {
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, std::sqrt(0.5f));
  const frameConfig geometry{true, kRoadRangeBins, 0.5f, 0.1f, 1};
  std::ofstream out(path, std::ios::binary);
  SignalFrame slot;
  for (int t = 0; t < kRoadBlock * kRoadMaps; ++t) {
    std::vector<float> values(2 * kRoadRangeBins);
    for (float& value : values) {
      value = noise(random);
    }
    if (t < kRoadBlock * targetMaps) {
      const double phase = 2.0 * M_PI * kRoadTargetTurns * t / kRoadBlock;
      values[kRoadTargetBin] += static_cast<float>(8.0 * std::cos(phase));
      values[kRoadRangeBins + kRoadTargetBin] += static_cast<float>(8.0 * std::sin(phase));
    }
    WriteBaseband(slot, static_cast<uint32_t>(t + 1), 1000000 + 50 * t, values, t == 0 ? &geometry : nullptr);
    const auto bytes = slot.GetBuffer();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// Source and road in frame slots 0 to 5, the detector writing slot 5; a flow
// that goes on behind the detector appends its nodes and partition.
inline Serialization::LinearFlowT DetectionRoadFlow(uint32_t detectorFlags) {
  Serialization::LinearFlowT flow;
  const struct {
    uint32_t id;
    const char* type;
    uint32_t flags;
    std::vector<uint32_t> inputs;
    uint32_t output;
    uint32_t section;
  } nodes[] = {
      {20, "fileSource", NodeFlagRoot, {0}, 1, kRoadSourceSection},
      {21, "frameStorageBuffer", NodeFlagNone, {1}, 2, kRoadChainSection},
      {22, "rangeDoppler_64", NodeFlagNone, {2}, 3, kRoadChainSection},
      {23, "noisemap", NodeFlagNone, {3}, 4, kRoadChainSection},
      {kRoadDetectorId, "thresholdAndCluster2D", detectorFlags, {3, 4}, 5, kRoadChainSection},
  };
  for (const auto& n : nodes) {
    flow.nodes.push_back(MakeFlowNode(n.id, n.type, n.flags, n.inputs, n.output, n.section));
  }
  flow.partitions.emplace_back(0, 1, false);
  flow.partitions.emplace_back(1, 5, true);
  flow.frameCount = 6;
  return flow;
}

inline std::vector<uint8_t> PackFlow(const Serialization::LinearFlowT& flow) {
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Serialization::LinearFlow::Pack(fbb, &flow));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// Loads `flow`, sets `parameters` (none when empty) and runs the flow to its
// end through the C interface; the frames the tapped node `tapId` gave.
inline std::vector<std::vector<uint8_t>> RunTappedFlow(const std::vector<uint8_t>& flow,
                                                       const std::vector<uint8_t>& parameters, uint32_t tapId) {
  struct Tapped {
    uint32_t id;
    std::vector<std::vector<uint8_t>> frames;
  } tapped{tapId, {}};
  corvane_context* handle = corvane_create();
  const corvane_host_services services{
      [](void* user, uint32_t id, const uint8_t* data, size_t size) {
        auto* into = static_cast<Tapped*>(user);
        EXPECT_EQ(id, into->id);
        into->frames.emplace_back(data, data + size);
        return 0;
      },
      nullptr};
  corvane_set_host_services(handle, &services, &tapped);
  EXPECT_EQ(corvane_parse_flow_linear(handle, flow.data(), flow.size()), CORVANE_OK);
  if (!parameters.empty()) {
    EXPECT_EQ(corvane_set_parameters(handle, parameters.data(), parameters.size()), CORVANE_OK);
  }
  EXPECT_EQ(corvane_run(handle, nullptr, nullptr), CORVANE_OK);
  corvane_delete(handle);
  return std::move(tapped.frames);
}

// Every road node's parameters: the source's path, and the chain's section
// with the range-Doppler, noise-map and detection settings.
inline TestParameterSet DetectionRoadParameters(const std::string& recording, uint32_t mapKind) {
  TestParameterSet set = DetectionParameters(kRoadN, kRoadThreshold_dB, mapKind, kRoadChainSection);
  set.Set(kRoadSourceSection, Fnv1a("Path"), StringValue({recording}))
      .Set(kRoadChainSection, Fnv1a("FFTwinType"), Int32Value({1}))
      .Set(kRoadChainSection, Fnv1a("EPSRange"), FloatValue({0.1f}))  // 3 x 3 cells
      .Set(kRoadChainSection, 0x7e366b5d, FloatValue({-13.0f}))       // NoiseFloorInit, dB: about the noise of a map
      .Set(kRoadChainSection, 0x3672e75c, FloatValue({-100.0f}))      // map within [-100, +10] dB of the floor
      .Set(kRoadChainSection, 0x29ff73b6, FloatValue({10.0f}))
      .Set(kRoadChainSection, 0xfad92c35, FloatValue({-100.0f}))      // map steps
      .Set(kRoadChainSection, 0x5cf8cabe, FloatValue({100.0f}))
      .Set(kRoadChainSection, 0x31b30c81, FloatValue({-100.0f}))      // noise-floor steps
      .Set(kRoadChainSection, 0x9e63f052, FloatValue({100.0f}))
      .Set(kRoadChainSection, 0xd2be7314, FloatValue({0.5f}))         // map smoothing from 0.5 to 0.1 in 8 maps
      .Set(kRoadChainSection, 0x7410fd2c, FloatValue({0.1f}))
      .Set(kRoadChainSection, 0x07e1c7b6, Int32Value({8}))
      .Set(kRoadChainSection, 0x8ef63114, FloatValue({0.5f}))         // noise-floor smoothing
      .Set(kRoadChainSection, 0x0049072c, FloatValue({0.5f}))
      .Set(kRoadChainSection, 0x34318872, FloatValue({-10.0f, -0.1f, 0.0f, 10.0f}));
  return set;
}

class TempRecording {
 public:
  explicit TempRecording(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("corvane-" + name + "-" + std::to_string(::getpid()) + ".sf")) {}
  ~TempRecording() { std::filesystem::remove(path_); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace Halvex::Corvane::testing
