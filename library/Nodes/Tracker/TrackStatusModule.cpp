/*
 * Moves a track from INIT through UNASSOC and TENT to ESTAB, or to DELETE, by at most one step per
 * call. updateStatus tests for deletion before promotion, and the best node's mode selects the
 * table entries. The new status is returned, not stored, but on confirmation the LLRs of the
 * active nodes have already been shifted.
 */
#include "Nodes/Tracker/TrackStatusModule.h"

#include <algorithm>

#include "Nodes/Tracker/TrackEntry.h"

namespace {

uint32_t BestMode(const trackEntry& track) { return track.bestNode % 3; }

}  // namespace

TrackStatusModule::TrackStatusModule()
    : deleteNoDetUpdate(mht::FilledTable<uint32_t, 3, 3>(0)),
      deleteAccLLR(mht::FilledTable<float, 3, 3>(0.0f)),
      trackConfThr(3, 0.0f),
      trackConfStart(3, 0.0f) {}

mht::TrackStatus TrackStatusModule::updateStatus(trackEntry& track, uint32_t frame) {
  if (track.status == mht::INIT) {
    // A new track is updated once before its first call and becomes UNASSOC; a second update lets
    // it become TENT.
    return track.numUpdates == 1 ? mht::UNASSOC : mht::INIT;
  }
  if (time2deleteTrack(track, frame)) {
    return mht::DELETE;
  }
  switch (track.status) {
    case mht::UNASSOC:
      return track.numUpdates < 2 ? mht::INIT : mht::TENT;
    case mht::TENT:
      if (checkForEstablished(track)) {
        adjustAccLLR_AllActiveNodes(track);
        return mht::ESTAB;
      }
      return mht::TENT;
    default:
      return track.status;
  }
}

void TrackStatusModule::adjustAccLLR_AllActiveNodes(trackEntry& track) {
  if (track.nodes.empty()) {
    return;
  }
  float top = 0.0f;
  for (const TrellisNode& node : track.nodes) {
    if (node.active) {
      top = std::max(top, node.accLLR);
    }
  }
  // With a start value of 5 and active LLRs of 12 and 9 the shift is -7, leaving 5 and 2.
  const float shift = trackConfStart.at(BestMode(track)) - top;
  for (TrellisNode& node : track.nodes) {
    if (node.active) {
      node.accLLR += shift;
    }
  }
}

bool TrackStatusModule::checkForEstablished(const trackEntry& track) const {
  return track.getBestNode().accLLR >= trackConfThr.at(BestMode(track));
}

bool TrackStatusModule::time2deleteTrack(const trackEntry& track, uint32_t frame) const {
  if (track.status == mht::INIT) {
    return false;
  }
  return track.numActiveNodes == 0 || time2deletePredictionOnlyTrack(track, frame) ||
         time2deleteLowQualityTrack(track);
}

bool TrackStatusModule::time2deletePredictionOnlyTrack(const trackEntry& track, uint32_t frame) const {
  // The unsigned difference survives a wrap of the frame counter. With a limit of 5 and the last
  // detection in frame 10, the track goes from frame 15 on; a limit of 0 deletes at once.
  return frame - track.lastDetectionFrame >= deleteNoDetUpdate.at(BestMode(track)).at(track.status);
}

bool TrackStatusModule::time2deleteLowQualityTrack(const trackEntry& track) const {
  return deleteAccLLR.at(BestMode(track)).at(track.status) >= track.getBestNode().accLLR;
}
