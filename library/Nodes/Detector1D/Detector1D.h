#pragma once
// "Detector1D": the power of every range bin of a J5 baseband frame against
// a range-dependent threshold (a breakpoint table in dB per sensitivity
// level, interpolated per bin), turned into one-dimensional cluster rows in
// the cluster-frame format of the two-dimensional detectors. With debug on,
// the frame also carries detection rows and the power, threshold and range
// of every bin. The tables take effect at set-up, on the first frame that
// carries the geometry; frames before it give Break.
#include <boost/container/static_vector.hpp>
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/FlowNodeConfiguration.h"
#include "Core/FrameConfig.h"
#include "Core/ParameterHelper.h"
#include "Nodes/Detector1D/ThresholdingModule1D.h"

namespace Halvex::Corvane {

template <typename T, std::size_t N>
using ConfigurationVector = boost::container::static_vector<T, N>;

constexpr uint32_t kDetector1DTypeId = Fnv1a("Detector1D");
constexpr std::size_t kMaxSensitivityLevels = 10;
constexpr std::size_t kMaxBreakpoints = 10;

using BreakpointRow = ConfigurationVector<float, kMaxBreakpoints>;
using BreakpointTable = ConfigurationVector<BreakpointRow, kMaxSensitivityLevels>;

template <>
struct FlowNodeConfiguration<kDetector1DTypeId> {
  bool useNormalization = false;
  float normalizationFactor = 1.0f;
  int32_t maxDetections = 0;
  int32_t maxClusters = 0;
  bool debug = false;
  int32_t sensitivityLevelIndex = 0;
  int32_t skipFrames = 0;
  bool useMofN = false;
  int32_t M = 1;
  int32_t N = 1;
  BreakpointTable thresholds;  // dB, one row per sensitivity level
  BreakpointTable ranges;      // metres, ascending, one row per level
};

class Detector1D : public FlowNode {
 public:
  explicit Detector1D(uint32_t nodeId) : FlowNode(nodeId) {}
  Detector1D(uint32_t nodeId, const FlowNodeConfiguration<kDetector1DTypeId>& configuration)
      : FlowNode(nodeId), configuration_(configuration) {}

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

  // Per-bin thresholds and ranges of the selected level from the geometry.
  void Interpolate();

  struct SensitivityLevel {
    BreakpointRow thresholds;
    BreakpointRow ranges;  // shifted by the geometry's range offset
    std::vector<float> thresholdsPerBin;
    std::vector<float> rangePerBin;

    void Interpolate(const BreakpointRow& rangeRow, const BreakpointRow& thresholdRow, int lastBin, int firstBin,
                     const frameConfig& geometry);
  };

 private:
  void ReadSection(ParameterHelper::SectionRef section);
  // The settings checks of BuildUp, repeated at set-up since parameters may
  // change in between.
  void CheckSettings() const;
  void initialise();
  void WriteOutput(SignalFrame& slot, const Serialization::SignalFrame& input);

  FlowNodeConfiguration<kDetector1DTypeId> configuration_;
  frameConfig geometry_;
  boost::container::static_vector<int, 2> binInterval_;
  SensitivityLevel levels_[kMaxSensitivityLevels];
  std::vector<float> power_;
  std::vector<float> clusterRows_;
  std::vector<float> detectionRows_;
  int32_t frameCounter_ = 0;
  int32_t detectionCount_ = 0;
  int32_t clusterCount_ = 0;
  bool stateChangesWritten_ = false;
  Algorithms::ThresholdingModule1D module_;
};

template <>
FlowNode* CreateNodeByTypeId<kDetector1DTypeId>(uint32_t nodeId,
                                                const FlowNodeConfiguration<kDetector1DTypeId>& configuration);

}  // namespace Halvex::Corvane
