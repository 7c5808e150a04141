/*
 * Moves a track from one trellis state to the next on each call of executeStateTransitionTable. An
 * established state looks for a request to change mode and may open a test, a mode-change state
 * continues its test, and the remaining valid states simply follow the status and the external
 * best node. The request and reject lists are scratch space, rebuilt for each check, while the
 * counters of a running test live in the track, so one module can serve many tracks.
 */
#include "Nodes/Tracker/ModeChangeLogicModule.h"

#include "Nodes/Tracker/TrackEntry.h"

namespace {

// States come in blocks of five: remainder 2 is established, 3 and 4 are changes under test. So 7
// is established and 8 is a mode change.
bool IsModeChangeState(uint32_t state) { return state <= mht::MC_M21 && state % 5 >= 3; }
bool IsEstablishedState(uint32_t state) { return state <= mht::MC_M21 && state % 5 == 2; }

mht::Modes ModeOf(uint32_t node) { return mht::Modes(node % 3); }

}  // namespace

ModeChangeLogicModule::ModeChangeLogicModule() : modeChangeMN(mht::FilledTable<uint32_t, kNumKinds, 2>(0)) {}

void ModeChangeLogicModule::initalise(const NodeInfo* info) {
  requests.reserve(maxRequests);
  rejects.reserve(maxRejects);
  // Only the pointer is kept, so the layout must outlive its use here.
  nodeInfo = info;
}

void ModeChangeLogicModule::stop() {
  std::vector<mht::TrellisState>().swap(requests);
  std::vector<mht::TrellisState>().swap(rejects);
}

const NodeInfo& ModeChangeLogicModule::groups() const { return nodeInfo != nullptr ? *nodeInfo : trackEntry::ninf_; }

// State 8 gives 1 * 2 + 3 - 3 = 2 and state 14 gives 5. Pass only mode-change states: 7 would give
// 1, the row of state 4.
uint32_t ModeChangeLogicModule::modeChangeKind(mht::TrellisState state) { return state / 5 * 2 + state % 5 - 3; }

void ModeChangeLogicModule::executeStateTransitionTable(trackEntry& track, mht::TrackStatus status) {
  if (status == mht::DELETE) {
    // Deletion stores the status alone and leaves the trellis state as it was.
    track.setTrackStatus(mht::DELETE);
    return;
  }
  const uint32_t current = track.getTrellisState();
  mht::TrellisState next;
  if (current > mht::MC_M21) {
    next = mht::NO_STATE;
  } else if (IsModeChangeState(current)) {
    next = findNextTrellisState(track, updateModeRequest(track, status));
  } else if (IsEstablishedState(current)) {
    checkForModeRequest(track, status);
    next = requests.empty() ? findNextTrellisState(track, mht::MC_NONE) : requests.front();
  } else {
    track.setTrackStatus(status);
    next = findNextTrellisState(track, mht::MC_NONE);
  }
  track.setTrellisState(next);
}

void ModeChangeLogicModule::makeRequestList(const trackEntry& track, std::vector<mht::TrellisState>& list) const {
  const uint32_t b = track.bestNode;
  const uint32_t e = track.externalBestNode;
  // A request needs a best node with a detection in another mode while the external best node has
  // none; a reject needs equal modes. The two lists therefore cannot both be filled from the same
  // pair of nodes.
  if (ModeOf(b) != ModeOf(e) && isDetectionNode(b, groups()) && !isDetectionNode(e, groups())) {
    list.push_back(trackEntry::getTrellisState(ModeOf(e), ModeOf(b), track.status));
  }
}

void ModeChangeLogicModule::makeRejectList(const trackEntry& track, std::vector<mht::TrellisState>& list) const {
  const uint32_t b = track.bestNode;
  const uint32_t e = track.externalBestNode;
  if (ModeOf(b) == ModeOf(e) && isDetectionNode(b, groups())) {
    list.push_back(trackEntry::getTrellisState(ModeOf(e), ModeOf(e), track.status));
  }
}

void ModeChangeLogicModule::checkForModeRequest(trackEntry& track, mht::TrackStatus status) {
  requests.clear();
  // The list is built before the new status is stored, because makeRequestList reads the track's
  // status; updateModeRequest keeps the same order.
  makeRequestList(track, requests);
  track.setTrackStatus(status);
  if (!requests.empty()) {
    const auto& mn = modeChangeMN.at(modeChangeKind(requests.front()));
    track.start_M_N(mn.at(0), mn.at(1));
    if (track.gui) {
      track.gui->modeChangeRequestNode = track.bestNode;
    }
  }
}

mht::modeChange ModeChangeLogicModule::updateModeRequest(trackEntry& track, mht::TrackStatus status) {
  requests.clear();
  rejects.clear();
  makeRejectList(track, rejects);
  makeRequestList(track, requests);
  track.setTrackStatus(status);
  // Each final decision goes through this, so a finished test leaves no counts in the track.
  const auto stop = [&track](mht::modeChange decision) {
    track.modeChangeHits = 0;
    track.modeChangeCount = 0;
    return decision;
  };
  if (!rejects.empty()) {
    return stop(mht::MC_REJECT);
  }
  ++track.modeChangeCount;
  if (!requests.empty() && requests.front() == track.getTrellisState()) {
    ++track.modeChangeHits;
  }
  // Signed: hits beyond M (a recurring request with M = 1) are evidence for the change.
  const int64_t missingHits = int64_t{track.modeChangeM} - track.modeChangeHits;
  const int64_t stepsLeft = int64_t{track.modeChangeN} - track.modeChangeCount;
  // Gives up once a hit in every remaining step could not reach M: with M 3 and N 5, no hits at
  // step 3 leaves three missing and two steps.
  if (missingHits > stepsLeft) {
    return stop(mht::MC_REJECT);
  }
  if (track.modeChangeCount < track.modeChangeM) {
    return mht::MC_CONTINUE;
  }
  if (track.modeChangeHits < track.modeChangeM) {
    return stop(mht::MC_REJECT);
  }
  // From here the track reports the new hypothesis, and findNextTrellisState then takes the mode
  // of the best node for the accepted state.
  track.setExternalBestNode(track.bestNode);
  return stop(mht::MC_ACCEPT);
}

mht::TrellisState ModeChangeLogicModule::findNextTrellisState(trackEntry& track, mht::modeChange decision) {
  const uint32_t e = track.externalBestNode;
  const uint32_t b = track.bestNode;
  switch (decision) {
    case mht::MC_NONE:
      return trackEntry::getTrellisState(ModeOf(e), ModeOf(e), track.status);
    case mht::MC_CONTINUE:
      return track.getTrellisState();
    case mht::MC_ACCEPT:
      return trackEntry::getTrellisState(ModeOf(b), ModeOf(b), track.status);
    case mht::MC_REJECT:
      // When both are the same node it must survive, since the track falls back to it below.
      if (b != e) {
        track.killNode(b);
        if (track.gui) {
          track.gui->modeChangeRejectNode = b;
        }
      }
      track.setBestNode(e);
      track.getNode(e).accMetric = 0.0f;
      return trackEntry::getTrellisState(ModeOf(e), ModeOf(e), track.status);
    default:
      return mht::NO_STATE;
  }
}
