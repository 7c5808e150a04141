/*
 * Turns detections, tracks and Presence3 entries into priority values by adding weighted terms.
 * The weights come from one span supplied by the caller and are read by fixed position, while the
 * scaling maxima and the rounding settings are shared by the whole process. A live track and its
 * flat copy differ only in how their numbers are gathered; both then pass through the same
 * helpers, so a change to the formula reaches both.
 */
#include "Nodes/Tracker/PriorityLogicModule.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Nodes/Tracker/BasicTrackEntry.h"
#include "Nodes/Tracker/TrackEntry.h"

// The maxima and the precision are used as divisors, so they must not be set to 0.
float PriorityLogicModule::priority_max_range_ = 1.0f;
float PriorityLogicModule::priority_max_rad_speed_ = 1.0f;
float PriorityLogicModule::priority_max_snr_ = 1.0f;
float PriorityLogicModule::priority_max_acc_llr_ = 1.0f;
float PriorityLogicModule::priorityPrecision_ = 1.0f;
bool PriorityLogicModule::enableRoundPriorityWeight_ = false;

namespace {

float At(PriorityLogicModule::Weights w, std::size_t i) {
  // A short span is refused only when a missing weight is actually read: the measurement terms
  // need six weights and the LLR term a seventh.
  if (i >= w.size()) {
    throw std::out_of_range("priority weight vector too short");
  }
  return w[i];
}

// The weighted range, radial speed and SNR terms a detection and a track share.
float MeasurementWeight(float range, float radSpeed, float snr, PriorityLogicModule::Weights w) {
  return PriorityLogicModule::calculateWeight(range, At(w, 3), PriorityLogicModule::priority_max_range_) +
         PriorityLogicModule::calculateWeight(radSpeed, At(w, 4), PriorityLogicModule::priority_max_rad_speed_) +
         PriorityLogicModule::calculateWeight(snr, At(w, 5), PriorityLogicModule::priority_max_snr_);
}

// A track's measurement terms from its best node, plus its accumulated LLR.
float AddedTrackWeight(float range, float radSpeed, float snr, float accLLR, PriorityLogicModule::Weights w) {
  return MeasurementWeight(range, radSpeed, snr, w) +
         PriorityLogicModule::calculateWeight(accLLR, At(w, 6), PriorityLogicModule::priority_max_acc_llr_);
}

float TrackPriority(float added, mht::Modes mode, PriorityLogicModule::Weights w) {
  const float total = At(w, PriorityLogicModule::modeToPriorityIdx(mode)) + added;
  // Rounding applies to the complete total, not to the single terms, and to tracks only; detection
  // priorities stay unrounded.
  return PriorityLogicModule::enableRoundPriorityWeight_
             ? PriorityLogicModule::calcRoundedPriorityWeight(total, PriorityLogicModule::priorityPrecision_)
             : total;
}

}  // namespace

float PriorityLogicModule::calculateWeight(float value, float weight, float maxValue) {
  // A weight below 1e-4, negative ones included, switches the term off. Otherwise value 0 yields
  // the weight itself and the maximum or more yields twice it: weight 2 and maximum 50 give 3 for
  // 25 and 4 for 80. There is no lower limit, so -25 gives 1.
  if (weight < 1e-4f) {
    return 0.0f;
  }
  // std::min returns the value when the maximum is NaN.
  return weight * (1.0f + std::min(value, maxValue) / maxValue);
}

float PriorityLogicModule::calculateDetectionPriorityWeight(const clusteringDetection& detection, mht::Modes mode,
                                                            Weights w) {
  return At(w, modeToPriorityIdx(mode)) + calculateAddedDetectionWeight(detection, w);
}

float PriorityLogicModule::calculateAddedDetectionWeight(const clusteringDetection& d, Weights w) {
  return MeasurementWeight(d.range, d.getRadSpeed(), d.power / d.noisePower, w);
}

float PriorityLogicModule::calculateTrackPriorityWeight(const trackEntry& track, mht::Modes mode, Weights w) {
  return TrackPriority(calculateAddedTrackWeight(track, w), mode, w);
}

float PriorityLogicModule::calculateTrackPriorityWeight(const Halvex::Algorithms::BasicTrackEntry& track,
                                                        mht::Modes mode, Weights w) {
  return TrackPriority(calculateAddedTrackWeight(track, w), mode, w);
}

float PriorityLogicModule::calculateAddedTrackWeight(const trackEntry& track, Weights w) {
  const TrellisNode& best = track.getBestNode();
  const clusteringDetection* d = track.getNewBestNodeDetection();
  return AddedTrackWeight(trackEntry::getRange(best.state), trackEntry::getRadSpeed(best.state),
                          d != nullptr ? d->power / d->noisePower : 0.0f, best.accLLR, w);
}

float PriorityLogicModule::calculateAddedTrackWeight(const Halvex::Algorithms::BasicTrackEntry& track, Weights w) {
  // The lookup returns null when the best node is not a detection node, and the SNR then counts as
  // 0, as for a live track.
  const auto* d = track.getLastDetection(track.bestNode);
  return AddedTrackWeight(track.bestRange, track.bestRadSpeed, d != nullptr ? d->snr : 0.0f, track.bestAccLLR, w);
}

float PriorityLogicModule::calcRoundedPriorityWeight(float weight, float precision) {
  // Rounds to the nearest multiple of the precision: 7.3 at 0.5 is 14.6 steps, rounded to 15,
  // giving 7.5.
  return std::round(weight / precision) * precision;
}

float PriorityLogicModule::calculatePresence3PriorityWeight(const Halvex::Algorithms::Presence3FilterEntry& entry,
                                                            Weights w) {
  // The tag selects its weight from position 10 onward, so tag 2 reads weight 12. These weights
  // are added as they are, without scaling by calculateWeight.
  const float tagWeight = At(w, std::size_t{entry.tag} + 10);
  const bool present = entry.record != nullptr && entry.record->state == 2;
  // Weight 17 is read only for an entry with a record in state 2, so a shorter span is enough for
  // the others.
  return present ? tagWeight + At(w, 17) : tagWeight;
}
