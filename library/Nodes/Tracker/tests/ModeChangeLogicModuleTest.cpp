#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Nodes/Tracker/ModeChangeLogicModule.h"
#include "Nodes/Tracker/TrackEntry.h"
#include "TrackerTestSupport.h"

namespace {

using tracker_testing::PoolFixture;

// An established walk-fast track whose reported node is the walk-fast
// prediction node 2. Each step places the best node: 4 (a still-fast
// detection: the request recurs), 2 (the reported node: a miss) or 5 (a
// walk-fast detection: the change is rejected).
struct ModeChangeScenario : PoolFixture {
  static constexpr uint32_t kRequest = 4;
  static constexpr uint32_t kMiss = 2;
  static constexpr uint32_t kReject = 5;

  ModeChangeScenario() : track(1, pool) {
    layout = {2, 1};
    logic.setNodeInfo(&layout);
    track.status = mht::ESTAB;
    track.setTrellisState(mht::Norm_M2);
    for (uint32_t n : {2u, 4u, 5u}) {
      track.activateNode(n);
      track.getNode(n).accMetric = 1.0f;
    }
    track.setExternalBestNode(2);
  }

  void Step(uint32_t best) {
    track.setBestNode(best);
    logic.executeStateTransitionTable(track, mht::ESTAB);
  }

  NodeInfo layout;
  ModeChangeLogicModule logic;
  trackEntry track;
};

class ModeChangeLogicModuleTest : public ::testing::Test, protected ModeChangeScenario {};

TEST(ModeChangeMOfN, DecidesAStartedModeChange) {
  using S = ModeChangeScenario;
  constexpr uint32_t kRequest = S::kRequest, kMiss = S::kMiss, kReject = S::kReject;
  struct Case {
    uint32_t m;
    uint32_t n;
    std::vector<uint32_t> steps;  // after the request
    std::vector<mht::TrellisState> states;
    uint32_t reportedNode;
  };
  const Case cases[] = {
      {2, 3, {kRequest}, {mht::Norm_M1}, 4},
      {2, 3, {kMiss}, {mht::Norm_M2}, 2},
      // Signed M-of-N: with M = 1 a recurring request is evidence, not a wrap-around.
      {1, 3, {kRequest}, {mht::Norm_M1}, 4},
      // Accepted, but what is accepted is the best node of that step: here the reported one.
      {1, 3, {kMiss}, {mht::Norm_M2}, 2},
      {0, 0, {kRequest}, {mht::Norm_M1}, 4},
      {3, 5, {kRequest, kRequest}, {mht::MC_M21, mht::Norm_M1}, 4},
      {3, 5, {kRequest, kMiss}, {mht::MC_M21, mht::Norm_M2}, 2},
      {3, 3, {kMiss}, {mht::Norm_M2}, 2},  // 3 hits can no longer fit in 3 steps
      {5, 9, {kRequest, kReject}, {mht::MC_M21, mht::Norm_M2}, 2},
  };
  for (const Case& c : cases) {
    ModeChangeScenario fresh;
    fresh.logic.modeChangeMN[5] = {c.m, c.n};
    fresh.Step(kRequest);
    ASSERT_EQ(fresh.track.getTrellisState(), mht::MC_M21);
    EXPECT_EQ(fresh.track.modeChangeHits, 1u);
    EXPECT_EQ(fresh.track.modeChangeM, c.m);
    std::string trace = std::to_string(c.m) + " of " + std::to_string(c.n);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      fresh.Step(c.steps[i]);
      trace += " step " + std::to_string(c.steps[i]);
      EXPECT_EQ(fresh.track.getTrellisState(), c.states[i]) << trace;
    }
    EXPECT_EQ(fresh.track.externalBestNode, c.reportedNode) << trace;
    if (c.states.back() != mht::MC_M21) {
      EXPECT_EQ(fresh.track.modeChangeHits, 0u) << trace;
      EXPECT_EQ(fresh.track.modeChangeCount, 0u) << trace;
    }
  }
}

TEST_F(ModeChangeLogicModuleTest, SignedCountingAcceptsWithMOfOne) {
  // A recurring request (hits 2) and a step without it (hits 1) both accept.
  for (const uint32_t best : {kRequest, kMiss}) {
    track.setTrellisState(mht::MC_M21);
    track.start_M_N(1, 3);
    track.setExternalBestNode(2);
    track.setBestNode(best);
    EXPECT_EQ(logic.updateModeRequest(track, mht::ESTAB), mht::MC_ACCEPT) << best;
  }
}

TEST_F(ModeChangeLogicModuleTest, ARejectionKillsTheOtherModesBestNode) {
  logic.modeChangeMN[5] = {5, 9};
  Step(kRequest);
  Step(kReject);
  // The change is rejected; the reported node becomes the best node with metric 0.
  EXPECT_EQ(track.getTrellisState(), mht::Norm_M2);
  EXPECT_EQ(track.bestNode, 2u);
  EXPECT_EQ(track.getNode(2).accMetric, 0.0f);
  EXPECT_FALSE(track.getNode(5).active);
  EXPECT_TRUE(track.getNode(4).active);
}

TEST_F(ModeChangeLogicModuleTest, StateTableOutsideModeChanges) {
  // Unassociated or tentative: the normal state of the reported mode with the new status.
  track.status = mht::UNASSOC;
  track.setTrellisState(mht::UnA_M2);
  track.setExternalBestNode(5);
  track.setBestNode(4);
  logic.executeStateTransitionTable(track, mht::TENT);
  EXPECT_EQ(track.getTrellisState(), mht::Tent_M2);
  EXPECT_EQ(track.status, mht::TENT);

  // Established without a request: the reported mode's normal state.
  track.setTrellisState(mht::Norm_M2);
  logic.executeStateTransitionTable(track, mht::ESTAB);
  EXPECT_EQ(track.getTrellisState(), mht::Norm_M2);

  // DELETE stores the status and leaves the state.
  logic.executeStateTransitionTable(track, mht::DELETE);
  EXPECT_EQ(track.status, mht::DELETE);
  EXPECT_EQ(track.getTrellisState(), mht::Norm_M2);

  track.setTrellisState(mht::NO_STATE);
  logic.executeStateTransitionTable(track, mht::TENT);
  EXPECT_EQ(track.getTrellisState(), mht::NO_STATE);

  EXPECT_EQ(logic.findNextTrellisState(track, mht::modeChange(7)), mht::NO_STATE);
}

TEST(ModeChangeKinds, EachModeChangeStateHasItsRow) {
  const std::pair<mht::TrellisState, uint32_t> cases[] = {{mht::MC_M01, 0}, {mht::MC_M02, 1}, {mht::MC_M10, 2},
                                                          {mht::MC_M12, 3}, {mht::MC_M20, 4}, {mht::MC_M21, 5}};
  for (const auto& [state, kind] : cases) {
    EXPECT_EQ(ModeChangeLogicModule::modeChangeKind(state), kind) << state;
  }
}

}  // namespace
