#pragma once
// "snappyTracker": presence from the cluster frames of a range-Doppler road.
// The frame's clusters go through the presence detector, whose detection-
// based and crude-track reports leave as one presence3 frame; in mode 0 the
// node also tells the noise-map nodes whether to freeze their maps.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Nodes/AppNodes/AppLogicDetector.h"
#include "Nodes/DSP/ClusterListHelper.h"
#include "Nodes/DSP/NoiseMapControllerHelper.h"
#include "Nodes/DSP/RangeDopplerTables.h"
#include "Nodes/DSP/ThresholdParamHelper.h"

namespace Halvex::Corvane {

class SnappyTrackerNode : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = 0xe3033d12;  // "snappyTracker"

  explicit SnappyTrackerNode(uint32_t nodeId);
  ~SnappyTrackerNode() override;

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;

  void initialise(RDType type);
  void initialiseAppLogicDetector(RDType type);
  void initAppLogicDetector_rdfast();
  void initAppLogicDetector_rdslow();
  void initAppLogicDetector_rdfast_crude();
  void publishParametersForNoiseMapFreeze(uint32_t key);

 private:
  void readDetectorParameters(gsl::span<const uint8_t> parameters);
  // The type's threshold helper; a configuration fault while it is not valid.
  const ThresholdParamHelper& validThresholds(RDType type) const;
  void returnDetections();
  void writeOutput(SignalFrame& slot, uint32_t counter, uint64_t timestamp);

  std::size_t listCount_ = 2;
  bool slowSeen_ = false;
  std::map<RDType, bool> typeInitialised_;
  frameConfig frameConfig_;
  std::vector<uint32_t> keys_{kRangeDopplerFastSemantic, kRangeDopplerSlowSemantic};
  std::map<RDType, std::unique_ptr<NoiseMapControllerHelper>> noiseMapHelpers_;
  std::map<RDType, std::unique_ptr<ThresholdParamHelper>> thresholdHelpers_;
  std::unique_ptr<ClusterListHelper> clusterLists_;
  float frameRate_ = 0.0f;
  uint32_t lastCounter_ = 0;
  double time_ = 0.0;
  bool firstStep_ = true;
  // Exists from construction: a build-up before any parameters still has one.
  std::unique_ptr<AppLogicDetector> detector_ = std::make_unique<AppLogicDetector>();
  std::vector<float> rangeInterval_{0.0f, 100.0f};
  uint32_t rows_ = 2;
  std::vector<float> presenceRows_;
  std::array<uint32_t, 2> sourceIds_{1, 2};
  std::vector<float> freezeIntervalsSlow_;
  std::vector<float> freezeIntervalsFast_;
  std::vector<ClusterList> lists_;
  flatbuffers::FlatBufferBuilder messageBuilder_{256};
};

}  // namespace Halvex::Corvane
