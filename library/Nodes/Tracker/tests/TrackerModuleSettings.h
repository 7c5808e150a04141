#pragma once
// Module settings the tests that wire several tracker modules share.
#include <cstdint>

#include "Nodes/Tracker/FixedVector.h"
#include "Nodes/Tracker/KalmanModule.h"
#include "Nodes/Tracker/TrackStatusModule.h"
#include "Nodes/Tracker/WalkTest.h"

namespace tracker_testing {

// Constant speed in every mode, plain measurement variances and a range gate
// of 3 resolutions (0.5 .. 4 resolutions of standard deviation); the speed
// gate is the test's own.
inline void ConfigureKalman(kalmanModule& kalman, const mht::FixedVector<float, 3>& speedGate) {
  for (uint32_t m = 0; m < 3; ++m) {
    kalman.kVr[m] = {1.0f, 0.9f};
    kalman.kAr[m] = {0.0f, 0.0f};
    kalman.kRk[m] = {1.0f, 1.0f};
    kalman.rangeGates[m] = {3.0f, 0.5f, 4.0f};
    kalman.speedGates[m] = speedGate;
  }
}

// Confirmed at an accumulated LLR of 3 from a start of 1; deleted after 10
// frames without a detection or below an LLR of -10.
inline void ConfigureStatus(TrackStatusModule& status) {
  status.deleteNoDetUpdate = mht::FilledTable<uint32_t, 3, 3>(10);
  status.deleteAccLLR = mht::FilledTable<float, 3, 3>(-10.0f);
  status.trackConfThr = {3.0f, 3.0f, 3.0f};
  status.trackConfStart = {1.0f, 1.0f, 1.0f};
}

// Walk-fast only: every detection at least 0.2 m/s, 0.3 m of range spread,
// a peak speed of 0.4 m/s and 5 updates to pass, at most 40.
inline WalkTestConfig WalkFastWalkTestConfig() {
  WalkTestConfig config;
  config.modeUsed = {0, 0, 1};
  config.sigmaR = {0.0f, 0.0f, 0.05f};
  config.sigmaV = {0.0f, 0.0f, 0.1f};
  config.maxD2 = {0.0f, 0.0f, 4.0f};
  config.minRadSpeed = {0.0f, 0.0f, 0.2f};
  config.minRangeDiff = {0.0f, 0.0f, 0.3f};
  config.maxAge = {0, 0, 40};
  config.minAge = {0, 0, 5};
  config.maxAbsSpeed = {0.0f, 0.0f, 0.4f};
  config.symMinRadSpeed = 0.1f;
  config.symMaxRangeDiff = 0.5f;
  config.symMaxRadSpeedDiff = 0.05f;
  config.harmonicMaxRadSpeedDiff = 0.05f;
  config.powerBalanceRangeDiff = 0.25f;
  config.powerBalanceThr = 2.0f;
  return config;
}

}  // namespace tracker_testing
