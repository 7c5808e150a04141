#pragma once
// Parameters of a snappy tracker over both maps (sections kFastMapSection and
// kSlowMapSection) and of the combiner, for the scripted walker: thresholds
// at 10 dB (its clusters hold 30 dB), ChipJ5 at 200 frames per second; and
// the flow of a recording through both.
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Nodes/DSP/NoiseMapControllerHelper.h"
#include "Nodes/ThresholdAndCluster2D/tests/ThresholdAndClusterTestSupport.h"
#include "Nodes/tests/FlowNodeDescription.h"
#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane::testing {

constexpr uint32_t kFastMapSection = Fnv1a("snappy.fast");
constexpr uint32_t kSlowMapSection = Fnv1a("snappy.slow");
constexpr uint32_t kCombinerSection = Fnv1a("AppLogicCombiner");
constexpr uint32_t kSnappySourceSection = Fnv1a("Source");
// Node ids: the nodes' type ids.
constexpr uint32_t kSnappyId = 0xe3033d12;
constexpr uint32_t kCombinerId = 0xe40c906f;

// A section or key under its fixed number or under the hash of its name.
inline uint32_t Key(bool named, uint32_t fixed, const char* name) { return named ? Fnv1a(name) : fixed; }

inline ValueBuilder Table(int32_t a, int32_t b, int32_t c, int32_t d) {
  return [=](flatbuffers::FlatBufferBuilder& fbb) {
    const int32_t values[] = {a, b, c, d};
    const uint16_t shape[] = {2, 2};
    return CreateTypedVariantArray<int32_t>(fbb, values, shape);
  };
}

inline void AddMap(TestParameterSet& set, uint32_t kind, uint32_t section) {
  set.Merge(DetectionParameters(64, 10.0f, kind, section))
      .Set(section, Fnv1a("dBVec"), FloatValue({10.0f, 10.0f}))
      .Set(section, Fnv1a("RangeVec"), FloatValue({0.0f, 10.0f}))
      .Set(section, NoiseMapControllerHelper::kSemanticKey, UInt32Value({kind}));
}

// The detector and crude-track sections: fast M-of-N 3 of 5 on, 4 of 6 off,
// crude tracks alike.
inline TestParameterSet PresenceDetectorParameters(int32_t mode, bool named = false) {
  TestParameterSet set;
  const uint32_t detector = Key(named, 0x9b5d8b68, "PresenceDetector");
  const uint32_t crude = Key(named, 0x053a0cfd, "CrudeTrack");
  set.Set(detector, Fnv1a("Enable"), BoolValue({1}))
      .Set(detector, Key(named, 0x0fea2a3d, "Mode"), Int32Value({mode}))
      .Set(detector, Key(named, 0x7daedb1e, "FastM"), Table(0, 3, 4, 0))
      .Set(detector, Key(named, 0x452f5a17, "FastN"), Table(0, 5, 6, 0))
      .Set(detector, Key(named, 0x7eaedcb1, "SlowM"), Table(0, 1, 1, 0))
      .Set(detector, Key(named, 0x442f5884, "SlowN"), Table(0, 1, 1, 0))
      .Set(detector, Key(named, 0xbfdfd3de, "StateTableFromAbsent"), Table(0, 1, 1, 1))
      .Set(detector, Key(named, 0x94141000, "StateTableFromPresent"), Table(0, 1, 1, 1))
      .Set(crude, Key(named, 0x4c9fe983, "CrudeM"), Table(0, 3, 4, 0))
      .Set(crude, Key(named, 0x3064ebd0, "CrudeN"), Table(0, 5, 6, 0))
      .Set(crude, Key(named, 0xdb39bb87, "AssociationGates"), FloatValue({0.5f, 2.0f}));
  return set;
}

inline TestParameterSet SnappyParameters(int32_t mode, bool named = false) {
  TestParameterSet set;
  AddMap(set, kFastSemantic, kFastMapSection);
  AddMap(set, kSlowSemantic, kSlowMapSection);
  set.Set(kChipSection, Fnv1a("FPS"), FloatValue({200.0f}));
  return set.Merge(PresenceDetectorParameters(mode, named));
}

inline TestParameterSet CombinerParameters(int32_t mode) {
  TestParameterSet set;
  set.Set(kCombinerSection, Fnv1a("CombineMode"), Int32Value({mode}));
  return set;
}

// "fileSource" playing the recording that `parameters` name (section
// kSnappySourceSection, "Path") into the snappy tracker and the tapped combiner;
// every node reads `parameters`.
inline Serialization::LinearFlowT SnappyCombinerFlow(const std::vector<uint8_t>& parameters) {
  Serialization::LinearFlowT flow;
  flow.nodes.push_back(MakeFlowNode(1, "fileSource", NodeFlagRoot, {0}, 1, kSnappySourceSection, parameters));
  flow.nodes.push_back(MakeFlowNode(kSnappyId, "snappyTracker", NodeFlagNone, {1}, 2, kFastMapSection, parameters));
  flow.nodes.back()->sections.emplace_back(0, kSlowMapSection);
  flow.nodes.push_back(
      MakeFlowNode(kCombinerId, "appLogicCombinerNode", NodeFlagTap, {2}, 3, kCombinerSection, parameters));
  flow.partitions.emplace_back(0, 3, false);
  flow.frameCount = 4;
  return flow;
}

}  // namespace Halvex::Corvane::testing
