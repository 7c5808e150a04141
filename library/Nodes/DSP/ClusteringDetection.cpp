/*
 * Folds crossings one at a time into running weighted statistics, so a cluster needs no list of
 * its members. addDetection moves the means first and then uses both old and new means for the
 * variance sums, while power, noise and variances stay undivided. clusterFinished divides them by
 * the weight sum, so it runs once, after the last crossing and before the speed getters are read.
 */
#include "Nodes/DSP/ClusteringDetection.h"

#include <algorithm>
#include <cmath>

uint32_t clusteringDetection::clusterIDCounter_ = 0;
bool clusteringDetection::usePowerForClusterCentreEstimation = false;

namespace {

// min with the upper bound first, then max with the lower one.
float Clamp(float value, float lower, float upper) { return std::max(std::min(value, upper), lower); }

}  // namespace

void clusteringDetection::addDetection(const RDMapCoordBase& detection, float dopplerTolerance,
                                       float powerRatioLimit) {
  ++detectionCount;
  const float r = map->ixToRange(static_cast<unsigned>(detection.getRangeIdx()));
  const float f = map->ixToDoppler(static_cast<unsigned>(detection.getSpeedIdx()));
  const float p = detection.getPower();
  const float noise = detection.getNoisePwr();
  const float span = map->dopplerSpan;
  const float previousRange = range;
  const float previousDoppler = doppler;

  const float weight = usePowerForClusterCentreEstimation ? p : p / noise;
  const float angle = (f / span + f / span) * kPi;
  const float sine = std::sin(angle);
  const float cosine = std::cos(angle);

  // Follow the alias nearest to the running mean across the wrap.
  const float alias = f < 0.0f ? f + span : f - span;
  // With span 1000, running mean 480 and f -490, the alias 510 is 30 away instead of 970 and is
  // chosen.
  const float chosen = std::fabs(f - previousDoppler) <= std::fabs(alias - previousDoppler) ? f : alias;

  weightSum += weight;
  const float k = weight / weightSum;
  range = previousRange + (r - previousRange) * k;
  doppler = previousDoppler + (chosen - previousDoppler) * k;
  meanCos += (cosine - meanCos) * k;
  meanSin += (sine - meanSin) * k;

  // The peak is updated only further down, so a crossing is judged against the peak of those
  // before it.
  if (detectionCount == 1) {
    minRange = r;
    maxRange = r;
  } else if (shouldUpdateMinMaxRange(chosen, p, dopplerTolerance, powerRatioLimit)) {
    minRange = std::isnan(minRange) ? r : std::min(minRange, r);
    maxRange = std::isnan(maxRange) ? r : std::max(maxRange, r);
  }

  // Deviation from the new mean times deviation from the old one adds up to the weighted sum of
  // squares: ranges 10 and 14 at weight 1 give 2 * 4 = 8, which clusterFinished divides by 2.
  varRange += (r - range) * ((r - previousRange) * weight);
  varDoppler += (chosen - doppler) * ((chosen - previousDoppler) * weight);
  power += p * weight;
  noisePower += weight * noise;

  if (p > peakPower) {
    peakPower = p;
    rangeAtPeak = r;
    dopplerAtPeak = chosen;
    noiseAtPeak = noise;
  }
}

bool clusteringDetection::shouldUpdateMinMaxRange(float crossingDoppler, float crossingPower, float dopplerTolerance,
                                                  float powerRatioLimit) const {
  if (std::fabs(crossingDoppler - dopplerAtPeak) > dopplerTolerance) {
    return false;
  }
  return peakPower / crossingPower <= powerRatioLimit;
}

void clusteringDetection::clusterFinished() {
  id = clusterIDCounter_++;
  // Replaces the running mean, which may have left the span by following aliases, with an angle
  // mapped back to +-span/2.
  doppler = map->dopplerSpan * std::atan2(meanSin, meanCos) / kTwoPi;
  const float q = 1.0f / weightSum;
  power *= q;
  noisePower *= q;
  varRange = Clamp(varRange * q, map->varRangeMin, map->varRangeMax);
  varDoppler = Clamp(varDoppler * q, map->varDopplerMin, map->varDopplerMax);
}

void clusteringDetection::saturateVariances() {
  varRange = Clamp(varRange, map->varRangeMin, map->varRangeMax);
  varDoppler = Clamp(varDoppler, map->varDopplerMin, map->varDopplerMax);
}

float clusteringDetection::getRadSpeed() const {
  const float carrier = map->carrierFrequency;
  return doppler * (-kSpeedOfLight) / (carrier + carrier);
}

float clusteringDetection::getVarRadSpeed() const {
  const float carrier = map->carrierFrequency;
  const float scale = kSpeedOfLight / (carrier + carrier);
  // A variance scales with the square of the Hz to m/s factor.
  return scale * scale * varDoppler;
}
