// One track followed through a person who walks towards the radar and then
// stands still, with the status, Kalman, walk-test, detection-logic and
// mode-change modules working together. A small driver plays the trellis:
// while the person walks the walk-fast detection node 5 holds the detection;
// once standing the still-fast detection node 4 does, and the walk-fast
// mode keeps only its prediction node 2.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Nodes/Tracker/DetectionLogicModule.h"
#include "Nodes/Tracker/KalmanModule.h"
#include "Nodes/Tracker/ModeChangeLogicModule.h"
#include "Nodes/Tracker/TrackEntry.h"
#include "Nodes/Tracker/TrackStatusModule.h"
#include "Nodes/Tracker/WalkTest.h"
#include "TrackerModuleSettings.h"
#include "TrackerTestSupport.h"

namespace {

using tracker_testing::ConfigureKalman;
using tracker_testing::ConfigureStatus;
using tracker_testing::PoolFixture;
using tracker_testing::RangeBinLength;
using tracker_testing::WalkFastWalkTestConfig;

constexpr double kFramePeriod = 0.05;
constexpr uint32_t kWalkFrames = 30;
constexpr uint32_t kStandFrames = 6;
constexpr float kStartRange = 4.0f;
constexpr float kWalkSpeed = -0.6f;

float TruthRange(uint32_t frame) {
  const uint32_t walked = std::min(frame, kWalkFrames - 1);
  return kStartRange + kWalkSpeed * static_cast<float>(kFramePeriod) * static_cast<float>(walked);
}
float TruthSpeed(uint32_t frame) { return frame < kWalkFrames ? kWalkSpeed : 0.02f; }

class TrackerSequenceTest : public ::testing::Test, protected PoolFixture {
 protected:
  TrackerSequenceTest() : track(1, pool) {
    layout = {2, 1};
    status.setNodeInfo(&layout);
    modeChange.setNodeInfo(&layout);
    ConfigureStatus(status);
    modeChange.modeChangeMN[ModeChangeLogicModule::modeChangeKind(mht::MC_M21)] = {2, 3};
    ConfigureKalman(kalman, {3.0f, 0.5f, 10.0f});
    // A longer walk than the default: 0.5 m within 100 updates, with the power balance.
    walkConfig.minRangeDiff[2] = 0.5f;
    walkConfig.maxAge[2] = 100;
    walkConfig.powerBalanceTestEnabled = 1;
    walkConfig.powerBalanceRangeDiff = 0.3f;
    detectionLogic.initialize();
  }

  clusteringDetection* FrameDetection(uint32_t frame) {
    return Detection(frame, TruthRange(frame), TruthSpeed(frame), 0.0025f, 0.0025f);
  }

  // The new track of the first frame, as the tracker starts one.
  void Start(clusteringDetection* d) {
    track.addDetection(d, 0);
    track.activateNode(5);
    track.setBestNode(5);
    track.setExternalBestNode(5);
    TrellisNode& node = track.getNode(5);
    node.state << d->range, d->getRadSpeed(), 0.0f;
    node.covariance = mht::StateVector(0.01f, 0.04f, 0.25f).asDiagonal();
    track.update(0.0, 0);
    track.setTrackStatus(status.updateStatus(track, 0));
    track.setTrellisState(modeChange.findNextTrellisState(track, mht::MC_NONE));
  }

  // Node `to` of mode to % 3 from the previous best node; a detection node
  // passes the gate and takes the detection, a prediction node only predicts.
  TrellisNode Hypothesis(uint32_t to, const clusteringDetection* d, uint32_t frame, float dt) {
    const TrellisNode& from = track.getBestNode();
    const auto mode = mht::Modes(to % 3);
    kalman.init_speed_and_acceleration_constant(mode, frame - from.lastUpdateFrame - 1);
    kalmanModule::Matrix3 F, Q;
    kalman.maneuver(dt, mode, F, Q);
    TrellisNode next = from;
    next.active = false;  // activated with the track's count
    kalmanModule::StatePredict_2D(from.state, from.covariance, F, Q, next.state, next.covariance);
    if (d == nullptr) {
      next.accLLR -= 0.5f;
      next.accMetric = 1.0f;
      return next;
    }
    if (mode == mht::WALK_FAST) {
      kalmanModule::Pair d2, gates;
      const bool fits = track.status == mht::UNASSOC
                            ? kalman.AssociateInitPhase(dt, *track.getLastDetection(1, 0), *d, mode, d2, gates)
                            : kalman.Associate(dt, next.state, from.state, *d, mode, d2, gates);
      EXPECT_TRUE(fits) << "frame " << frame;
    }
    const mht::StateVector xPred = next.state;
    const kalmanModule::Matrix3 PPred = next.covariance;
    kalman.Kalman2D(*d, mode, xPred, PPred, next.state, next.covariance);
    next.lastUpdateFrame = frame;
    next.accLLR += 1.0f;
    next.accMetric = 0.0f;
    return next;
  }

  // One frame of the trellis's work on the track, then status, walk test and mode change.
  void Step(uint32_t frame, clusteringDetection* d) {
    auto list = List(d);
    detectionLogic.runDetectionLogic(list);
    const double time = kFramePeriod * frame;
    const auto dt = static_cast<float>(time - track.time);
    const bool walking = std::fabs(d->getRadSpeed()) >= 0.3f;
    const uint32_t detectionNode = walking ? 5 : 4;
    TrellisNode withDetection = Hypothesis(detectionNode, d, frame, dt);
    TrellisNode prediction = Hypothesis(2, nullptr, frame, dt);
    for (uint32_t n = 0; n < 9; ++n) {
      track.killNode(n);
    }
    track.getNode(detectionNode) = withDetection;
    track.getNode(2) = prediction;
    track.activateNode(detectionNode);
    track.activateNode(2);
    track.setBestNode(detectionNode);
    // The reported node: the best of the reported mode's nodes.
    const uint32_t reportedMode = track.externalBestNode % 3;
    track.setExternalBestNode(track.getNode(reportedMode + 3).active ? reportedMode + 3 : reportedMode);

    track.deleteAllDets();
    track.addDetection(d, frame);
    track.update(time, frame);
    const mht::TrackStatus next = status.updateStatus(track, frame);
    if (next != mht::DELETE) {
      track.walkTest.runWalkTest(track, walkConfig, list, detectionLogic);
    }
    modeChange.executeStateTransitionTable(track, next);
  }

  RangeBinLength bins{0.1f};
  NodeInfo layout;
  TrackStatusModule status;
  kalmanModule kalman;
  ModeChangeLogicModule modeChange;
  WalkTestConfig walkConfig = WalkFastWalkTestConfig();
  DetectionLogicModule detectionLogic{100, 0.0f};
  trackEntry track;
};

TEST_F(TrackerSequenceTest, AWalkerWhoStopsIsConfirmedPassesTheWalkTestAndChangesToStillFast) {
  Start(FrameDetection(0));
  std::vector<mht::TrackStatus> statuses{track.status};
  uint32_t walkPassedAt = 0;
  std::vector<mht::TrellisState> standingStates;
  for (uint32_t frame = 1; frame < kWalkFrames + kStandFrames; ++frame) {
    Step(frame, FrameDetection(frame));
    if (statuses.back() != track.status) {
      statuses.push_back(track.status);
    }
    if (walkPassedAt == 0 && track.walkTest.state == WalkTest::PASSED) {
      walkPassedAt = frame;
    }
    if (frame == kWalkFrames - 1) {
      // The reported walk-fast hypothesis follows the walker.
      EXPECT_EQ(track.getTrellisState(), mht::Norm_M2);
      EXPECT_NEAR(trackEntry::getRange(track.getExternalBestNode().state), TruthRange(frame), 0.1f);
      EXPECT_NEAR(trackEntry::getRadSpeed(track.getExternalBestNode().state), kWalkSpeed, 0.1f);
    }
    if (frame >= kWalkFrames) {
      standingStates.push_back(track.getTrellisState());
      if (frame == kWalkFrames) {
        EXPECT_EQ(track.modeChangeM, 2u);
        EXPECT_EQ(track.modeChangeN, 3u);
        EXPECT_EQ(track.modeChangeHits, 1u);
      }
    }
  }
  EXPECT_EQ(statuses, (std::vector<mht::TrackStatus>{mht::UNASSOC, mht::TENT, mht::ESTAB}));
  EXPECT_FALSE(std::isnan(track.establishedTime));
  EXPECT_GT(walkPassedAt, 0u);
  EXPECT_LT(walkPassedAt, kWalkFrames);
  EXPECT_EQ(track.walkTest.state, WalkTest::PASSED);

  // Requested at the first still frame, accepted at the second (2 of 3), then still-fast.
  ASSERT_GE(standingStates.size(), 3u);
  EXPECT_EQ(standingStates[0], mht::MC_M21);
  EXPECT_EQ(standingStates[1], mht::Norm_M1);
  EXPECT_EQ(standingStates.back(), mht::Norm_M1);
  EXPECT_EQ(track.externalBestNode, 4u);
  EXPECT_EQ(track.modeChangeHits, 0u);
  EXPECT_NEAR(trackEntry::getRange(track.getExternalBestNode().state), TruthRange(kWalkFrames), 0.1f);
}

}  // namespace
