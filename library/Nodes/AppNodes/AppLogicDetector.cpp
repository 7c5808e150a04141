/*
 * Decides presence from fast and slow detection lists in two ways. The detection-based path looks
 * for a passing detection, pushes a hit or miss into that type's history and switches the type's
 * state by an M-of-N rule; mode decides how the two states combine. The crude-track path follows
 * targets over the fast steps and reports the nearest established one. runSnappyDetector drives
 * both, one type per call, and prepares a type on its first enabled call. The confidence methods
 * read what the last step left behind, so they belong after it.
 */
#include "Nodes/AppNodes/AppLogicDetector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

float SnrDecibels(const clusteringDetection& detection) {
  return 10.0f * std::log10(detection.power / detection.noisePower);
}

// (1 - misses / window) in percent. Without a window the quotient is that of
// IEEE division: NaN without misses (which the readers pass over in favour of
// the other value), minus infinity with some.
float ConfidenceOf(uint32_t misses, int32_t window) {
  if (window == 0) {
    return misses == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
  }
  // 5 misses in a window of 20 give (1 - 0.25) * 100 = 75.
  return (1.0f - static_cast<float>(misses) / static_cast<float>(window)) * 100.0f;
}

// The M-of-N switch of one type: leaving state s needs M[s][!s] answers
// "!s" among the newest N[s][!s] entries.
void Switch(uint8_t& state, const PresenceHistory& history, const AppLogicDetector::Table& M,
            const AppLogicDetector::Table& N) {
  const uint8_t other = state == 1 ? 0 : 1;
  const std::size_t from = state == 1 ? 1 : 0;
  const std::size_t to = 1 - from;
  // With state 0, M[0][1] = 3 and N[0][1] = 5, three 1s among the newest five entries switch the
  // state to 1. An M of 0 is met at once, even by a count of 0.
  const uint32_t count = history.countNewest(N[from][to], other);
  if (static_cast<int64_t>(count) >= M[from][to]) {
    state = other;
  }
}

}  // namespace

AppLogicDetector::AppLogicDetector() = default;

void AppLogicDetector::initialise(std::size_t index) {
  // Which history is made depends on mode at a type's first step, so mode must be set before that:
  // mode 1 gets no fast history, and modes 2 and 3 get no slow one.
  if (index == kFast && mode != 1) {
    fastHistory.create(kFastHistoryLength);
    initialiseCrudeTrackBased();
  } else if (index == kSlow && (mode == 0 || mode == 1)) {
    slowHistory.create(kSlowHistoryLength);
  }
  initialiseNoiseMapController(index);
  initialised.set(index);
}

void AppLogicDetector::initialiseDetectionBased(std::size_t index) {
  if (index == kFast) {
    fastHistory.create(kFastHistoryLength);
  } else if (index == kSlow) {
    slowHistory.create(kSlowHistoryLength);
  }
}

void AppLogicDetector::initialiseCrudeTrackBased() {
  crudeTracks.clear();
  // A negative maximum counts as 0, because the cast to size_t would turn it into a huge number.
  crudeTracks.reserve(static_cast<std::size_t>(std::max(maxNumCrudeTracks, 0)));
  screenedDetections.reserve(static_cast<std::size_t>(std::max(maxScreenedDetections, 0)));
  bestCrudeTrack = nullptr;
}

void AppLogicDetector::initialiseNoiseMapController(std::size_t index) {
  if (noiseMapControllerEnabled.at(index)) {
    noiseMapControllers.at(index).limit = noiseMapControllerLimit.at(index);
  }
}

void AppLogicDetector::initialiseNoiseMapControllers() {
  initialiseNoiseMapController(kSlow);
  initialiseNoiseMapController(kFast);
}

void AppLogicDetector::initialiseSmoothingFilter() {
  rangeSmoother = smoothingFilterWithDynamicCoeff(rangeSmoothingCoeff, rangeSmoothingRamp);
}

void AppLogicDetector::setFastThresholds(std::vector<float> ranges, std::vector<float> dB) {
  fastThresholds = piecewise_interpolator(std::move(ranges), std::move(dB));
}

void AppLogicDetector::setFastCrudeThresholds(std::vector<float> ranges, std::vector<float> dB) {
  crudeThresholds = piecewise_interpolator(std::move(ranges), std::move(dB));
}

void AppLogicDetector::setSlowThresholds(std::vector<float> ranges, std::vector<float> dB) {
  slowThresholds = piecewise_interpolator(std::move(ranges), std::move(dB));
}

AppLogicDetector::Reports AppLogicDetector::runSnappyDetector(uint32_t counter, double stepTime, std::size_t index,
                                                              std::vector<DetectionList>& lists,
                                                              const std::vector<float>& rangeInterval) {
  if (!enabled) {
    // A disabled detector hands out the reports of its last step, not empty ones.
    return {detectionOutput, crudeOutput};
  }
  if (!initialised.test(index)) {
    initialise(index);
  }
  time = stepTime;
  // Mode 0 uses both types plus crude tracks on fast steps, 1 slow only, 2 fast only, 3 fast plus
  // crude tracks. A step that the mode does not use leaves both reports unchanged.
  switch (mode) {
    case 0:
      runDetectionBased(counter, index, lists, rangeInterval);
      if (index == kFast) {
        runCrudeTrackBased(counter, lists, rangeInterval);
      }
      break;
    case 1:
      if (index == kSlow) {
        runDetectionBased(counter, index, lists, rangeInterval);
      }
      break;
    case 2:
      if (index == kFast) {
        runDetectionBased(counter, index, lists, rangeInterval);
      }
      break;
    case 3:
      if (index == kFast) {
        runDetectionBased(counter, index, lists, rangeInterval);
        runCrudeTrackBased(counter, lists, rangeInterval);
      }
      break;
    default:
      break;
  }
  return {detectionOutput, crudeOutput};
}

bool AppLogicDetector::runPresenceCheck(const clusteringDetection& detection, const piecewise_interpolator& thresholds,
                                        const std::vector<float>& rangeInterval) const {
  if (detection.range < rangeInterval.at(0) || detection.range > rangeInterval.at(1)) {
    return false;
  }
  // A detection without a map is measured against the fast type's speed limit.
  const std::size_t mapIndex = detection.map != nullptr ? detection.map->pdTypeIndex : kFast;
  if (minRadialSpeed.at(mapIndex) > std::fabs(RadialSpeedOf(detection))) {
    return false;
  }
  return thresholds.genY(detection.range) <= SnrDecibels(detection);
}

bool AppLogicDetector::runPresenceCheck_Crude(const clusteringDetection& detection,
                                              const piecewise_interpolator& thresholds,
                                              const std::vector<float>& rangeInterval) const {
  if (detection.range < rangeInterval.at(0) || detection.range > rangeInterval.at(1)) {
    return false;
  }
  // Unlike in runPresenceCheck, one speed limit holds here, whatever map the detection has.
  if (crudeMinRadialSpeed > std::fabs(RadialSpeedOf(detection))) {
    return false;
  }
  return thresholds.genY(detection.range) <= SnrDecibels(detection);
}

void AppLogicDetector::detect(std::size_t index, const DetectionList& list, const std::vector<float>& rangeInterval) {
  const piecewise_interpolator& thresholds = index == kFast ? fastThresholds : slowThresholds;
  DetectionBased& record = records[index];
  const clusteringDetection* passed = nullptr;
  // The first detection in list order that passes is taken, which need not be the strongest or the
  // nearest.
  for (const clusteringDetection* detection = list.head; detection != nullptr; detection = detection->next) {
    if (runPresenceCheck(*detection, thresholds, rangeInterval)) {
      passed = detection;
      break;
    }
  }
  // Without a passing detection the record keeps its old range and speed, so the output has values
  // to report while the state still holds presence.
  if (passed != nullptr) {
    record.rangeBin = RangeBinOf(*passed);
    record.range = passed->range;
    record.radialSpeed = RadialSpeedOf(*passed);
    record.snrRatio = passed->power / passed->noisePower;
    record.time = time;
    record.hasDetection = 1;
  }
  record.passed = passed != nullptr ? 1 : 0;
  PresenceHistory& history = index == kFast ? fastHistory : slowHistory;
  // One entry per step, misses included, because Switch counts N in steps; pushing first lets this
  // step take part in the decision.
  history.push(passed != nullptr ? 1 : 0);
  if (index == kFast) {
    Switch(record.state, history, fastM, fastN);
  } else {
    Switch(record.state, history, slowM, slowN);
  }
}

void AppLogicDetector::runDetectionBased(uint32_t counter, std::size_t index, std::vector<DetectionList>& lists,
                                         const std::vector<float>& rangeInterval) {
  // Both records are cleared, not just this step's, so that a slow pass does not keep the slow map
  // frozen through the fast steps that follow.
  for (DetectionBased& record : records) {
    record.passed = 0;
  }
  switch (mode) {
    case 0:
      detect(index, lists.at(index), rangeInterval);
      updateNoiseMapController();
      break;
    case 1:
      if (index != kFast) {
        detect(kSlow, lists.at(kSlow), rangeInterval);
      }
      break;
    case 2:
    case 3:
      if (index == kFast) {
        detect(kFast, lists.at(kFast), rangeInterval);
      }
      break;
    default:
      break;
  }
  combinedState = findCombinedGlobalState(records[kFast].state, records[kSlow].state);
  createDetectionOutput(counter);
}

uint8_t AppLogicDetector::findCombinedGlobalState(uint8_t fastState, uint8_t slowState) const {
  switch (mode) {
    case 0: {
      // The former combined state picks the table and the two type states pick the cell, slow as
      // row and fast as column: from presence with slow 0 and fast 1 it is
      // stateTableFromPresent[0][1]. Entering and leaving presence can thus follow different
      // rules.
      const std::size_t slow = slowState != 0 ? 1 : 0;
      const std::size_t fast = fastState != 0 ? 1 : 0;
      if (combinedState == 1) {
        return static_cast<uint8_t>(stateTableFromPresent[slow][fast]);
      }
      if (combinedState == 0) {
        return static_cast<uint8_t>(stateTableFromAbsent[slow][fast]);
      }
      return 0;
    }
    case 1:
      return slowState;
    case 2:
    case 3:
      return fastState;
    default:
      return 0;
  }
}

void AppLogicDetector::setBestDetection() {
  // The fast record is preferred whenever it has held a detection, even if the slow one is newer.
  if (records[kFast].hasDetection) {
    selectedRecord = &records[kFast];
  } else if (records[kSlow].hasDetection) {
    selectedRecord = &records[kSlow];
  } else {
    selectedRecord = nullptr;
  }
}

void AppLogicDetector::createDetectionOutput(uint32_t counter) {
  setBestDetection();
  detectionOutput.setCounter(counter);
  // Presence before any record held a detection (zero M values) reports no distance.
  if (combinedState == 1 && selectedRecord != nullptr) {
    detectionOutput.setDistance(getSmoothRange(selectedRecord->range));
    detectionOutput.setDirection(getDirection(selectedRecord->radialSpeed));
  } else {
    detectionOutput.setDistance(0.0f);
    detectionOutput.setDirection(kDirectionStationary);
  }
  detectionOutput.setPresenceState(combinedState != 0 ? kPresence : kPresenceNone);
  detectionOutput.setSignalQuality(combinedState == 1 ? kSignalQualityDetection : kSignalQualityNone);
  // The next presence then starts from its own range, not from one smoothed across the absence.
  if (combinedState == 0) {
    rangeSmoother.reset();
  }
}

float AppLogicDetector::getSmoothRange(float range) {
  if (!rangeSmoothingEnabled) {
    return range;
  }
  if (rangeSmoother.initialised) {
    return rangeSmoother.updateValue(range);
  }
  rangeSmoother.setInitState(range);
  return range;
}

uint8_t AppLogicDetector::getDirection(float speed) const {
  // With a limit of 0.1, speeds of 0.1 and -0.1 are stationary, 0.3 is leaving and -0.3
  // approaching.
  if (stationarySpeedLimit >= std::fabs(speed)) {
    return kDirectionStationary;
  }
  return speed > 0.0f ? kDirectionLeaving : kDirectionApproaching;
}

// A type's map stays frozen while that type holds presence (state 1) or
// passed a detection in this step (not `hasDetection`, which is never
// cleared); the limit counts the detector's steps of either type.
void AppLogicDetector::updateNoiseMapController() {
  for (const std::size_t index : {kSlow, kFast}) {
    const DetectionBased& record = records[index];
    noiseMapControllers[index].countStep(record.state == 1 || record.passed != 0);
  }
}

// Tracks are matched before their state is judged, and deleted ones go before new ones are made,
// which frees room under the maximum. The best track is sought once the list has stopped changing,
// as bestCrudeTrack points into that vector and is read again by calculateConfidence_Crude. Marks
// go last because association and creation share them.
void AppLogicDetector::runCrudeTrackBased(uint32_t counter, std::vector<DetectionList>& lists,
                                          const std::vector<float>& rangeInterval) {
  screenDetectionList(lists.at(kFast), rangeInterval);
  updateExistingCrudeTracks();
  updateStateOnCrudeTracks();
  deleteCrudeTracks();
  createNewCrudeTracks();
  findBestTrack();
  createOutputMessage(counter, bestCrudeTrack);
  removeMarks();
}

void AppLogicDetector::screenDetectionList(const DetectionList& list, const std::vector<float>& rangeInterval) {
  screenedDetections.clear();
  const auto limit = static_cast<std::size_t>(std::max(maxScreenedDetections, 0));
  for (clusteringDetection* detection = list.head; detection != nullptr && screenedDetections.size() < limit;
       detection = detection->next) {
    if (runPresenceCheck_Crude(*detection, crudeThresholds, rangeInterval)) {
      screenedDetections.push_back(detection);
    }
  }
}

bool AppLogicDetector::crudeAssociation(CrudeTrackEntry& track, clusteringDetection& detection) const {
  const double dt = time - track.lastTime;
  const float speed = RadialSpeedOf(detection);
  float dv = std::fabs(speed - track.radialSpeed);
  if (dopplerWrap) {
    const float span = 2.0f * maxRadialSpeed;
    // Compares the speeds around a circle: with maxRadialSpeed 5 the span is 10, so 4.5 and -4.5
    // differ by 9 directly but by 1 when wrapped, and the smaller value counts.
    const float angle = (speed - track.radialSpeed) * kTwoPi / span;
    const float wrapped = std::fabs(std::atan2(std::sin(angle), std::cos(angle))) * span / kTwoPi;
    // A maxRadialSpeed of 0 makes the wrapped value NaN; the plain difference then stays in force.
    if (!std::isnan(wrapped)) {
      dv = std::min(dv, wrapped);
    }
  }
  if (dv > associationGates.at(1)) {
    return false;
  }
  const float gate = associationGates.at(0);
  // Both predictions must fit: the detection moved back by its own speed and the track moved
  // forward by its speed. A detection at range 10 with speed 1 and dt 0.5 gives 9.5 here, to be
  // compared with the track's last range. The absolute value mirrors a prediction below zero, so
  // -0.3 becomes 0.3.
  const double backwards = std::fabs(detection.range - speed * dt);
  if (std::fabs(backwards - track.range) > gate) {
    return false;
  }
  const double forwards = std::fabs(track.range + dt * track.radialSpeed);
  if (std::fabs(forwards - detection.range) > gate) {
    return false;
  }
  ++detection.mark;
  track.update(time, detection);
  return true;
}

void AppLogicDetector::updateExistingCrudeTracks() {
  for (CrudeTrackEntry& track : crudeTracks) {
    bool associated = false;
    for (clusteringDetection* detection : screenedDetections) {
      // The mark counts the tracks that already took this detection in this step. With a maximum
      // of 1 the first track in the list claims it and later ones must look elsewhere.
      if (static_cast<int32_t>(detection->mark) >= maxAssociationsPerDetection) {
        continue;
      }
      if (crudeAssociation(track, *detection)) {
        associated = true;
        break;
      }
    }
    if (!associated) {
      track.emptyUpdate();
    }
  }
}

void AppLogicDetector::updateStateOnCrudeTracks() {
  // With M = 3, N = 5, k = 1 and w = 4, two more counts are needed but one step is left, so the
  // goal is out of reach; k = 3 with w = 4 has reached it.
  for (CrudeTrackEntry& track : crudeTracks) {
    // Unsigned on purpose: a window already past N reads as "cannot make it".
    const bool cannotReach = track.M - track.k > track.N - track.w || (track.k < track.M && track.w >= track.N);
    const bool reached = track.k >= track.M && track.w >= track.M;
    if (!track.established) {
      if (cannotReach) {
        track.deleted = 1;
      } else if (reached) {
        track.established = 1;
        // An established track starts a new count with the limits for leaving. From here on k is
        // read as misses, as calculateConfidence_Crude does.
        track.M = static_cast<uint32_t>(crudeM[1][0]);
        track.N = static_cast<uint32_t>(crudeN[1][0]);
        track.k = 0;
        track.w = 0;
      }
    } else if (cannotReach) {
      // Too few misses for deletion within this window: the track stays and a fresh window begins.
      track.k = 0;
      track.w = 0;
    } else if (reached) {
      track.deleted = 1;
      track.established = 0;
    }
  }
}

void AppLogicDetector::deleteCrudeTracks() {
  crudeTracks.erase(std::remove_if(crudeTracks.begin(), crudeTracks.end(),
                                   [](const CrudeTrackEntry& track) { return track.deleted != 0; }),
                    crudeTracks.end());
}

void AppLogicDetector::createNewCrudeTracks() {
  const auto capacity = static_cast<std::size_t>(std::max(maxNumCrudeTracks, 0));
  for (clusteringDetection* detection : screenedDetections) {
    if (crudeTracks.size() >= capacity) {
      break;
    }
    if (detection->mark != 0) {
      continue;
    }
    CrudeTrackEntry track(CrudeTrackEntry::createNewTrackID(), time, *detection);
    track.M = static_cast<uint32_t>(crudeM[0][1]);
    track.N = static_cast<uint32_t>(crudeN[0][1]);
    // The founding detection counts as the first hit. The new track is first judged in the next
    // step, since updateStateOnCrudeTracks has already run in this one.
    track.k = 1;
    track.w = 1;
    // Keeps the list sorted by id even if a new id is lower than one already there.
    const auto place = std::upper_bound(crudeTracks.begin(), crudeTracks.end(), track.id,
                                        [](uint32_t id, const CrudeTrackEntry& entry) { return id < entry.id; });
    crudeTracks.insert(place, track);
  }
}

void AppLogicDetector::findBestTrack() {
  bestCrudeTrack = nullptr;
  for (const CrudeTrackEntry& track : crudeTracks) {
    // On equal ranges the track with the lower id stays, because the comparison is strict and the
    // list is in id order.
    if (track.established && (bestCrudeTrack == nullptr || track.range < bestCrudeTrack->range)) {
      bestCrudeTrack = &track;
    }
  }
}

void AppLogicDetector::createOutputMessage(uint32_t counter, const CrudeTrackEntry* track) {
  crudeOutput.setCounter(counter);
  if (track != nullptr) {
    crudeOutput.setDistance(track->range);
    crudeOutput.setPresenceState(kPresence);
    crudeOutput.setDirection(getDirection(track->radialSpeed));
    crudeOutput.setSignalQuality(kSignalQualityCrudeTrack);
  } else {
    crudeOutput.setDistance(0.0f);
    crudeOutput.setPresenceState(kPresenceNone);
    crudeOutput.setDirection(kDirectionStationary);
    crudeOutput.setSignalQuality(kSignalQualityNone);
  }
}

void AppLogicDetector::removeMarks() {
  for (clusteringDetection* detection : screenedDetections) {
    // The marks live in the detections themselves; one left set would make its detection look
    // taken if it were screened again.
    detection->mark = 0;
  }
}

float AppLogicDetector::calculateConfidence() const {
  if (detectionOutput.getPresenceState() != kPresence) {
    return 0.0f;
  }
  float d = 0.0f;
  // Misses are counted over the window for leaving presence: 2 zeros in a window of 10 give 80.
  if (mode != 1 && initialised.test(kFast)) {
    d = ConfidenceOf(fastHistory.countNewest(fastN[1][0], 0), fastN[1][0]);
  }
  if (mode == 2 || mode == 3) {
    return d;
  }
  if (!initialised.test(kSlow)) {
    return d;
  }
  const float g = ConfidenceOf(slowHistory.countNewest(slowN[1][0], 0), slowN[1][0]);
  // The larger value wins and NaN is passed over: a NaN d yields g, while a NaN g fails the
  // comparison and yields d.
  return std::isnan(d) || g > d ? g : d;
}

float AppLogicDetector::calculateConfidence_Crude() const {
  if (crudeOutput.getPresenceState() != kPresence || bestCrudeTrack == nullptr) {
    return 0.0f;
  }
  return ConfidenceOf(bestCrudeTrack->k, crudeN[1][0]);
}
