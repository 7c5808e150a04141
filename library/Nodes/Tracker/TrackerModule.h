#pragma once
// Drives the multiple-hypothesis tracker one frame at a time: filters the
// frame's detections, offers each live track its best-fitting candidates and
// runs the trellis on it, retires deleted tracks, ranks tracks and free
// detections, starts new tracks within the per-status budgets and returns
// every detection nobody holds to its pool. Tracks and detections live in
// pools lent by the owner; after initialise a step allocates nothing.
#include <cstdint>
#include <vector>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/Tracker/FixedVector.h"
#include "Nodes/Tracker/PriorityLogicModule.h"
#include "Nodes/Tracker/TrackEntry.h"
#include "Nodes/Tracker/TrellisModule.h"

class DetectionLogicModule;

class TrackerModule {
 public:
  using DetectionList = LinkedList_inv_xt<clusteringDetection>;
  using DetectionLists = std::vector<DetectionList>;
  using DetectionPool = MemoryPool_linkedlist<clusteringDetection>;
  using TrackPool = MemoryPool_linkedlist<trackEntry>;
  using Limits = mht::FixedTable<float, 3, 2>;

  TrackerModule();

  void calcMaxTracksAllowed();
  void loadMemoryPools(DetectionPool* detections, TrackPool* tracks);
  void loadTrellisModule(TrellisModule* module) { trellis = module; }
  void initialise(uint32_t numPDTypes, float trellisPeriod, uint32_t maxDetections);
  void doTracking(DetectionLists& lists, double time, const DetectionLogicModule& detectionLogic);
  void stop();

  // Steps of doTracking.
  void filterDetectionList(DetectionList& list);
  void filterDetectionLists(DetectionLists& lists);
  void crudeAssociate(uint32_t pdType, const DetectionList& list, const trackEntry& track, float time);
  void crudeAssociate(const DetectionLists& lists, const trackEntry& track, float time);
  void doTrackIDHack(uint32_t previousMode, trackEntry& track);
  void releaseMultipleAssociatedDets(const trackEntry& track);
  template <typename Ids>
  void removeDets(DetectionList& list, const Ids& ids);
  void removeMarkedDetsFromList(DetectionList& list);
  void removeMarkedDetsFromList(DetectionLists& lists);
  void prioritizeTrackList();
  void calculateTrackPriorityVector();
  void addFeedbackPriorityWeights();
  void prioritizeDetectionList(DetectionLists& lists);
  void calculateDetectionPriorityVector();
  void initialiseNewTracksFromSortedDetVec(DetectionLists& lists, double time,
                                           const DetectionLogicModule& detectionLogic);
  void addOrReleaseWaitingTracks();
  void removeReleasedDetsFromDetectionList(DetectionList& list);
  void addDebugData(trackEntry& track) const;
  // Starts tracks without ranking (list 1 first, then list 0).
  void initialiseNewTracks(DetectionLists& lists, double time, const DetectionLogicModule& detectionLogic);
  void initialiseNewTracks(DetectionList& list, double time, const DetectionLogicModule& detectionLogic);

  uint32_t enableTracking = 1;
  mht::FixedVector<uint32_t, 3> maxTracksVec{0, 0, 0};
  mht::FixedVector<uint32_t, 3> maxTracksPerDetection{1, 1, 1};
  int32_t maxCrudeDets2Trellis = 2;
  Limits crudeInitThresholds{{0.2f, 0.1f}, {2.5f, 0.5f}, {0.0f, 0.0f}};
  Limits crudeThresholds{{0.2f, 0.1f}, {2.5f, 0.5f}, {0.0f, 0.0f}};
  Limits minMaxAbsRadSpeed;
  Limits minMaxRange;
  mht::FixedVector<float, 15> trackSortWeightUnAssoc;
  mht::FixedVector<float, 17> trackSortWeightTent;
  mht::FixedVector<float, 22> trackSortWeightEstab;
  std::vector<uint32_t> feedbackTrackIds;
  std::vector<float> feedbackPriorities;
  int32_t hackEnabled = 0;
  int32_t hackTimeout = 0;
  uint32_t trackIdCounter = 0;
  uint32_t frameCounter = 0;
  double lastTrackingTime = -1.0;
  uint32_t maxTracksAllowed = 0;
  TrellisModule* trellis = nullptr;
  LinkedList_inv_xt<trackEntry> trackList;
  std::vector<trackEntry*> listSortScratch;
  DetectionPool* detectionPool = nullptr;
  TrackPool* trackPool = nullptr;
  TrellisModule::Candidates crudeCandidates;
  mht::FixedVector<float, TrellisModule::kMaxCandidates> crudeCosts;
  std::vector<uint32_t> deletedTrackIds;
  std::vector<float> priorityScratch;
  std::vector<trackEntry*> keptTracks;
  std::vector<trackEntry*> waitingTracks;
  std::vector<clusteringDetection*> sortedDetections;
  PriorityLogicModule priorityLogic;

 private:
  // The lists of the step under way (the waiting tracks' drop asks them).
  const DetectionLists* frameLists = nullptr;

  // Orders trackList by the tracks' priorities, descending; equal ones keep
  // their order. The priorities go through priorityScratch.
  void sortTrackList();
  void returnToPool(trackEntry* track);
  // Kills a waiting track and returns it to the pool.
  void dropTrack(trackEntry* track, const DetectionLists& lists);
  void startTrack(trackEntry& track, clusteringDetection* d, double time, const DetectionList& walkTestList,
                  const DetectionLogicModule& detectionLogic);
};
