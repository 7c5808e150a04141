#pragma once
// Keeps each track's trellis state and decides, with an M-of-N test per
// kind of mode change, when the mode a track reports (that of its external
// best node) may follow a best hypothesis of another mode.
#include <cstdint>
#include <vector>

#include "Nodes/Tracker/FixedVector.h"
#include "Nodes/Tracker/TrackerTypes.h"

class trackEntry;

class ModeChangeLogicModule {
 public:
  static constexpr uint32_t kNumKinds = 6;

  ModeChangeLogicModule();

  void initalise(const NodeInfo* info);
  void setNodeInfo(const NodeInfo* info) { nodeInfo = info; }
  void stop();
  // Stores the status and the next trellis state of the track.
  void executeStateTransitionTable(trackEntry& track, mht::TrackStatus status);
  void checkForModeRequest(trackEntry& track, mht::TrackStatus status);
  mht::modeChange updateModeRequest(trackEntry& track, mht::TrackStatus status);
  mht::TrellisState findNextTrellisState(trackEntry& track, mht::modeChange decision);
  void makeRequestList(const trackEntry& track, std::vector<mht::TrellisState>& list) const;
  void makeRejectList(const trackEntry& track, std::vector<mht::TrellisState>& list) const;

  // Row of the M-of-N table for a mode-change state (3, 4, 8, 9, 13, 14).
  static uint32_t modeChangeKind(mht::TrellisState state);

  mht::FixedTable<uint32_t, kNumKinds, 2> modeChangeMN;  // [kind][M, N]
  uint32_t maxRequests = 1;
  uint32_t maxRejects = 1;
  std::vector<mht::TrellisState> requests;
  std::vector<mht::TrellisState> rejects;
  const NodeInfo* nodeInfo = nullptr;

 private:
  // The trellis layout set, else the one the tracks use.
  const NodeInfo& groups() const;
};
