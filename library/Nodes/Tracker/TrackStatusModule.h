#pragma once
// Decides a track's status from the evidence of its best hypothesis
// (accumulated LLR) and from how long it has gone without a detection.
// Tables are [mode of the best node][status]; statuses above ESTAB and modes
// above 2 are refused with std::out_of_range.
#include <cstdint>

#include "Nodes/Tracker/FixedVector.h"
#include "Nodes/Tracker/TrackerTypes.h"

class trackEntry;

class TrackStatusModule {
 public:
  TrackStatusModule();

  void setNodeInfo(const NodeInfo* info) { nodeInfo = info; }
  // The track's new status; the caller stores it.
  mht::TrackStatus updateStatus(trackEntry& track, uint32_t frame);
  // Restarts the best hypothesis at trackConfStart; the others keep their distance to it.
  void adjustAccLLR_AllActiveNodes(trackEntry& track);
  bool checkForEstablished(const trackEntry& track) const;
  bool time2deleteTrack(const trackEntry& track, uint32_t frame) const;
  bool time2deletePredictionOnlyTrack(const trackEntry& track, uint32_t frame) const;
  bool time2deleteLowQualityTrack(const trackEntry& track) const;

  mht::FixedTable<uint32_t, 3, 3> deleteNoDetUpdate;
  mht::FixedTable<float, 3, 3> deleteAccLLR;
  mht::FixedVector<float, 3> trackConfThr;
  mht::FixedVector<float, 3> trackConfStart;
  const NodeInfo* nodeInfo = nullptr;
};
