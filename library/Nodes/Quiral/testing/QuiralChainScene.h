#pragma once
// A synthetic J5 recording for the Quiral chain's tests and benchmark, and
// the chain as a flow: fileSource -> two QuiralEmulationDecimators -> the
// power-channel shuffler -> QuiralDetectionNode <-> QuiralStateMachineNode.
//
// The room: 18 bins of 4-byte counters, a steady reference at bin 2, a static
// reflector at bin 6, a common random phase per frame and a little noise; a
// person moving at 1/8 cycle per frame stands at bins 10, 9 and 8 for 40
// frames each (frames 20 to 139) and is gone afterwards. The decimators
// divide by exactly 1, so the counters are the detector's samples.
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/Hash.h"
#include "Core/SignalFrameHelper.h"
#include "Core/tests/ParameterHelperTestSet.h"
#include "Nodes/J5Common/ChipJ5.h"
#include "Nodes/Quiral/QuiralIds.h"
#include "Nodes/tests/FlowNodeDescription.h"
#include "schema/LinearFlow_generated.h"

namespace QuiralChain {

namespace Ids = Halvex::Corvane::QuiralIds;
using Halvex::Corvane::Fnv1a;

constexpr int kBins = 18;
constexpr int kBytesPerCounter = 4;
constexpr int kFrames = 260;
constexpr float kFps = 20.0f;
constexpr int kNoTarget = -1;
constexpr float kBinLengthCm = 25.0f;
// Distance of 0-based bin k as the state machine reports it: a quarter bin past the bin's start.
inline float DistanceOfBin(int bin) { return (bin + 0.25f) * kBinLengthCm / 100.0f; }

inline int TargetBin(int frame) { return frame >= 20 && frame < 140 ? 10 - (frame - 20) / 40 : kNoTarget; }

class Room {
 public:
  // Counters of one frame, [bins, 2, bytes per counter], little-endian.
  std::vector<uint8_t> Frame(int frame) {
    const double pi = std::acos(-1.0);
    const std::complex<double> turn = std::polar(1.0, phase_(random_));
    std::vector<uint8_t> bytes(kBins * 2 * kBytesPerCounter);
    for (int bin = 0; bin < kBins; ++bin) {
      std::complex<double> value(noise_(random_), noise_(random_));
      if (bin == 2) value += 1000.0;
      if (bin == 6) value += std::complex<double>(300.0, -400.0);
      if (bin == TargetBin(frame)) value += std::polar(200.0, 2.0 * pi * frame / 8.0);
      value *= turn;
      const int32_t counters[2] = {static_cast<int32_t>(std::lround(value.real())),
                                   static_cast<int32_t>(std::lround(value.imag()))};
      for (int c = 0; c < 2; ++c) {
        const auto raw = static_cast<uint32_t>(counters[c]);
        for (int b = 0; b < kBytesPerCounter; ++b) {
          bytes[(bin * 2 + c) * kBytesPerCounter + b] = static_cast<uint8_t>(raw >> (8 * b));
        }
      }
    }
    return bytes;
  }

 private:
  std::mt19937 random_{44};
  std::normal_distribution<double> noise_{0.0, 2.0};
  std::uniform_real_distribution<double> phase_{0.0, 2.0 * std::acos(-1.0)};
};

// One recorded frame: the geometry travels with the first.
inline void WriteFrame(Halvex::Corvane::SignalFrame& slot, int frame, const std::vector<uint8_t>& bytes,
                       uint32_t signal = Ids::kRadarJ5) {
  using namespace Halvex::Corvane;
  using namespace Halvex::Corvane::testing;
  const frameConfig geometry{true, kBins, 0.0f, kBinLengthCm / 100.0f, 1};
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto changes = frame == 0 ? createStateChanges(fbb, geometry) : StateChangesOffset{};
    return BuildSignalFrame<uint8_t>(fbb, {kBins, 2, kBytesPerCounter}, static_cast<uint32_t>(frame + 1),
                                     50000u * static_cast<uint64_t>(frame), signal, Ids::kBasebandBytes, bytes,
                                     changes);
  });
}

inline void WriteRecording(const std::string& path, uint32_t signal = Ids::kRadarJ5, int frames = kFrames) {
  std::ofstream out(path, std::ios::binary);
  Room room;
  Halvex::Corvane::SignalFrame slot;
  for (int frame = 0; frame < frames; ++frame) {
    WriteFrame(slot, frame, room.Frame(frame), signal);
    const auto bytes = slot.GetBuffer();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// Node ids and sections of the flow.
constexpr uint32_t kSourceId = 40;
constexpr uint32_t kLowDecimatorId = 41;
constexpr uint32_t kHighDecimatorId = 42;
constexpr uint32_t kShufflerId = 43;
constexpr uint32_t kDetectorId = 44;
constexpr uint32_t kStateMachineId = 45;
constexpr uint32_t kSourceSection = Fnv1a("Source");
constexpr uint32_t kLowSection = Fnv1a("LowPower");
constexpr uint32_t kHighSection = Fnv1a("HighPower");
constexpr uint32_t kShufflerSection = Fnv1a("Shuffler");

// The chain behind a root node of `sourceType` (reading kSourceSection) in slot 1.
inline std::vector<uint8_t> LinearFlow(const char* sourceType = "fileSource") {
  using namespace Halvex::Corvane;
  using namespace Halvex::Corvane::testing;
  Halvex::Serialization::LinearFlowT flow;
  flow.nodes.push_back(MakeFlowNode(kSourceId, sourceType, NodeFlagRoot, {0}, 1, kSourceSection));
  flow.nodes.push_back(MakeFlowNode(kLowDecimatorId, "QuiralEmulationDecimator", NodeFlagNone, {1}, 2, kLowSection));
  flow.nodes.push_back(MakeFlowNode(kHighDecimatorId, "QuiralEmulationDecimator", NodeFlagNone, {1}, 3, kHighSection));
  flow.nodes.push_back(
      MakeFlowNode(kShufflerId, "QuiralEmulationPowerChannelShuffler", NodeFlagNone, {2, 3}, 4, kShufflerSection));
  flow.nodes.push_back(
      MakeFlowNode(kDetectorId, "QuiralDetectionNode", NodeFlagSubscribe | NodeFlagTap, {4}, 5, kShufflerSection));
  flow.nodes.push_back(MakeFlowNode(kStateMachineId, "QuiralStateMachineNode", NodeFlagTap, {5}, 6, kShufflerSection));
  flow.partitions.emplace_back(0, 1, false);
  flow.partitions.emplace_back(1, 6, false);
  flow.frameCount = 7;
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Halvex::Serialization::LinearFlow::Pack(fbb, &flow));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// The emulation nodes' settings: both channels pass every frame on alone,
// divided by exactly 1.
inline void EmulationParameters(Halvex::Corvane::testing::TestParameterSet& set) {
  using namespace Halvex::Corvane;
  using namespace Halvex::Corvane::testing;
  const float downscale = 1.0f / kFps;
  for (const uint32_t channel : {kLowSection, kHighSection}) {
    set.Set(channel, Ids::kDecimationFactorKey, Int32Value({1}))
        .Set(channel, Ids::kRangeDecimFactorKey, Int32Value({1}))
        .Set(channel, Ids::kNumFramesToDecimateKey, Int32Value({1}))
        .Set(channel, Ids::kAdditionalDownscalingKey, FloatValue({downscale}));
  }
  set.Set(kShufflerSection, Ids::kRangeDecimFactorKey, Int32Value({1}))
      .Set(kChipJ5Section, kIterationsKey, Int32Value({16}))
      .Set(kChipJ5Section, kPulsesPerStepKey, Int32Value({5}));
}

// The detector and state machine as the synthetic room suits them.
inline void PresenceParameters(Halvex::Corvane::testing::TestParameterSet& set) {
  using namespace Halvex::Corvane;
  using namespace Halvex::Corvane::testing;
  const std::vector<int32_t> thresholds(kBins, 5000);
  set.Set(Ids::kDcMapSection, Ids::kCoeffsKey, FloatValue({0.875f, 0.875f, 0.875f, 0.875f, 0.875f}))
      .Set(Ids::kDcMapSection, Ids::kInitFramesKey, Int32Value({5}))
      .Set(Ids::kPnCorrectionSection, Ids::kRefBinKey, Int32Value({2}))
      .Set(Ids::kSamplingSection, Ids::kSamplingPowerKey, StringValue({"single", "double"}))
      .Set(Ids::kRangeDecimSection, Ids::kFactorKey, Int32Value({1}))
      .Set(Ids::kThresholdingSection, Ids::kZoneStartKey, Int32Value({4}))
      .Set(Ids::kThresholdingSection, Ids::kZoneBinsKey, Int32Value({14}))
      .Set(Ids::kThresholdingSection, Ids::kNBinsKey, Int32Value({kBins}));
  for (const uint32_t key : Ids::kThresholdKeys) set.Set(Ids::kThresholdingSection, key, Int32Value(thresholds));
  set.Set(Ids::kRangeDopplerSection, Ids::kFftLengthKey, Int32Value({64}))
      .Set(Ids::kRangeDopplerSection, Ids::kPowerMultiplierKey, Int32Value({1}))
      .Set(Ids::kRangeDopplerSection, Ids::kDopplerWindowStartKey, FloatValue({0.0625f, 0.0625f}))
      .Set(Ids::kRangeDopplerSection, Ids::kDopplerWindowEndKey, FloatValue({2.0f, 2.0f}))
      .Set(Ids::kDetectorSection, Ids::kDetectorTypeKey, Int32Value({2, 2}));
  // State machine: rows are from-states, columns to-states.
  std::vector<int32_t> m(25, 0), n(25, 0);
  std::vector<float> low(25, 0.0f), high(25, 0.0f);
  const auto rule = [&](int from, int to, int32_t mValue, int32_t nValue) {
    m[from * 5 + to] = mValue;
    n[from * 5 + to] = nValue;
  };
  rule(1, 3, 5, 10);
  rule(1, 2, 25, 30);
  rule(3, 3, 3, 10);
  rule(3, 2, 20, 25);
  rule(2, 3, 5, 10);
  for (const int cell : {1 * 5 + 3, 2 * 5 + 3}) high[cell] = 20.0f;
  low[3 * 5 + 3] = -1.0f;  // around the estimate
  high[3 * 5 + 3] = 1.0f;
  set.Set(Ids::kStateMachineSection, Ids::kMKey, Int32Value(m))
      .Set(Ids::kStateMachineSection, Ids::kNKey, Int32Value(n))
      .Set(Ids::kStateMachineSection, Ids::kRangeLowKey, FloatValue(low))
      .Set(Ids::kStateMachineSection, Ids::kRangeHighKey, FloatValue(high))
      .Set(Ids::kStateMachineSection, Ids::kTrackFilterKey, FloatValue({0.0f, 0.0f, 0.0f, 0.5f, 0.0f}))
      .Set(Ids::kStateMachineSection, Ids::kUseDefaultDistanceKey, BoolValue({1}))
      .Set(Ids::kRangeSection, Ids::kRangeOffsetKey, Int32Value({0}))
      .Set(Ids::kRangeSection, Ids::kRangeBinLengthKey, FloatValue({kBinLengthCm}));
}

// Every setting of the chain behind fileSource playing the recording at `path`.
inline Halvex::Corvane::testing::TestParameterSet RecordingParameters(const std::string& path) {
  using namespace Halvex::Corvane;
  using namespace Halvex::Corvane::testing;
  TestParameterSet set;
  set.Set(kSourceSection, Fnv1a("Path"), StringValue({path}))
      .Set(kChipJ5Section, kBytesPerCounterKey, Int32Value({kBytesPerCounter}))
      .Set(kChipJ5Section, kFpsKey, FloatValue({kFps}));
  EmulationParameters(set);
  PresenceParameters(set);
  return set;
}

}  // namespace QuiralChain
