/*
 * Runs one tracking step over a frame's pooled detections. doTracking filters them, then picks
 * candidates for each track, runs the trellis and removes deleted tracks. Tracks and leftover
 * detections are ranked, budgets decide which tracks wait, the best detections start new tracks,
 * and waiting tracks fill the room left. Detections held by tracks leave the lists; the rest
 * return to the pool. The stages pass results through crudeCandidates, sortedDetections,
 * priorityScratch and waitingTracks, so their order matters. Before the first step come
 * loadMemoryPools and calcMaxTracksAllowed, the latter ahead of initialise, which sizes its
 * storage by it.
 */
#include "Nodes/Tracker/TrackerModule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "Nodes/Tracker/DetectionLogicModule.h"
#include "Nodes/Tracker/KalmanModule.h"
#include "Nodes/Tracker/ModeChangeLogicModule.h"
#include "Nodes/Tracker/TrackStatusModule.h"
#include "Nodes/Tracker/WalkTest.h"

namespace {

// Stable descending bubble sort over n entries; each pass ends at the last
// swap of the one before. `greater(i, j)` compares entries, `swap(i, j)`
// exchanges them together with whatever travels along.
template <typename Greater, typename Swap>
void BubbleSortDescending(std::size_t n, Greater greater, Swap swap) {
  std::size_t end = n;
  while (end > 1) {
    std::size_t lastSwap = 0;
    for (std::size_t i = 1; i < end; ++i) {
      // The comparison has to be strict for equal entries to keep their order.
      if (greater(i, i - 1)) {
        swap(i, i - 1);
        lastSwap = i;
      }
    }
    // Entries from the last swap on are in place. 3 1 2 becomes 3 2 1 with the last swap at 2, so
    // the next pass compares just the first pair, swaps nothing and sets end to 0, which stops the
    // loop.
    end = lastSwap;
  }
}

// Orders items by the priority at the same position, descending; each
// priority moves with its item.
template <typename T>
void SortByPriority(std::vector<T*>& items, std::vector<float>& priorities) {
  BubbleSortDescending(
      items.size(), [&priorities](std::size_t i, std::size_t j) { return priorities[i] > priorities[j]; },
      [&items, &priorities](std::size_t i, std::size_t j) {
        std::swap(items[i], items[j]);
        std::swap(priorities[i], priorities[j]);
      });
}

// Lomuto quicksort of the candidates by cost, ascending.
void SortCandidates(TrellisModule::Detections& detections, mht::FixedVector<float, TrellisModule::kMaxCandidates>& costs,
                    int64_t low, int64_t high) {
  // high can be -1, which is why the indices are signed: for costs {4, 1} the pivot 1 lands at
  // index 0 and the left part becomes (0, -1).
  if (low >= high) {
    return;
  }
  const float pivot = costs[static_cast<std::size_t>(high)];
  int64_t store = low;
  for (int64_t i = low; i < high; ++i) {
    if (costs[static_cast<std::size_t>(i)] <= pivot) {
      std::swap(costs[static_cast<std::size_t>(i)], costs[static_cast<std::size_t>(store)]);
      std::swap(detections[static_cast<std::size_t>(i)], detections[static_cast<std::size_t>(store)]);
      ++store;
    }
  }
  std::swap(costs[static_cast<std::size_t>(store)], costs[static_cast<std::size_t>(high)]);
  std::swap(detections[static_cast<std::size_t>(store)], detections[static_cast<std::size_t>(high)]);
  SortCandidates(detections, costs, low, store - 1);
  SortCandidates(detections, costs, store + 1, high);
}

uint32_t PdType(const clusteringDetection& d) { return d.map->pdTypeIndex; }

// Visits every record of a list; the visitor may unlink the record it is given.
template <typename T, typename Visit>
void ForEachRecord(LinkedList_inv_xt<T>& list, Visit visit) {
  for (T* record = list.head; record != nullptr;) {
    // Read before the visit, which may unlink the record or give it back and so change its links.
    T* const after = static_cast<T*>(record->next);
    visit(record);
    record = after;
  }
}

}  // namespace

// With the zero tables just a detection at range 0 and speed 0 would pass filterDetectionList, so
// the limits must be set before the first step.
TrackerModule::TrackerModule()
    : minMaxAbsRadSpeed(mht::FilledTable<float, 3, 2>(0.0f)),
      minMaxRange(mht::FilledTable<float, 3, 2>(0.0f)),
      trackSortWeightUnAssoc(15, 0.0f),
      trackSortWeightTent(17, 0.0f),
      trackSortWeightEstab(22, 0.0f) {}

void TrackerModule::calcMaxTracksAllowed() {
  maxTracksAllowed = 0;
  for (uint32_t budget : maxTracksVec) {
    maxTracksAllowed += budget;
  }
}

// The pools are borrowed. They must outlive the tracks, because dropping a track returns its
// detections to one and its record to the other.
void TrackerModule::loadMemoryPools(DetectionPool* detections, TrackPool* tracks) {
  detectionPool = detections;
  trackPool = tracks;
}

void TrackerModule::initialise(uint32_t numPDTypes, float trellisPeriod, uint32_t maxDetections) {
  // Checked before any state changes, since the candidate lists have a fixed capacity.
  if (numPDTypes > TrellisModule::kMaxPDTypes || maxCrudeDets2Trellis < 0 ||
      static_cast<uint32_t>(maxCrudeDets2Trellis) > TrellisModule::kMaxCandidates) {
    throw std::out_of_range("tracker limited to two PD types of two candidates each");
  }
  // Ids are raised before use, so the first track gets id 1.
  trackIdCounter = 0;
  frameCounter = 0;
  trackEntry::setNumPDTypes(numPDTypes);
  for (auto* storage : {&listSortScratch, &keptTracks, &waitingTracks}) {
    storage->reserve(maxTracksAllowed);
  }
  deletedTrackIds.reserve(maxTracksAllowed);
  feedbackTrackIds.reserve(maxTracksAllowed);
  feedbackPriorities.reserve(maxTracksAllowed);
  crudeCandidates.resize(numPDTypes);
  for (auto& candidates : crudeCandidates) {
    candidates.clear();
  }
  crudeCosts.clear();
  sortedDetections.reserve(maxDetections);
  // The sorts of tracks and of detections share this storage, so it is sized for the larger of the
  // two.
  priorityScratch.assign(std::max(maxTracksAllowed, maxDetections), 0.0f);
  trellis->setNodesConfiguration(2, 1, static_cast<uint32_t>(maxCrudeDets2Trellis));
  trellis->initialise(trellisPeriod);
  trellis->setReleasedCapacity(2 * std::size_t{maxTracksAllowed});
}

void TrackerModule::doTracking(DetectionLists& lists, double time, const DetectionLogicModule& detectionLogic) {
  // With tracking off the detections still have to go back to the pool; tracks, time and frame
  // counter stay as they were.
  if (enableTracking == 0) {
    for (DetectionList& list : lists) {
      detectionPool->giveBackAll(list);
    }
    return;
  }
  frameLists = &lists;
  deletedTrackIds.clear();
  filterDetectionLists(lists);

  const uint32_t tracks = trackList.count;
  trackEntry* track = trackList.head;
  for (uint32_t t = 0; t < tracks && track != nullptr; ++t) {
    // Saved first, because a deleted track goes back to the pool with its links cleared.
    trackEntry* const after = track->next;
    crudeAssociate(lists, *track, static_cast<float>(time));
    // Taken before the trellis can move the external best node, so that doTrackIDHack can see a
    // change of mode.
    const uint32_t previousMode = track->externalBestNode % 3;
    trellis->doTrellis(time, frameCounter, *track, crudeCandidates, lists.at(1), detectionLogic);
    if (hackEnabled != 0) {
      doTrackIDHack(previousMode, *track);
    }
    // Done inside the loop: detections released here are open to the tracks that follow in this
    // same step, whatever their mark.
    releaseMultipleAssociatedDets(*track);
    if (track->status == mht::DELETE) {
      // The detections leave the lists before kill lowers their marks. removeDets skips unmarked
      // records, and a detection given back while still linked would be in the pool and in a list
      // at once.
      for (uint32_t p = 0; p < trackEntry::numPDTypes_ && p < lists.size(); ++p) {
        mht::FixedVector<uint32_t, trackEntry::kMaxSlots> ids;
        for (uint32_t k = 0; k < track->numDets(p); ++k) {
          ids.push_back(track->getLastDetection(p, k)->id);
        }
        removeDets(lists[p], ids);
      }
      deletedTrackIds.push_back(track->trackId);
      track->kill();
      trackList.unlink(track);
      returnToPool(track);
    }
    track = after;
  }

  removeMarkedDetsFromList(lists);
  prioritizeTrackList();
  prioritizeDetectionList(lists);
  // Reads sortedDetections and the matching priorityScratch left by prioritizeDetectionList.
  // sortTrackList overwrites that scratch, so it must not run between the two.
  initialiseNewTracksFromSortedDetVec(lists, time, detectionLogic);
  addOrReleaseWaitingTracks();
  // With one merged list the cleanup of released detections, which also clears the shared id set,
  // runs once for all PD types.
  for (std::size_t p = 1; p < lists.size(); ++p) {
    lists[0].splice(lists[p]);
  }
  if (!lists.empty()) {
    removeReleasedDetsFromDetectionList(lists[0]);
  }
  // New and admitted tracks were appended at the tail, so the list has to be put in priority order
  // again.
  sortTrackList();
  if (!lists.empty()) {
    detectionPool->giveBackAll(lists[0]);
  }
  sortedDetections.clear();
  frameLists = nullptr;
  lastTrackingTime = time;
  ++frameCounter;
}

void TrackerModule::stop() {
  for (auto* storage : {&listSortScratch, &keptTracks, &waitingTracks}) {
    // Swapping with an empty vector frees the capacity, which clear() would keep.
    std::vector<trackEntry*>().swap(*storage);
  }
  crudeCandidates.clear();
  crudeCosts.clear();
  std::vector<uint32_t>().swap(deletedTrackIds);
  std::vector<clusteringDetection*>().swap(sortedDetections);
  std::vector<float>().swap(priorityScratch);
  // Each track gives up its detections before its own record goes back, so both pools must still
  // be there.
  while (trackEntry* track = trackList.popFront()) {
    track->kill();
    returnToPool(track);
  }
  if (trellis != nullptr) {
    trellis->stop();
  }
}

void TrackerModule::dropTrack(trackEntry* track, const DetectionLists& lists) {
  // A released detection still stands in a list, which returns it at the end
  // of the step; asked by position, not by id, so twin ids cannot leak one.
  track->killKeeping([&lists](const clusteringDetection& d) {
    const uint32_t p = PdType(d);
    // A lone record in a list has neither neighbour, so the test against the head is what finds
    // it.
    return d.prev != nullptr || d.next != nullptr || (p < lists.size() && lists[p].head == &d);
  });
  returnToPool(track);
}

void TrackerModule::returnToPool(trackEntry* track) {
  track->next = nullptr;
  track->prev = nullptr;
  trackPool->giveBack(track);
}

void TrackerModule::filterDetectionList(DetectionList& list) {
  ForEachRecord(list, [this, &list](clusteringDetection* d) {
    const uint32_t p = PdType(*d);
    // The limits apply to magnitudes and include both ends: with 0.5 to 3 a speed of -2 passes and
    // -4 is dropped.
    const float speed = std::fabs(d->getRadSpeed());
    const float range = std::fabs(d->range);
    const auto& speeds = minMaxAbsRadSpeed.at(p);
    const auto& ranges = minMaxRange.at(p);
    // Written so that a NaN speed or range fails.
    if (!(speeds.at(0) <= speed && speed <= speeds.at(1) && ranges.at(0) <= range && range <= ranges.at(1))) {
      list.unlink(d);
      detectionPool->giveBack(d);
    }
  });
}

void TrackerModule::filterDetectionLists(DetectionLists& lists) {
  for (DetectionList& list : lists) {
    filterDetectionList(list);
  }
}

// Collects the cheapest detections of one PD type, up to maxCrudeDets2Trellis, that lie within the
// range and speed gates around the track's best node. crudeCandidates ends up in ascending cost;
// crudeCosts is shared and rewritten for each PD type.
void TrackerModule::crudeAssociate(uint32_t pdType, const DetectionList& list, const trackEntry& track, float time) {
  TrellisModule::Detections& candidates = crudeCandidates[pdType];
  candidates.clear();
  crudeCosts.clear();
  const auto limit = static_cast<std::size_t>(std::max(maxCrudeDets2Trellis, 0));
  float worst = std::numeric_limits<float>::min();
  std::size_t worstIndex = 0;
  const TrellisNode& node = track.getBestNode();
  const auto& thresholds = (track.status == mht::UNASSOC ? crudeInitThresholds : crudeThresholds).at(pdType);
  const float rangeGate = thresholds.at(0);
  const float speedGate = thresholds.at(1);
  const auto sinceUpdate = static_cast<float>(time - track.time);
  for (clusteringDetection* d = list.head; d != nullptr; d = d->next) {
    // A detection held by as many tracks as this track's status allows is passed over, unless it
    // was released earlier in the step.
    const bool released = trellis->releasedDetections.count(d->id) != 0;
    if (!released && d->mark >= maxTracksPerDetection.at(track.status)) {
      continue;
    }
    // Without an active best node there is no state to compare with, so the candidate list stays
    // empty.
    if (!node.active) {
      continue;
    }
    const float dv = d->getRadSpeed() - trackEntry::getRadSpeed(node.state);
    // A NaN distance or cost never passes.
    if (!(std::fabs(dv) <= speedGate)) {
      continue;
    }
    // Takes the detection back to the track's last update by its own speed: range 10, speed -2 and
    // an elapsed time of 0.5 give 11, so a node range of 10.8 leaves dr at 0.2.
    const float dr = std::fabs(d->range - d->getRadSpeed() * sinceUpdate) - trackEntry::getRange(node.state);
    if (!(std::fabs(dr) <= rangeGate)) {
      continue;
    }
    const float rangeCost = dr * dr / d->varRange;
    const float speedCost = dv * dv / d->getVarRadSpeed();
    // Checked term by term: std::max would pass over a NaN in its second argument.
    if (std::isnan(rangeCost) || std::isnan(speedCost) || limit == 0) {
      continue;
    }
    // The worse of the two normalised distances counts. A dr of 0.2 with variance 0.04 costs 1 and
    // a dv of 0.5 with variance 0.05 costs 5, so the cost is 5.
    const float cost = std::max(rangeCost, speedCost);
    if (candidates.size() >= limit) {
      // With a limit of 2 and costs {4, 9}, a new cost of 6 takes the place of 9, and the rescan
      // makes 6 the one to beat. An equal cost leaves the earlier detection in place.
      if (cost < worst) {
        candidates[worstIndex] = d;
        crudeCosts[worstIndex] = cost;
        const auto largest = std::max_element(crudeCosts.begin(), crudeCosts.end());
        worst = *largest;
        worstIndex = static_cast<std::size_t>(largest - crudeCosts.begin());
      }
    } else {
      candidates.push_back(d);
      crudeCosts.push_back(cost);
      if (cost > worst) {
        worst = cost;
        worstIndex = candidates.size() - 1;
      }
    }
  }
  if (candidates.size() >= 2) {
    SortCandidates(candidates, crudeCosts, 0, static_cast<int64_t>(candidates.size()) - 1);
  }
}

void TrackerModule::crudeAssociate(const DetectionLists& lists, const trackEntry& track, float time) {
  for (uint32_t p = 0; p < lists.size() && p < crudeCandidates.size(); ++p) {
    crudeAssociate(p, lists[p], track, time);
  }
}

// Gives a track a new id when it has stayed out of WALK_FAST for hackTimeout steps after leaving
// it. The counter is -1 while idle, 0 on the step that leaves the mode, and then rises by one: a
// timeout of 3 renews the id on the third step after leaving.
void TrackerModule::doTrackIDHack(uint32_t previousMode, trackEntry& track) {
  int32_t& counter = track.idRenewalCounter;
  if (track.externalBestNode % 3 == mht::WALK_FAST) {
    counter = -1;
    return;
  }
  if (previousMode == mht::WALK_FAST) {
    counter = 0;
    return;
  }
  if (counter >= 0) {
    ++counter;
  }
  if (counter < hackTimeout) {
    return;
  }
  // The old id is reported as deleted because it ends here, though its track goes on. Setting the
  // counter back to -1 holds off another renewal until the track has been in WALK_FAST again.
  deletedTrackIds.push_back(track.trackId);
  track.trackId = ++trackIdCounter;
  counter = -1;
}

// When two active nodes of one mode rest on two detections of an established track, both ids are
// released. Other tracks may then pick these detections despite their marks, and they stay in the
// lists, where they can start new tracks.
void TrackerModule::releaseMultipleAssociatedDets(const trackEntry& track) {
  if (track.status != mht::ESTAB || track.numDets() < 2 || trellis->releasedSetFull()) {
    return;
  }
  for (uint32_t m = 0; m < mht::kNumModes; ++m) {
    const uint32_t pd = trackEntry::mode2pdType(m);
    if (pd >= track.detections.size()) {
      continue;
    }
    mht::FixedVector<uint32_t, trackEntry::kMaxSlots> ids;
    for (uint32_t k = 0; k < track.numDets(pd) && k < trackEntry::kMaxSlots; ++k) {
      // Slot k belongs to node group 1 + k, so slot 1 in mode 2 is node 8.
      const uint32_t node = (1 + k) * 3 + m;
      if (node < track.nodes.size() && track.getNode(node).active) {
        ids.push_back(track.getLastDetection(pd, k)->id);
      }
    }
    if (ids.size() >= 2) {
      for (uint32_t id : ids) {
        if (trellis->releasedSetFull()) {
          break;
        }
        trellis->releasedDetections.insert(id);
      }
      return;
    }
  }
}

template <typename Ids>
void TrackerModule::removeDets(DetectionList& list, const Ids& ids) {
  for (uint32_t id : ids) {
    // Only held records: a free twin of the id stays for the pool.
    ForEachRecord(list, [&list, id](clusteringDetection* d) {
      if (d->id == id && d->mark != 0) {
        list.unlink(d);
      }
    });
  }
}

void TrackerModule::removeMarkedDetsFromList(DetectionList& list) {
  ForEachRecord(list, [this, &list](clusteringDetection* d) {
    // A held detection now belongs to its tracks and must be off the list before the leftovers are
    // given back to the pool. Released ones stay as possible starts for new tracks.
    if (d->mark != 0 && trellis->releasedDetections.count(d->id) == 0) {
      list.unlink(d);
    }
  });
}

void TrackerModule::removeMarkedDetsFromList(DetectionLists& lists) {
  for (DetectionList& list : lists) {
    removeMarkedDetsFromList(list);
  }
}

void TrackerModule::calculateTrackPriorityVector() {
  for (trackEntry* track = trackList.head; track != nullptr; track = track->next) {
    const auto mode = mht::Modes(track->externalBestNode % 3);
    // Unassociated tracks match neither branch and keep the priority they took from their first
    // detection.
    if (track->status == mht::ESTAB) {
      track->priority = PriorityLogicModule::calculateTrackPriorityWeight(
          *track, mode, {trackSortWeightEstab.data(), trackSortWeightEstab.size()});
    } else if (track->status == mht::TENT) {
      track->priority = PriorityLogicModule::calculateTrackPriorityWeight(
          *track, mode, {trackSortWeightTent.data(), trackSortWeightTent.size()});
    }
  }
}

void TrackerModule::addFeedbackPriorityWeights() {
  // Only complete (id, priority) pairs count: a longer id list is cut short.
  const std::size_t pairs = std::min(feedbackTrackIds.size(), feedbackPriorities.size());
  const auto idsEnd = feedbackTrackIds.begin() + static_cast<std::ptrdiff_t>(pairs);
  for (trackEntry* track = trackList.head; track != nullptr; track = track->next) {
    // When an id is repeated its first priority counts. Pairs whose track is gone are discarded by
    // the clear below, so feedback acts once.
    const auto found = std::find(feedbackTrackIds.begin(), idsEnd, track->trackId);
    if (found != idsEnd) {
      track->priority += feedbackPriorities[static_cast<std::size_t>(found - feedbackTrackIds.begin())];
    }
  }
  feedbackTrackIds.clear();
  feedbackPriorities.clear();
}

void TrackerModule::sortTrackList() {
  // Filled in list order, the order in which popFront empties the list below, so a track and its
  // priority share an index.
  priorityScratch.clear();
  for (trackEntry* track = trackList.head; track != nullptr; track = track->next) {
    priorityScratch.push_back(track->priority);
  }
  if (trackList.count < 2) {
    return;
  }
  while (trackEntry* track = trackList.popFront()) {
    listSortScratch.push_back(track);
  }
  SortByPriority(listSortScratch, priorityScratch);
  for (trackEntry* track : listSortScratch) {
    trackList.append(track);
  }
  listSortScratch.clear();
}

void TrackerModule::prioritizeTrackList() {
  calculateTrackPriorityVector();
  addFeedbackPriorityWeights();
  sortTrackList();
  std::array<uint32_t, 3> perStatus{};
  while (trackEntry* track = trackList.popFront()) {
    const uint32_t status = track->status;
    // The list is in descending priority here, so with a budget of 2 the third and later tracks of
    // a status have to wait. waitingTracks therefore ends up in descending order too, which the
    // dropping from its back relies on.
    if (++perStatus.at(status) > maxTracksVec.at(status)) {
      waitingTracks.push_back(track);
    } else {
      keptTracks.push_back(track);
    }
  }
  for (trackEntry* track : keptTracks) {
    trackList.append(track);
  }
  keptTracks.clear();
  std::fill(priorityScratch.begin(), priorityScratch.end(), 0.0f);
}

void TrackerModule::calculateDetectionPriorityVector() {
  priorityScratch.clear();
  for (const clusteringDetection* d : sortedDetections) {
    const mht::Modes mode = trellis->getSpeedCategory(d->getRadSpeed(), PdType(*d));
    priorityScratch.push_back(PriorityLogicModule::calculateDetectionPriorityWeight(
        *d, mode, {trackSortWeightUnAssoc.data(), trackSortWeightUnAssoc.size()}));
  }
}

// Leaves the same records in two places: sortedDetections ranks them across PD types, and each
// list is refilled in that order. priorityScratch keeps the priority of each at the same index.
void TrackerModule::prioritizeDetectionList(DetectionLists& lists) {
  for (DetectionList& list : lists) {
    while (clusteringDetection* d = list.popFront()) {
      sortedDetections.push_back(d);
    }
  }
  calculateDetectionPriorityVector();
  SortByPriority(sortedDetections, priorityScratch);
  for (clusteringDetection* d : sortedDetections) {
    lists.at(PdType(*d)).append(d);
  }
}

// Builds a track from one detection in a record taken from the pool. update comes before
// updateStatus, which needs the count of one update to turn INIT into UNASSOC. The detection is
// held but stays linked, so the caller has to unlink it.
void TrackerModule::startTrack(trackEntry& track, clusteringDetection* d, double time,
                               const DetectionList& walkTestList, const DetectionLogicModule& detectionLogic) {
  track = trackEntry(++trackIdCounter, detectionPool);
  track.update(time, frameCounter);
  track.addDetection(d, frameCounter);
  const uint32_t pdType = PdType(*d);
  // The nodes of detection slot 0 start at index 3, so speed category 2 gives node 5.
  const uint32_t n = 3 + trellis->getSpeedCategory(d->getRadSpeed(), pdType);
  track.activateNode(n);
  track.setBestNode(n);
  track.setExternalBestNode(n);
  TrellisNode& node = track.getBestNode();
  node.lastUpdateFrame = frameCounter;
  const clusteringDetection& first = *track.getLastDetection(pdType, 0);
  node.state << first.range, first.getRadSpeed(), 0.0f;
  // Range and speed are the measured values; acceleration and its variance start at 0.
  node.covariance.setZero();
  node.covariance(0, 0) = kalmanModule::measurementVariance(first.varRange);
  node.covariance(1, 1) = kalmanModule::measurementVariance(first.getVarRadSpeed());
  track.getBestUserNode().state = node.state;
  track.setTrackStatus(trellis->trackStatus->updateStatus(track, frameCounter));
  track.setTrellisState(trellis->modeChangeLogic->findNextTrellisState(track, mht::MC_NONE));
  track.walkTest.runWalkTest(track, *trellis->walkTestConfig, walkTestList, detectionLogic);
  addDebugData(track);
}

void TrackerModule::initialiseNewTracksFromSortedDetVec(DetectionLists& lists, double time,
                                                        const DetectionLogicModule& detectionLogic) {
  const int64_t unassocBudget = maxTracksVec.at(0);
  const int64_t detections = static_cast<int64_t>(sortedDetections.size());
  // Makes room for new tracks up to the unassociated budget, but for no more than there are
  // detections. With 10 tracks allowed, a budget of 4, 5 listed and 3 waiting, 4 + 5 + 3 - 10 = 2
  // waiting tracks go, which leaves room for 4.
  const int64_t drop = std::clamp<int64_t>(
      unassocBudget + trackList.count + static_cast<int64_t>(waitingTracks.size()) - maxTracksAllowed, 0, detections);
  for (int64_t i = 0; i < drop && !waitingTracks.empty(); ++i) {
    // The back of waitingTracks is the lowest priority.
    trackEntry* const track = waitingTracks.back();
    waitingTracks.pop_back();
    deletedTrackIds.push_back(track->trackId);
    dropTrack(track, lists);
  }
  if (detections == 0) {
    return;
  }
  const int64_t room =
      int64_t{maxTracksAllowed} - int64_t{trackList.count} - static_cast<int64_t>(waitingTracks.size());
  int64_t created = 0;
  for (int64_t k = 0; k < detections && created < room; ++k) {
    const DetectionList& walkTestList = lists.at(1);  // before a track leaves the pool
    trackEntry* const track = trackPool->take();
    if (track == nullptr) {
      break;
    }
    clusteringDetection* const d = sortedDetections[static_cast<std::size_t>(k)];
    startTrack(*track, d, time, walkTestList, detectionLogic);
    track->priority = priorityScratch[static_cast<std::size_t>(k)];
    // Detections ranked beyond the budget still start tracks, but these compete with the older
    // waiting tracks for the room left.
    if (k < unassocBudget) {
      trackList.append(track);
    } else {
      waitingTracks.push_back(track);
    }
    ++created;
  }
  // Unlinked after the loop, so that the walk test of each new track is given the full list,
  // including detections that have already started another track.
  for (int64_t k = 0; k < created; ++k) {
    clusteringDetection* const d = sortedDetections[static_cast<std::size_t>(k)];
    lists.at(PdType(*d)).unlink(d);
  }
}

void TrackerModule::addOrReleaseWaitingTracks() {
  BubbleSortDescending(
      waitingTracks.size(),
      [this](std::size_t i, std::size_t j) { return waitingTracks[i]->priority > waitingTracks[j]->priority; },
      [this](std::size_t i, std::size_t j) { std::swap(waitingTracks[i], waitingTracks[j]); });
  // Compared first because the unsigned difference would wrap if the list were over its limit.
  const std::size_t room = maxTracksAllowed > trackList.count ? maxTracksAllowed - trackList.count : 0;
  const std::size_t admitted = std::min(waitingTracks.size(), room);
  for (std::size_t i = 0; i < waitingTracks.size(); ++i) {
    if (i < admitted) {
      trackList.append(waitingTracks[i]);
    } else {
      dropTrack(waitingTracks[i], frameLists != nullptr ? *frameLists : DetectionLists());
    }
  }
  waitingTracks.clear();
}

void TrackerModule::removeReleasedDetsFromDetectionList(DetectionList& list) {
  ForEachRecord(list, [this, &list](clusteringDetection* d) {
    // A held detection belongs to its tracks and must not be given back with the list. One whose
    // mark has fallen to 0, as after dropTrack, stays and returns to the pool with the rest.
    if (d->mark != 0 && trellis->releasedDetections.count(d->id) != 0) {
      list.unlink(d);
    }
  });
  // A release holds for one step, so the next frame begins with an empty set.
  trellis->releasedDetections.clear();
}

void TrackerModule::addDebugData(trackEntry& track) const {
  // createGUI makes no record while the switch is off, so the dereference below depends on this
  // check.
  if (!trackEntry::enable_gui_) {
    return;
  }
  track.createGUI();
  trackEntry_gui& gui = *track.gui;
  gui.bestState = track.getBestUserNode().state;
  gui.modeMarked.fill(false);
  const uint32_t mode = track.bestNode % 3;
  gui.modeMarked[mode] = true;
  const uint32_t pdType = trackEntry::mode2pdType(mode);
  if (track.hasDetection(pdType, 0)) {
    gui.detectionId = track.getLastDetection(pdType, 0)->id;
  }
}

void TrackerModule::initialiseNewTracks(DetectionLists& lists, double time,
                                        const DetectionLogicModule& detectionLogic) {
  // PD type 1 goes first and so has the first claim on the free tracks.
  initialiseNewTracks(lists.at(1), time, detectionLogic);
  initialiseNewTracks(lists.at(0), time, detectionLogic);
}

void TrackerModule::initialiseNewTracks(DetectionList& list, double time, const DetectionLogicModule& detectionLogic) {
  for (clusteringDetection* d = list.head; d != nullptr && trackList.count < maxTracksAllowed;) {
    clusteringDetection* const after = d->next;
    trackEntry* const track = trackPool->take();
    if (track == nullptr) {
      return;
    }
    startTrack(*track, d, time, list, detectionLogic);
    // Unlinked after startTrack, whose walk test is given this list with the detection still in
    // it.
    list.unlink(d);
    trackList.append(track);
    d = after;
  }
}
