/*
 * Turns two plain descriptions, one of the node's settings and one of an RF frame, into the
 * parameter set and the input frame that drive the node. The same descriptions also feed the
 * tests' reference model, so node and model work from the same numbers. A setup becomes
 * parameters, which are applied before the node is built up; then each run writes a frame to the
 * input slot, processes it and reads the baseband back. The device id links the two sides: the
 * frame announces it and the device section holding the calibration carries it.
 */
#pragma once
// The downconverter under test: its keys, a calibrated parameter set, RF
// frames with the masks and the device id of a J9 source, and the node
// configured and built up.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "Nodes/J9/ChipJ9.h"
#include "Nodes/tests/NodeTestSupport.h"

namespace Halvex::Corvane::testing {

// This id and the two mask ids name arrays inside a frame; they are not parameter keys.
constexpr uint32_t kRf = 0x3e8db7e1;
constexpr uint32_t kTxMask = 0x430cd721;
constexpr uint32_t kRxMask = 0x17f316ef;

// Fixed ids of the node's keys, and the hashes of their names.
constexpr uint32_t kNumTx = 0xdfdf7598;
constexpr uint32_t kUseIQ = 0x3a220920;
constexpr uint32_t kIQDelay = 0x0654ed6b;
constexpr uint32_t kFir = 0x314d3e94;
constexpr uint32_t kAmpScaling = 0xd7881fa6;
constexpr uint32_t kRangeOffset = Fnv1a("range_offset");
constexpr uint32_t kUseCustom = Fnv1a("UseCustomCalibrationParameters");
constexpr uint32_t kOffsets = Fnv1a("RangeBinIndexOffset");
constexpr uint32_t kPhase = Fnv1a("PhaseOffset");
constexpr uint32_t kAmp = Fnv1a("SteeringAmp");
constexpr uint32_t kDeviceId = Fnv1a("deviceID");
// Ids of whole sections, unlike the keys above, which name values inside a section.
constexpr uint32_t kDevice0 = Fnv1a("DeviceID000");
constexpr uint32_t kDevice1 = Fnv1a("DeviceID001");
constexpr uint32_t kDevice2 = Fnv1a("DeviceID002");

constexpr int32_t kSampleId = 4711;
// Three parallel tables with one entry per path, at index Tx * channels + Rx, so each needs numTx
// * channels entries.
struct Calibration {
  std::vector<int32_t> offsets;
  std::vector<float> phase;  // degrees
  std::vector<float> amp;
};

// Tx0 and Tx1 of two channels, each entry different.
const Calibration kTwoByTwo{{0, 2, 1, 3}, {10.0f, -35.0f, 120.0f, 75.0f}, {1.0f, 0.8f, 1.3f, 0.6f}};

struct DownconverterSetup {
  int32_t numTx = 2;
  Calibration calibration = kTwoByTwo;
  // Chooses where Parameters puts the calibration: the node's own section if true, the device
  // section if false.
  bool custom = false;
  std::vector<float> fir = {0.25f, 0.5f, 0.25f};
  float ampScaling = 1.0f;
  float rangeOffset = 0.3f;
  bool iqBalance = false;
  // Empty means that the key is left out of the parameter set altogether.
  std::vector<float> iqDelay;
};

inline void SetCalibration(TestParameterSet& set, uint32_t section, const Calibration& calibration) {
  set.Set(section, kOffsets, Int32Value(calibration.offsets))
      .Set(section, kPhase, FloatValue(calibration.phase))
      .Set(section, kAmp, FloatValue(calibration.amp));
}

// The node's own section, plus the device section of kSampleId unless the
// calibration is custom.
inline TestParameterSet Parameters(const DownconverterSetup& setup) {
  TestParameterSet set = OwnSection({{kNumTx, Int32Value({setup.numTx})},
                                     {kFir, FloatValue(setup.fir)},
                                     {kAmpScaling, FloatValue({setup.ampScaling})},
                                     {kRangeOffset, FloatValue({setup.rangeOffset})},
                                     {kUseIQ, BoolValue({setup.iqBalance})},
                                     {kUseCustom, BoolValue({setup.custom})}});
  if (!setup.iqDelay.empty()) {
    set.Set(kNodeSection, kIQDelay, FloatValue(setup.iqDelay));
  }
  if (setup.custom) {
    SetCalibration(set, kNodeSection, setup.calibration);
  } else {
    // Must equal the id that the frame announces in its state changes; RfFrame uses the same
    // constant by default.
    set.Set(kDevice0, kDeviceId, Int32Value({kSampleId}));
    SetCalibration(set, kDevice0, setup.calibration);
  }
  return set;
}

// Tests fill this by position, so the order of the members matters: {2, 192, 2} means 2 channels,
// 192 bins and Tx mask 2.
struct RfFrame {
  uint32_t channels = 2;
  uint32_t bins = 150;
  uint32_t txMask = 1;
  uint32_t rxMask = 3;
  // Without a value, the frame is written without state changes.
  std::optional<int32_t> sampleId = kSampleId;
  uint32_t counter = 7;
  uint64_t timestamp = 1234;
  int seed = 1;
  bool boolMasks = false;
};

// Deterministic RF rows with content across the band.
inline std::vector<float> RfSamples(const RfFrame& frame) {
  std::vector<float> values(std::size_t{frame.channels} * frame.bins);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The index runs on across the rows, so channel 1 continues where channel 0 ends and the rows
    // differ. The seed changes both terms, giving each seed its own signal.
    values[i] = static_cast<float>(std::sin(0.37 * (i + 1) * frame.seed) + 0.5 * std::cos(2.9 * i + frame.seed));
  }
  return values;
}

// One byte per antenna, lowest bit first: 2 becomes {0, 1} and 3 becomes {1, 1}. Higher bits are
// dropped. Bytes are used because std::vector<bool> offers no pointer to an array of bool.
inline std::vector<uint8_t> MaskBits(uint32_t bits) {
  return {static_cast<uint8_t>(bits & 1u), static_cast<uint8_t>((bits >> 1) & 1u)};
}

inline void WriteRf(SignalFrame& slot, const RfFrame& frame) {
  const auto values = RfSamples(frame);
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // Built before the frame, because FlatBuffers does not allow one table to be started inside
    // another. An empty offset leaves the field out.
    const auto state =
        frame.sampleId ? createStateChangesJ9(fbb, *frame.sampleId, "1.0") : StateChangesOffset{};
    const ArrayShape rfShape{frame.channels, frame.bins};
    if (frame.boolMasks) {
      // Named variables, because the array entries below point into their storage while the frame
      // is built.
      const auto tx = MaskBits(frame.txMask);
      const auto rx = MaskBits(frame.rxMask);
      return BuildSignalFrameMultiArray(fbb, frame.counter, frame.timestamp, state, kRadarJ9,
                                        ArrayEntry<float>{kRf, rfShape, values},
                                        ArrayEntry<bool>{kTxMask, {2}, {reinterpret_cast<const bool*>(tx.data()), 2}},
                                        ArrayEntry<bool>{kRxMask, {2}, {reinterpret_cast<const bool*>(rx.data()), 2}});
    }
    // Here each mask is one UInt32 word of shape {1}, where the Bool form has two elements.
    return BuildSignalFrameMultiArray(fbb, frame.counter, frame.timestamp, state, kRadarJ9, kRf, rfShape, values,
                                      kTxMask, {1}, std::vector<uint32_t>{frame.txMask}, kRxMask, {1},
                                      std::vector<uint32_t>{frame.rxMask});
  });
}

inline std::vector<float> Output(NodeUnderTest& node) {
  return ReadValues<float>(node.Out(), kRadarJ9, kBasebandFloat);
}

// A configured, built-up node.
struct DownconverterUnderTest {
  explicit DownconverterUnderTest(const TestParameterSet& parameters) {
    // Parameters have to be in place before BuildUp, and calibration that arrives after the first
    // frame is ignored.
    node.Configure(parameters);
    node.node->BuildUp();
  }
  explicit DownconverterUnderTest(const DownconverterSetup& setup) : DownconverterUnderTest(Parameters(setup)) {}

  // Can be called repeatedly on one node, whose state carries over from frame to frame. A wrong
  // process result is recorded as a test failure, but the output is still read.
  std::vector<float> Run(const RfFrame& frame) {
    WriteRf(node.In(), frame);
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
    return Output(node);
  }

  NodeUnderTest node{"IF_DownConv_Node"};
};

}  // namespace Halvex::Corvane::testing
