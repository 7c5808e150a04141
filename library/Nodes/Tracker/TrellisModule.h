#pragma once
// The multiple-hypothesis core: once per frame and track it tests every
// transition between the previous frame's live nodes and this frame's nine
// hypotheses (transition probability, speed window, Kalman gate), keeps the
// cheapest predecessor of each node (add-compare-select), moves the surviving
// nodes, picks the best and the reported node, and hands the track on to the
// status, walk-test and mode-change logic. All per-frame tables are fixed in
// size, so a step allocates nothing.
#include <array>
#include <cstdint>
#include <utility>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/Tracker/FixedVector.h"
#include "Nodes/Tracker/KalmanModule.h"
#include "Nodes/Tracker/TrackerTypes.h"

class trackEntry;
class TrackStatusModule;
class ModeChangeLogicModule;
class DetectionLogicModule;
struct WalkTestConfig;

class TrellisModule {
 public:
  static constexpr uint32_t kMaxNodes = 9;
  static constexpr uint32_t kMaxCurrentNodes = 15;
  static constexpr uint32_t kMaxPDTypes = 2;
  static constexpr uint32_t kMaxCandidates = 2;
  static constexpr uint32_t kNumStates = 15;
  static constexpr int32_t kNoNode = -1;

  using DetectionList = LinkedList_inv_xt<clusteringDetection>;
  using Detections = mht::FixedVector<clusteringDetection*, kMaxCandidates>;
  // Candidate (or accepted) detections by PD type, in order of preference.
  using Candidates = mht::FixedVector<Detections, kMaxPDTypes>;
  using Indices = mht::FixedVector<uint32_t, kMaxCandidates>;
  using AcceptedIndices = mht::FixedVector<Indices, kMaxPDTypes>;
  using NodeIndices = mht::FixedVector<uint32_t, mht::kNumModes>;
  using BestPrev = std::array<int32_t, kMaxNodes>;
  using NodeValues = mht::FixedVector<float, kMaxNodes>;
  using TransitionTable = mht::FixedTable<float, 6, 6>;
  using ModeLockTable = mht::FixedTable<float, 3, 3>;
  template <typename T>
  using PairTable = std::array<std::array<T, kMaxCurrentNodes>, kMaxNodes>;

  enum TransitionCase : uint32_t {
    TO_DETECTION = 0,
    PREDICTION_TO_PREDICTION_SAME_MODE = 1,
    PREDICTION_TO_PREDICTION_OTHER_MODE = 2,
    DETECTION_TO_PREDICTION_SAME_MODE = 3,
    DETECTION_TO_PREDICTION_OTHER_MODE = 4,
  };

  TrellisModule();

  void loadKalmanModule(kalmanModule* module) { kalman = module; }
  void loadTrackStatusModule(TrackStatusModule* module) { trackStatus = module; }
  void loadModeChangeLogicModule(ModeChangeLogicModule* module) { modeChangeLogic = module; }
  void loadWalkTestConfiguration(WalkTestConfig* config) { walkTestConfig = config; }

  // Refuses layouts beyond the fixed tables: more than two candidate groups
  // or nodes beyond index 8.
  void setNodesConfiguration(uint32_t numGroups, uint32_t firstGroup, uint32_t crudeGroups);
  // Throws std::out_of_range when a track could accept more detections of
  // one PD type than there are candidate groups.
  void checkLimits() const;
  void initialise(float trellisPeriod);
  void find_d2_R_and_vr_max();
  void doTrellis(double time, uint32_t frame, trackEntry& track, const Candidates& candidates,
                 const DetectionList& list, const DetectionLogicModule& detectionLogic);
  mht::Modes getSpeedCategory(float radialSpeed, uint32_t pdType) const;
  void stop();

  // Steps of doTrellis.
  void testAssociate(trackEntry& track, const Candidates& candidates, AcceptedIndices& acceptedIndices);
  bool testAssociate(trackEntry& track, uint32_t group, const clusteringDetection* detection);
  NodeIndices find2NodesVec(uint32_t group, const clusteringDetection* detection) const;
  BestPrev findBestPrevNodeVec(const trackEntry& track);
  // (cost, LLR increment) of the transition pn -> cn.
  std::pair<float, float> calcCostFunction(const trackEntry& track, uint32_t pn, uint32_t cn,
                                           const TransitionTable& trProbOfState,
                                           const ModeLockTable& modeLockOfState) const;
  // Kinematic terms of the detection nodes of cn's mode that pn reaches.
  void checkForEquivalentDetNodeTransition(uint32_t pn, uint32_t cn, NodeValues& out) const;
  TransitionCase findTransitionCase(uint32_t pn, uint32_t cn) const;
  void trellisUpdate(trackEntry& track, const BestPrev& bestPrev, const Candidates& accepted);
  void addDebugData(trackEntry& track, const BestPrev& bestPrev) const;

  // Standalone forms of steps done inline above.
  static uint32_t addCompareSelect(const NodeValues& values);
  void findExternalBestNode(trackEntry& track) const;
  void killNodesWithTooHighAccMetric(trackEntry& track) const;
  bool isModeLockControlled(const trackEntry& track, uint32_t pn, uint32_t cn) const;
  void runWalkTest(trackEntry& track, const DetectionList& list, const DetectionLogicModule& detectionLogic) const;

  uint32_t reducedIndex(uint32_t node) const;
  bool isCrudeDetectionNode(uint32_t node) const { return isDetectionNode(node, crudeNodes); }
  bool releasedSetFull() const { return releasedDetections.size() >= releasedCapacity; }
  // Reserves the released-detection set once; inserts never allocate after.
  void setReleasedCapacity(std::size_t capacity);

  mht::FixedVector<uint32_t, 3> maxDetsInParallel{0, 0, 0};
  mht::FixedTable<float, 3, 2> detFilterSpeed;
  mht::FixedTable<float, 3, 2> detFilterInitSpeed;
  float nodeMaxAccMet = 20.0f;
  mht::FixedVector<TransitionTable, kNumStates> trProb;
  mht::FixedVector<ModeLockTable, kNumStates> modeLockProb;
  mht::FixedVector<float, 2> llrV{-0.0f, 0.0f};
  mht::FixedVector<float, 2> missCostWeights{0.5f, 0.5f};
  mht::FixedVector<float, 2> missBaseCost{2.0f, 1.0f};
  kalmanModule* kalman = nullptr;
  TrackStatusModule* trackStatus = nullptr;
  ModeChangeLogicModule* modeChangeLogic = nullptr;
  WalkTestConfig* walkTestConfig = nullptr;
  NodeInfo trellisNodes{0, 0};
  NodeInfo crudeNodes{0, 0};
  PairTable<uint8_t> transitions{};
  PairTable<mht::StateVector> predictedStates{};
  PairTable<mht::Covariance> predictedCovariances{};
  NodeValues nodeAccMetric;
  NodeValues nodeAccLLR;
  PairTable<kalmanModule::Pair> d2Values{};
  PairTable<kalmanModule::Pair> gateValues{};
  Candidates associated;
  double currentTime = 0.0;
  uint32_t currentFrame = 0;
  float d2RMax = 1e-40f;
  float d2VMax = 1e-40f;
  mht::ReleasedDetectionSet releasedDetections;
  std::size_t releasedCapacity = 0;

 private:
  uint32_t numCrudeNodes() const;
  float kinematicTerm(uint32_t pn, uint32_t cn) const;
  // Cost of each tested transition, kept for the display.
  PairTable<float> costs{};
};
