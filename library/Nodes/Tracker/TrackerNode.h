#pragma once
// "tracker": the multiple-hypothesis tracker over the cluster frames of the
// detection nodes. The first frame that carries the geometry ("DetectionZone")
// builds it up: pools, modules, detection logic. From then on each complete
// set of detection lists gives one tracking step and one output frame with
// the time, a 46-float row per live track and the ids retired in the step.
// Configuration applies before that first frame; afterwards only the runtime
// section TrackSort is read.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/Schema.h"
#include "Nodes/DSP/ClusterListHelper.h"
#include "Nodes/DSP/RangeDopplerTables.h"
#include "Nodes/DSP/RegisterParameterAdapter.h"
#include "Nodes/DSP/ThresholdParamHelper.h"
#include "Nodes/Tracker/DetectionLogicModule.h"
#include "Nodes/Tracker/KalmanModule.h"
#include "Nodes/Tracker/ModeChangeLogicModule.h"
#include "Nodes/Tracker/SerialisedTrack.h"
#include "Nodes/Tracker/TrackStatusModule.h"
#include "Nodes/Tracker/TrackerModule.h"
#include "Nodes/Tracker/TrackerSemantics.h"
#include "Nodes/Tracker/TrellisModule.h"
#include "Nodes/Tracker/WalkTest.h"

namespace Halvex::Corvane {

class TrackerNode : public FlowNode, public RegisterParameter::Adapter {
 public:
  static constexpr uint32_t kTypeId = SIGNAL_SEMANTIC_TRACKER;
  static constexpr uint32_t kDetectionRecords = 1000;
  using TrackPool = MemoryPool_linkedlist<trackEntry>;
  using TrackList = LinkedList_inv_xt<trackEntry>;

  explicit TrackerNode(uint32_t nodeId);
  ~TrackerNode() override;
  TrackerNode(const TrackerNode&) = delete;
  TrackerNode& operator=(const TrackerNode&) = delete;

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;

  // Output (TrackerOutput.cpp).
  void BuildSignalFrameBasicMatrixFloat(uint32_t counter, double time, uint64_t timestamp, SignalFrame& slot);
  static void serialiseTrackEntry(const trackEntry& track, float* row);
  static std::vector<SerialisedTrack> convertToSerialisedTrackList(const TrackList& list);
  static SerialisedTrack convertToSerialisedTrack(const trackEntry& track);
  // Writes the 79 x n matrix of serialisedTracks; more than 50 records throw
  // std::runtime_error and leave the slot as it was.
  void BuildSignalFrameFromTrackList(SignalFrame& slot, const Serialization::SignalFrame& source);

  // Ends the tracker and gives every track and detection back to its pool;
  // the pools stay. TearDown does this, then releases the pools.
  void returnAllRecords();

  bool builtUp = false;
  frameConfig frameGeometry;
  std::string outputFolder = "./";
  float fps = 0.0f;
  std::vector<uint32_t> rdTypeSectionKeys{kRangeDopplerFastSemantic, kRangeDopplerSlowSemantic};
  std::set<RDType> rdTypesPresent;
  int32_t rdTypesInUse = 1;
  std::map<RDType, std::unique_ptr<ThresholdParamHelper>> thresholdHelpers;
  std::unique_ptr<ClusterListHelper> clusterListHelper;
  ClusterPool* detectionPool = nullptr;
  std::vector<float> trackRows;
  // Filled by code built on the library; the node itself does not.
  std::vector<SerialisedTrack> serialisedTracks;
  std::array<double, kTrackMatrixRows * kTrackMatrixMaxTracks> trackMatrixBuffer{};
  std::array<uint32_t, kTrackMatrixMaxTracks> trackFlagBuffer{};
  std::vector<ClusterList> detectionLists;
  TrackPool* trackPool = nullptr;
  TrackerModule trackerModule;
  kalmanModule kalman;
  TrellisModule trellisModule;
  TrackStatusModule trackStatusModule;
  ModeChangeLogicModule modeChangeLogicModule;
  WalkTestConfig walkTestConfig;
  std::unique_ptr<DetectionLogicModule> detectionLogic;
  int32_t enableDebug = 0;
  bool sendTrackerStats = false;
  uint32_t lastFrameCounter = 0;
  double trackerTime = 0.0;
  bool firstTrackingStep = true;

 private:
  // Parameters (TrackerNodeParameters.cpp), in the order they are applied.
  void applyConfiguration(gsl::span<const uint8_t> parameters);
  void applyTrackerParameters();
  void applyTrellisParameters();
  void applyKalmanParameters();
  void applyTrackStatusParameters();
  void applyWalkTestParameters();
  void applyOtherParameters();
  void checkConfiguration();
  void HandleTrackSortParameters(gsl::span<const uint8_t> parameters);

  void buildUpFromGeometry();
  void RealBuildUp();
  void returnDetections();
  void releasePools();
};

}  // namespace Halvex::Corvane
