#pragma once
// Whether a track moves like a walking person: its detections fit a steady
// radial motion over enough range and time, are no mirror or harmonic image
// of another detection and, in walk-fast, carry more power on their own side
// of the Doppler spectrum than on the opposite one. A passed test stays
// passed for the life of the track.
#include <cstdint>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/Tracker/FixedVector.h"

class trackEntry;
class DetectionLogicModule;

// One value per mode (still-slow, still-fast, walk-fast) where a vector.
struct WalkTestConfig {
  mht::FixedVector<int32_t, 3> modeUsed{0, 0, 0};
  mht::FixedVector<float, 3> sigmaV{0.0f, 0.0f, 0.0f};  // m/s
  mht::FixedVector<float, 3> sigmaR{0.0f, 0.0f, 0.0f};  // m
  mht::FixedVector<float, 3> maxD2{0.0f, 0.0f, 0.0f};
  mht::FixedVector<float, 3> minRadSpeed{0.0f, 0.0f, 0.0f};   // m/s, every detection
  mht::FixedVector<float, 3> minRangeDiff{0.0f, 0.0f, 0.0f};  // m
  mht::FixedVector<uint32_t, 3> maxAge{0, 0, 0};                // updates
  mht::FixedVector<uint32_t, 3> minAge{0, 0, 0};                // updates
  mht::FixedVector<float, 3> maxAbsSpeed{0.0f, 0.0f, 0.0f};    // m/s
  int32_t symmetryTestEnabled = 0;
  float symMinRadSpeed = 0.0f;
  float symMaxRangeDiff = 0.0f;
  float symMaxRadSpeedDiff = 0.0f;
  float harmonicMaxRadSpeedDiff = 0.0f;
  int32_t powerBalanceTestEnabled = 0;
  float powerBalanceRangeDiff = 0.0f;  // m, half width of the range window
  float powerBalanceThrDb = 0.0f;
  float powerBalanceThr = 0.0f;  // 10^(dB / 10), kept by the owner
};

// The walk-test state of one track.
struct WalkTest {
  using DetectionList = LinkedList_inv_xt<clusteringDetection>;
  enum State : uint8_t { IDLE = 0, RUNNING = 1, PASSED = 2 };

  uint8_t state = IDLE;
  uint32_t count = 0;
  double prevTime = 0.0;
  float startRange = 0.0f;
  float minRange = 0.0f;
  float maxRange = 0.0f;
  float prevRange = 0.0f;
  float prevRadSpeed = 0.0f;
  float maxAbsRadSpeed = 0.0f;
  float sumRadSpeed = 0.0f;
  float d2 = 0.0f;
  float accResidual = 0.0f;

  void runWalkTest(const trackEntry& track, const WalkTestConfig& config, const DetectionList& list,
                   const DetectionLogicModule& detectionLogic);
  static bool runInitialTests(const trackEntry& track, const WalkTestConfig& config, const DetectionList& list,
                              const DetectionLogicModule& detectionLogic);
  static bool runSymmetryTest(const clusteringDetection& detection, const WalkTestConfig& config,
                              const DetectionList& list);
  static bool runPowerBalanceTest(const trackEntry& track, const clusteringDetection& detection,
                                  const WalkTestConfig& config, const DetectionLogicModule& detectionLogic);
  void reset();
  void resetAccumulatedMetrics();
};
