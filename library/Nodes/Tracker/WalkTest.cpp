/*
 * Advances a track's walk test by one step per call, using the detection of its reported node.
 * Each update first has to pass the stateless gates of runInitialTests, and a failure there drops
 * the run back to IDLE. The first accepted update only seeds the run. Later ones add the squared
 * gap between measured and predicted range, and the limits for the node's mode then decide whether
 * the run resets, goes on or passes. State and sums carry over between calls, so updates must
 * arrive in time order.
 */
#include "Nodes/Tracker/WalkTest.h"

#include <cmath>

#include "Nodes/Tracker/DetectionLogicModule.h"
#include "Nodes/Tracker/TrackEntry.h"

void WalkTest::runWalkTest(const trackEntry& track, const WalkTestConfig& config, const DetectionList& list,
                           const DetectionLogicModule& detectionLogic) {
  if (state == PASSED) {
    return;
  }
  if (!runInitialTests(track, config, list, detectionLogic)) {
    reset();
    return;
  }
  // Safe to dereference only because runInitialTests has already turned down a null detection.
  const clusteringDetection& d = *track.getNewExternalBestNodeDetection();
  const uint32_t m = track.externalBestNode % 3;
  const float range = d.range;
  const float v = d.getRadSpeed();
  ++count;
  if (state == IDLE) {
    state = RUNNING;
    prevTime = track.time;
    startRange = minRange = maxRange = prevRange = range;
    prevRadSpeed = v;
    maxAbsRadSpeed = std::fabs(v);
    d2 = 0.0f;
    accResidual = 0.0f;
    sumRadSpeed = 0.0f;
    return;
  }
  // The limit is inclusive: with maxAge 10 the tenth update still counts and the eleventh resets.
  // That update seeds nothing; the next one to pass the gates starts a new run.
  if (config.maxAge.at(m) < count) {
    reset();
    return;
  }
  minRange = std::fmin(minRange, range);
  maxRange = std::fmax(maxRange, range);
  maxAbsRadSpeed = std::fmax(maxAbsRadSpeed, std::fabs(v));
  const auto dt = static_cast<float>(track.time - prevTime);
  sumRadSpeed += v;

  // Trapezoid prediction of the range from the previous update.
  const float residual = range - prevRange - dt * (v + prevRadSpeed) / 2.0f;
  accResidual += residual * residual;
  const float sigmaR = config.sigmaR.at(m);
  const float sigmaV = config.sigmaV.at(m);
  // Mean squared residual over its expected variance: two range errors give 2 * sigmaR^2, the
  // average of two speeds gives sigmaV^2 * dt^2 / 2. The seeding update has no residual, hence
  // count - 1, which is at least 1 here.
  d2 = accResidual / ((2.0f * sigmaR * sigmaR + sigmaV * sigmaV * dt * dt / 2.0f) * static_cast<float>(count - 1));

  // Until the range spread reaches minRangeDiff only a poor fit ends the run; peak speed and
  // minAge matter from then on.
  if (std::fabs(maxRange - minRange) < config.minRangeDiff.at(m)) {
    if (d2 > config.maxD2.at(m)) {
      reset();
      return;
    }
  } else {
    // The negated comparisons also reset on a NaN d2, such as 0/0 from zero sigmas and a zero
    // residual.
    if (!(d2 <= config.maxD2.at(m)) || !(maxAbsRadSpeed >= config.maxAbsSpeed.at(m))) {
      reset();
      return;
    }
    if (count >= config.minAge.at(m)) {
      state = PASSED;
    }
  }
  prevTime = track.time;
  prevRange = range;
  prevRadSpeed = v;
}

bool WalkTest::runInitialTests(const trackEntry& track, const WalkTestConfig& config, const DetectionList& list,
                               const DetectionLogicModule& detectionLogic) {
  const uint32_t m = track.externalBestNode % 3;
  const clusteringDetection* d = track.getNewExternalBestNodeDetection();
  if (d == nullptr || config.modeUsed.at(m) == 0) {
    return false;
  }
  if (config.minRadSpeed.at(m) > std::fabs(d->getRadSpeed())) {
    return false;
  }
  if (!runSymmetryTest(*d, config, list)) {
    return false;
  }
  return runPowerBalanceTest(track, *d, config, detectionLogic);
}

bool WalkTest::runSymmetryTest(const clusteringDetection& d, const WalkTestConfig& config, const DetectionList& list) {
  const float v = d.getRadSpeed();
  if (config.symmetryTestEnabled == 0 || std::fabs(v) < config.symMinRadSpeed) {
    return true;
  }
  for (const clusteringDetection* o = list.head; o != nullptr; o = o->next) {
    // Compared by address, so d has to be the list's own element; a copy would be tested against
    // its original.
    if (o == &d) {
      continue;
    }
    const float vo = o->getRadSpeed();
    if (std::fabs(vo) < config.symMinRadSpeed || std::fabs(o->range - d.range) > config.symMaxRangeDiff) {
      continue;
    }
    // A mirror image at the opposite speed, or a harmonic at twice the speed.
    if (std::fabs(vo + v) <= config.symMaxRadSpeedDiff || std::fabs(vo - 2.0f * v) <= config.harmonicMaxRadSpeedDiff) {
      return false;
    }
  }
  return true;
}

bool WalkTest::runPowerBalanceTest(const trackEntry& track, const clusteringDetection& d,
                                   const WalkTestConfig& config, const DetectionLogicModule& detectionLogic) {
  if (config.powerBalanceTestEnabled == 0 || track.externalBestNode % 3 != mht::WALK_FAST) {
    return true;
  }
  const bool approaching = d.getRadSpeed() < 0.0f;
  const float own = detectionLogic.getPowerSumAroundRange(approaching ? 0 : 2, d.range, config.powerBalanceRangeDiff);
  const float opposite =
      detectionLogic.getPowerSumAroundRange(approaching ? 2 : 0, d.range, config.powerBalanceRangeDiff);
  // No opposite power gives an infinite ratio, which passes; no power at all does not.
  return config.powerBalanceThr <= own / opposite;
}

// The other fields may stay stale, because the IDLE branch of runWalkTest rewrites them all when
// it seeds the next run.
void WalkTest::reset() {
  state = IDLE;
  count = 0;
}

void WalkTest::resetAccumulatedMetrics() {
  accResidual = 0.0f;
  sumRadSpeed = 0.0f;
}
