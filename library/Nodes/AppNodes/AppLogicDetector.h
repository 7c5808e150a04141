#pragma once
// Presence from the detection lists of the slow (index 0) and fast (index 1)
// range-Doppler maps of a frame, by two paths: one detection per type that
// passes the range, speed and threshold checks feeds an M-of-N switch per
// type, combined into one presence state (signal quality 5); and screened
// fast detections feed crude tracks, the nearest established one being
// reported (signal quality 7). Allocation happens only when an index is
// first initialised.
#include <array>
#include <bitset>
#include <cstdint>
#include <utility>
#include <vector>

#include "Nodes/AppNodes/CrudeTrackEntry.h"
#include "Nodes/AppNodes/NoiseMapController.h"
#include "Nodes/AppNodes/PresenceHistory.h"
#include "Nodes/AppNodes/PresenceReport.h"
#include "Nodes/AppNodes/SmoothingFilters.h"
#include "Nodes/DSP/ClusterListHelper.h"
#include "Nodes/DSP/PiecewiseInterpolator.h"

class AppLogicDetector {
 public:
  using Table = std::array<std::array<int32_t, 2>, 2>;
  using DetectionList = Halvex::Corvane::ClusterList;
  using Reports = std::pair<truePresenceOutputImpl&, truePresenceOutputImpl&>;

  static constexpr std::size_t kSlow = 0;
  static constexpr std::size_t kFast = 1;
  static constexpr std::size_t kFastHistoryLength = 480;
  static constexpr std::size_t kSlowHistoryLength = 12;

  struct DetectionBased {
    uint8_t hasDetection = 0;  // ever
    uint8_t passed = 0;        // in this step
    uint8_t state = 0;
    int32_t rangeBin = 0;
    float range = 0.0f;
    float radialSpeed = 0.0f;
    float snrRatio = 0.0f;
    double time = 0.0;
  };

  AppLogicDetector();
  // Reports and the best track point into the detector's own state.
  AppLogicDetector(const AppLogicDetector&) = delete;
  AppLogicDetector& operator=(const AppLogicDetector&) = delete;

  // Configuration, written before the first step.
  bool enabled = false;
  Table fastM{}, fastN{}, slowM{}, slowN{};
  Table stateTableFromAbsent{}, stateTableFromPresent{};
  Table crudeM{}, crudeN{};
  int32_t mode = 2;
  std::array<float, 2> thresholdOffset{};
  std::array<float, 2> minRadialSpeed{};
  float crudeThresholdOffset = 0.0f;
  float crudeMinRadialSpeed = 0.0f;
  float stationarySpeedLimit = 0.0f;
  int32_t maxScreenedDetections = 20;
  int32_t maxNumCrudeTracks = 10;
  int32_t maxAssociationsPerDetection = 2;
  std::vector<float> associationGates{0.0f, 0.0f};  // range (m), radial speed (m/s)
  bool dopplerWrap = false;
  float maxRadialSpeed = 0.0f;
  std::array<bool, 2> noiseMapControllerEnabled{};
  std::array<uint32_t, 2> noiseMapControllerLimit{};
  bool rangeSmoothingEnabled = false;
  float rangeSmoothingCoeff = 0.0f;
  uint32_t rangeSmoothingRamp = 0;
  piecewise_interpolator fastThresholds{{}, {}};
  piecewise_interpolator crudeThresholds{{}, {}};
  piecewise_interpolator slowThresholds{{}, {}};

  // State.
  std::bitset<2> initialised;
  double time = 0.0;
  std::array<DetectionBased, 2> records{};
  const DetectionBased* selectedRecord = nullptr;
  uint8_t combinedState = 0;
  PresenceHistory fastHistory;
  PresenceHistory slowHistory;
  std::array<NoiseMapController, 2> noiseMapControllers{};
  smoothingFilterWithDynamicCoeff rangeSmoother;
  std::vector<CrudeTrackEntry> crudeTracks;  // sorted by id
  std::vector<clusteringDetection*> screenedDetections;
  const CrudeTrackEntry* bestCrudeTrack = nullptr;
  truePresenceOutputImpl detectionOutput;
  truePresenceOutputImpl crudeOutput;

  void initialise(std::size_t index);
  void initialiseDetectionBased(std::size_t index);
  void initialiseCrudeTrackBased();
  void initialiseNoiseMapController(std::size_t index);
  void initialiseNoiseMapControllers();
  void initialiseSmoothingFilter();
  void setFastThresholds(std::vector<float> ranges, std::vector<float> dB);
  void setFastCrudeThresholds(std::vector<float> ranges, std::vector<float> dB);
  void setSlowThresholds(std::vector<float> ranges, std::vector<float> dB);

  // One step for the list of `index`; out-of-range errors for an index other
  // than 0 or 1, a missing list or a range interval of fewer than two values.
  Reports runSnappyDetector(uint32_t counter, double time, std::size_t index, std::vector<DetectionList>& lists,
                            const std::vector<float>& rangeInterval);

  float calculateConfidence() const;
  float calculateConfidence_Crude() const;
  void sendDebug(uint32_t, double) const {}
  void sendCrudeDebug(uint32_t, double) const {}

  uint8_t getDirection(float speed) const;
  float getSmoothRange(float range);
  uint8_t findCombinedGlobalState(uint8_t fastState, uint8_t slowState) const;
  void setBestDetection();
  bool runPresenceCheck(const clusteringDetection& detection, const piecewise_interpolator& thresholds,
                        const std::vector<float>& rangeInterval) const;
  bool runPresenceCheck_Crude(const clusteringDetection& detection, const piecewise_interpolator& thresholds,
                              const std::vector<float>& rangeInterval) const;
  void screenDetectionList(const DetectionList& list, const std::vector<float>& rangeInterval);
  bool crudeAssociation(CrudeTrackEntry& track, clusteringDetection& detection) const;
  void updateExistingCrudeTracks();
  void updateStateOnCrudeTracks();
  void deleteCrudeTracks();
  void createNewCrudeTracks();
  void findBestTrack();
  void createOutputMessage(uint32_t counter, const CrudeTrackEntry* track);
  void removeMarks();

 private:
  void runDetectionBased(uint32_t counter, std::size_t index, std::vector<DetectionList>& lists,
                         const std::vector<float>& rangeInterval);
  void runCrudeTrackBased(uint32_t counter, std::vector<DetectionList>& lists,
                          const std::vector<float>& rangeInterval);
  void detect(std::size_t index, const DetectionList& list, const std::vector<float>& rangeInterval);
  void updateNoiseMapController();
  void createDetectionOutput(uint32_t counter);
};
