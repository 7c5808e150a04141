#pragma once
// "noisemap": keeps, per range bin and for the Doppler bins of two
// intervals, a slowly adapting estimate of the background power of the
// range-Doppler rows it is fed, plus a scalar noise floor, and emits one
// noise-map frame per row (or the whole map at the last range bin). Range
// intervals named by node messages are frozen: they stop adapting, or adapt
// only in the frozen Doppler intervals.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/FrameTemplate.h"
#include "Core/Schema.h"
#include "Nodes/DSP/NoiseMapControllerHelper.h"
#include "Nodes/DSP/RangeDopplerHelper.h"
#include "Nodes/NoiseMap2D/NoiseMapModule.h"

namespace Halvex::Corvane {

class NoiseMapNode : public FlowNode {
 public:
  static constexpr std::size_t kMaxFreezeValues = 20;

  explicit NoiseMapNode(uint32_t nodeId) : FlowNode(nodeId) {}

  // Before initialisation: parameters; afterwards: freeze messages only.
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  void readParameters(gsl::span<const uint8_t> parameters, gsl::span<const ParameterSection> sections);
  void initialise();
  void initaliseNoiseMap(const RangeDopplerConfig& config);
  void HandleNoiseMapFreezeData(gsl::span<const uint8_t> parameters);
  std::size_t rangeBinOf(float range) const;
  void writeRowFrame(const Serialization::SignalFrame& input, SignalFrame& output, int32_t rangeBin,
                     bool mapInitialised);
  void writeMapFrame(const Serialization::SignalFrame& input, SignalFrame& output, int32_t rangeBin,
                     bool mapInitialised);

  frameConfig frameGeometry_;
  RangeDopplerHelper rdHelper_;
  NoiseMapControllerHelper controller_;
  Algorithms::NoiseMapModule module_;
  boost::container::static_vector<float, kMaxFreezeValues> freezeList_;
  std::vector<uint8_t> freezeFlags_;
  uint64_t frameCount_ = 0;
  uint64_t preInitUpdates_ = 2;
  std::size_t fftLength_ = 0;
  std::vector<float> collected_;
  // Every range bin's row frame has the same layout.
  FrameTemplate rowFrames_;
  bool initialised_ = false;
  bool stateChangesSentWithRows_ = false;
  bool stateChangesSentWithMaps_ = false;

  // Parameters.
  int32_t updateFrequency_ = 1;
  float preInitDuration_ = 0.0f;
  std::array<float, 2> noiseFloorDopplerRange_{0.0f, 100.0f};
  std::array<float, 2> noiseFloorRange_{0.0f, 100.0f};
  std::array<float, 4> noiseMapDopplerIntervals_{};
  std::array<float, 4> frozenDopplerIntervals_{};
  bool outputNoiseMap2D_ = false;
};

}  // namespace Halvex::Corvane
