/*
 * Builds a flat list of lower and upper bounds, tracks first and then filters, so that when the
 * pairs run out it is the later entries that go without. The list is rebuilt on each run and
 * returned by reference, so a caller that holds on to it sees it change with the next run.
 */
#include "Nodes/AppNodes/NoiseMapFreezeController.h"

#include <algorithm>

#include "Nodes/NoiseMap2D/NoiseMapNode.h"
#include "Nodes/Tracker/TrackerTypes.h"

namespace {

// Trellis states above this are walking modes.
constexpr uint32_t kLastStillState = mht::MC_M12;

}  // namespace

const std::size_t NoiseMapFreezeController::kMaxPairs = Halvex::Corvane::NoiseMapNode::kMaxFreezeValues / 2;

NoiseMapFreezeController::NoiseMapFreezeController(float freezeWidth, std::size_t maxPairs)
    : width(freezeWidth), maxPairs_(std::min(maxPairs, kMaxPairs)) {
  // Two floats per pair; with this room reserved, filling the list needs no further allocation.
  intervals.reserve(2 * maxPairs_);
}

const std::vector<float>& NoiseMapFreezeController::runTrackControl(
    const std::vector<Halvex::Algorithms::BasicTrackEntry>& tracks, const std::vector<ARFFilter>& filters) {
  intervals.clear();
  std::pair<float, float> interval;
  for (const auto& track : tracks) {
    if (runFreezeControl(track, interval)) {
      append(interval.first, interval.second);
    }
  }
  for (const ARFFilter& filter : filters) {
    if (filter.status == kActive) {
      append(filter.lower, filter.upper);
    }
  }
  return intervals;
}

bool NoiseMapFreezeController::runFreezeControl(const Halvex::Algorithms::BasicTrackEntry& track,
                                                std::pair<float, float>& interval) const {
  if (track.status != mht::ESTAB || track.trellisState > kLastStillState) {
    return false;
  }
  // A track at 3.0 m with width 0.5 freezes 2.75 m to 3.25 m.
  interval = {track.externalRange - width / 2.0f, track.externalRange + width / 2.0f};
  return true;
}

void NoiseMapFreezeController::append(float lower, float upper) {
  if (intervals.size() / 2 < maxPairs_) {
    intervals.push_back(lower);
    intervals.push_back(upper);
  }
}
