#pragma once
// One track of the multiple-hypothesis tracker: its trellis of nine mode
// hypotheses, the detections it holds (shared with other tracks by an
// association count), its status, trellis state, counters, running mode
// change and walk test. Records live in a pool and pass through intrusive
// lists; a record holds no heap memory unless the display switch is set.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/Tracker/FixedVector.h"
#include "Nodes/Tracker/TrackerTypes.h"
#include "Nodes/Tracker/TrellisNode.h"
#include "Nodes/Tracker/WalkTest.h"

// Display record of a track's last update; 99.9 means no value, 98 no node.
struct trackEntry_gui {
  static constexpr float kNoValue = 99.9f;
  static constexpr uint32_t kNoNode = 98;
  // Association outcome of a (previous, current) node pair.
  enum Outcome : uint8_t { NONE = 0, GATE_REJECTED = 4, ALLOWED = 5, ALLOWED_MODE_LOCK = 8 };

  trackEntry_gui();

  std::array<float, 9> accMetric;
  std::array<float, 9> accLLR;
  std::array<std::array<uint8_t, 9>, 9> outcome{};
  std::array<std::array<float, 9>, 9> kinematicTerm{};
  std::array<std::array<float, 9>, 9> costIncrement{};
  std::array<std::array<float, 2>, 9> distances{};  // normalised range and speed distance per node
  mht::StateVector bestState = mht::StateVector::Zero();
  uint32_t modeChangeRequestNode = kNoNode;
  uint32_t modeChangeRejectNode = kNoNode;
  // Set by a new track: the mode it starts in and the id of its detection.
  std::array<bool, 3> modeMarked{};
  uint32_t detectionId = 0;
};

class trackEntry {
 public:
  static constexpr std::size_t kMaxNodes = 9;
  static constexpr std::size_t kMaxPDTypes = 2;
  static constexpr std::size_t kMaxSlots = 2;
  using DetectionSlots = mht::FixedVector<clusteringDetection*, kMaxSlots>;
  using DetectionLists = mht::FixedVector<DetectionSlots, kMaxPDTypes>;
  using NodeIndices = mht::FixedVector<uint32_t, kMaxNodes>;
  using ModeList = mht::FixedVector<mht::Modes, mht::kNumModes>;
  using DetectionPool = MemoryPool_linkedlist<clusteringDetection>;

  // The empty record a track pool is filled with.
  trackEntry() = default;
  trackEntry(uint32_t id, DetectionPool* pool);
  // Releases the held detections.
  ~trackEntry();
  // A moved-from record holds no detections; assigning over a record
  // releases the detections it held first.
  trackEntry(trackEntry&& other) noexcept;
  trackEntry& operator=(trackEntry&& other) noexcept;
  trackEntry(const trackEntry&) = delete;
  trackEntry& operator=(const trackEntry&) = delete;

  void kill();
  void kill(const mht::ReleasedDetectionSet& releasedSet);
  // Detections for which keepOutOfPool(detection) holds stay out of the pool
  // (they still stand in a list that returns them).
  template <typename KeepOutOfPool>
  void killKeeping(KeepOutOfPool keepOutOfPool) {
    releaseDetections(keepOutOfPool);
    numActiveNodes = 0;
  }
  void addDetection(clusteringDetection* detection, uint32_t frame);
  void update(double updateTime, uint32_t frame);
  void deleteAllDets();
  // Detections whose id is in the set stay out of the pool.
  void deleteAllDets(const mht::ReleasedDetectionSet& releasedSet);
  uint32_t numDets() const;
  uint32_t numDets(uint32_t pdType) const;
  bool hasDetection(uint32_t pdType, uint32_t slot) const;
  clusteringDetection* getLastDetection(uint32_t pdType, uint32_t slot) const;

  void activateNode(uint32_t n);
  void killNode(uint32_t n);
  TrellisNode& getNode(uint32_t n) { return nodes[n]; }
  const TrellisNode& getNode(uint32_t n) const { return nodes[n]; }
  NodeIndices getActiveNodesVec() const;
  void setBestNode(uint32_t n) { bestNode = n; }
  TrellisNode& getBestNode() { return nodes[bestNode]; }
  const TrellisNode& getBestNode() const { return nodes[bestNode]; }
  TrellisNode& getBestUserNode() { return getBestNode(); }
  const TrellisNode& getBestUserNode() const { return getBestNode(); }
  void setExternalBestNode(uint32_t n) { externalBestNode = n; }
  TrellisNode& getExternalBestNode() { return nodes[externalBestNode]; }
  const TrellisNode& getExternalBestNode() const { return nodes[externalBestNode]; }
  bool hasNewBestNodeDetection() const { return isDetectionNode(bestNode, ninf_); }
  bool hasNewExternalBestNodeDetection() const { return isDetectionNode(externalBestNode, ninf_); }
  // The detection of that node; null for a prediction node or an empty slot.
  clusteringDetection* getNewBestNodeDetection() const { return nodeDetection(bestNode); }
  clusteringDetection* getNewExternalBestNodeDetection() const { return nodeDetection(externalBestNode); }

  void setTrackStatus(mht::TrackStatus newStatus);
  void setTrellisState(mht::TrellisState state) { trellisState = state; }
  mht::TrellisState getTrellisState() const { return trellisState; }
  mht::TrellisState getTrellisState(mht::Modes from) const { return getTrellisState(from, mht::Modes(defaultMode), status); }
  static mht::TrellisState getTrellisState(mht::Modes from, mht::Modes to, mht::TrackStatus status);
  void start_M_N(uint32_t m, uint32_t n);
  void createGUI();

  static uint32_t mode2pdType(uint32_t mode) { return mode == 0 ? 0 : 1; }
  static ModeList pdType2modes(uint32_t pdType);
  static void setNumPDTypes(uint32_t n) { numPDTypes_ = n; }
  static float getRange(const mht::StateVector& state) { return state(0); }
  static float getRadSpeed(const mht::StateVector& state) { return state(1); }
  static float getRadAccel(const mht::StateVector& state) { return state(2); }

  trackEntry* next = nullptr;
  trackEntry* prev = nullptr;
  int32_t idRenewalCounter = -1;
  uint32_t trackId = 0;
  uint32_t numUpdates = 0;
  uint32_t lastUpdateFrame = 0;
  uint32_t lastDetectionFrame = 0;
  float priority = 0.0f;
  double time = 0.0;
  double establishedTime = std::numeric_limits<double>::quiet_NaN();
  uint32_t numActiveNodes = 0;
  mht::TrackStatus status = mht::INIT;
  mht::FixedVector<TrellisNode, kMaxNodes> nodes;
  uint32_t bestNode = 0;
  uint32_t externalBestNode = 0;
  mht::TrellisState trellisState = mht::NO_STATE;
  uint32_t defaultMode = mht::WALK_FAST;
  DetectionLists detections;
  DetectionPool* detectionPool = nullptr;
  uint32_t modeChangeM = 0;
  uint32_t modeChangeN = 0;
  uint32_t modeChangeHits = 0;
  uint32_t modeChangeCount = 0;
  WalkTest walkTest;
  std::unique_ptr<trackEntry_gui> gui;

  // Process-wide: the last tracker configured sets them.
  static uint32_t numPDTypes_;
  static NodeInfo ninf_;
  static bool enable_gui_;

 private:
  clusteringDetection* nodeDetection(uint32_t node) const;
  template <typename KeepOutOfPool>
  void releaseDetections(KeepOutOfPool keepOutOfPool) {
    const std::size_t types = std::min<std::size_t>(numPDTypes_, detections.size());
    for (std::size_t p = 0; p < types; ++p) {
      DetectionSlots& list = detections[p];
      while (!list.empty()) {
        clusteringDetection* const detection = list[0];
        list.erase(0);
        // The mark counts the tracks holding the detection; the last one returns it.
        if (detection->mark-- == 1 && !keepOutOfPool(*detection) && detectionPool != nullptr) {
          detection->next = nullptr;
          detection->prev = nullptr;
          detectionPool->giveBack(detection);
        }
      }
    }
  }
};
