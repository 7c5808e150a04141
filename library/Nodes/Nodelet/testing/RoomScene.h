#pragma once
// A deterministic room for the presence chain's tests and benchmarks: radar
// frames [2, 96] (row 0 I, row 1 Q) of static clutter with a little noise,
// and a person walking from input bin 20 to bin 40 (decimated bins 5 to 10)
// while `walking` says so, the phase turning as the distance changes. The
// chain settings suit it: 24 decimated bins, one detection per frame while
// someone moves, presence after 3 of 6 frames, absence after 12 empty ones.
#include <cmath>
#include <cstdint>
#include <vector>

#include "Nodes/Nodelet/algorithms/nodelet.h"
#include "Nodes/Nodelet/testing/ParameterSetBuilder.h"

namespace NodeletScene {

constexpr int kInputBins = 96;
constexpr int kDecimation = 4;
constexpr int kDecimatedBins = kInputBins / kDecimation;
constexpr uint16_t kThreshold = 20000;
constexpr int kRangeStepCm = 50;  // range table: 50, 100, .. cm per decimated bin
constexpr int kRangeCm = 1150;    // the 23rd entry: bins up to 22 are searched

class Room {
 public:
  // Frames [walkStart, walkEnd) hold the walker.
  Room(int walkStart, int walkEnd) : walkStart_(walkStart), walkEnd_(walkEnd) {}

  std::vector<int16_t> Frame(int frame) {
    std::vector<int16_t> radar(2 * kInputBins);
    const bool walking = frame >= walkStart_ && frame < walkEnd_;
    const double centre = 20.0 + (frame - walkStart_) * 0.5;
    for (int bin = 0; bin < kInputBins; ++bin) {
      double i = 1500.0 * std::cos(0.37 * bin);
      double q = (bin % 7 < 3 ? 1500.0 : 750.0) * std::sin(0.37 * bin);
      if (walking && std::abs(bin - centre) <= 2.0) {
        i += 400.0 * std::cos(0.6 * frame);
        q += 400.0 * std::sin(0.6 * frame);
      }
      noise_ = noise_ * 1664525u + 1013904223u;
      radar[bin] = static_cast<int16_t>(std::lround(i) + int(noise_ >> 29) - 4);
      radar[kInputBins + bin] = static_cast<int16_t>(std::lround(q) + int((noise_ >> 26) & 7) - 4);
    }
    return radar;
  }

 private:
  int walkStart_;
  int walkEnd_;
  uint32_t noise_ = 12345;
};

// The chain's static configuration, as the flow's parameters give it.
inline void ConfigureChain(rw_config_t& config) {
  config = rw_config_t{};
  rw_config_attach(&config);
  config.RangeBins = kInputBins;
  config.DecimFactor = kDecimation;
  config.StaticRemovalInitFrames = 3;
  config.StaticRemovalWeightFactor = 8;
  config.IIRInitFilter = 2;
  config.IIRWeightA = 4;
  config.IIRWeightB = 2;
  config.detector.FirstRangeBin = 1;
  config.detector.LastRangeBin = kRangeCm / kRangeStepCm - 1;
  for (auto& threshold : config.detector.detector_thresholds) {
    threshold = kThreshold;
  }
  config.AppLogicOccupancyM[0] = 3;
  config.AppLogicOccupancyN[0] = 6;
  config.AppLogicOccupancyM[1] = 12;
  config.AppLogicOccupancyN[1] = 12;
  config.AppLogicOccupancyRangeMargin = 1;
}

// The chain as a flow: host frames -> subgraph [range decimation -> static
// removal -> IIR smoothing -> detector] -> occupancy presence logic, both
// tapped as are the detector's frames; all wrappers read the section "nodelet".
inline const char* const kRoomFlow = R"(<?xml version="1.0"?>
<graph>
  <sharedMemory>
    <block id="NodeletGlobalConfig" size="512" alignment="16"/>
  </sharedMemory>
  <processing defaultImpl="CPP">
    <frameInput/>
    <NodeletWrapper_rangedecimation subgraphBegin="samples" section="nodelet"/>
    <NodeletWrapper_staticremoval section="nodelet"/>
    <NodeletWrapper_iir_smoothing section="nodelet"/>
    <NodeletWrapper_detector subgraphEnd="samples" section="nodelet" tapOutput="true"/>
    <NodeletWrapper_app_logic_occupancy section="nodelet" tapOutput="true"/>
  </processing>
  <connections>
    <frameInput>
      <NodeletWrapper_rangedecimation>
        <NodeletWrapper_staticremoval>
          <NodeletWrapper_iir_smoothing>
            <NodeletWrapper_detector>
              <NodeletWrapper_app_logic_occupancy/>
            </NodeletWrapper_detector>
          </NodeletWrapper_iir_smoothing>
        </NodeletWrapper_staticremoval>
      </NodeletWrapper_rangedecimation>
    </frameInput>
  </connections>
</graph>
)";

// The flow's parameters for the settings of ConfigureChain.
inline std::vector<uint8_t> ChainParameters() {
  using Halvex::Corvane::Nodelet::Testing::Parameters;
  std::vector<int32_t> table;
  for (int bin = 0; bin < kDecimatedBins; ++bin) {
    table.push_back((bin + 1) * kRangeStepCm);
  }
  return Parameters()
      .Section("nodelet")
      .Int("RangeBins", kInputBins)
      .Int("DecimFactor", kDecimation)
      .Int("StaticRemovalInitFrames", 3)
      .Int("StaticRemovalWeightFactor", 8)
      .Int("IIRInitFilter", 2)
      .Int("IIRWeightA", 4)
      .Int("IIRWeightB", 2)
      .Int("FirstRangeBin", 1)
      .Int("SensitivityLevel", 1)
      .Ints("DetectorThresholds", std::vector<int32_t>(kDecimatedBins, kThreshold), {1, kDecimatedBins})
      .Int("FirstRangeAllowed", kRangeStepCm)
      .Int("LastRangeAllowed", kDecimatedBins * kRangeStepCm)
      .Int("Range_cm", kRangeCm)
      .Ints("RangeLookUpTable", table)
      .Ints("AppLogicOccupancyM", {3, 12})
      .Ints("AppLogicOccupancyN", {6, 12})
      .Int(1565192476u, 1)  // AppLogicOccupancyRangeMargin
      .Build();
}

}  // namespace NodeletScene
