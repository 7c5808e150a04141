// M-of-N histories, transitions, evidence flags, confidence, the distance
// filter and the wrapper's 1-based bins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Nodes/QuiralCore/QuiralStateMachine.h"
#include "Nodes/QuiralCore/quiral_state_machine.h"

namespace {

TEST(QuiralMnBufferTest, CountsTheLastNPushedBitsAcrossTheWrap) {
  mn_buffer_t history;
  mn_buffer_reset(&history);
  EXPECT_TRUE(mn_buffer_test(&history, 0, 0));
  EXPECT_FALSE(mn_buffer_test(&history, 1, 0));
  EXPECT_EQ(mn_buffer_get_sum(&history, 0), 0);
  // 510 zeros, then 1 1 0 1 across the end of the 512 bits.
  for (int n = 0; n < 510; ++n) {
    mn_buffer_push(&history, 0);
  }
  for (int bit : {1, 7, 0, 1}) {
    mn_buffer_push(&history, bit);
  }
  EXPECT_EQ(history.write_index, 2);
  EXPECT_EQ(history.bits[0], 0x02);
  EXPECT_EQ(history.bits[63], 0xc0);
  EXPECT_EQ(mn_buffer_get_sum(&history, 1), 1);
  EXPECT_EQ(mn_buffer_get_sum(&history, 2), 1);
  EXPECT_EQ(mn_buffer_get_sum(&history, 4), 3);
  EXPECT_EQ(mn_buffer_get_sum(&history, 512), 3);
  EXPECT_EQ(mn_buffer_get_sum(&history, 1024), 6);  // beyond the history: counted again
  EXPECT_TRUE(mn_buffer_test(&history, 3, 4));
  EXPECT_FALSE(mn_buffer_test(&history, 2, 2));
  EXPECT_TRUE(mn_buffer_test(&history, 0, 3));
  // Pushing a zero over an old one clears it.
  for (int n = 0; n < 512; ++n) {
    mn_buffer_push(&history, 0);
  }
  EXPECT_EQ(mn_buffer_get_sum(&history, 512), 0);
}

// Distances equal bin numbers (offset 0, step 1); every rule off unless a test sets it.
class QuiralStateMachineTest : public ::testing::Test {
 protected:
  void Init(uint32_t countdown) { quiral_state_machine_init(&sm, countdown, mn, range, far_first, 0.0f, 1.0f); }

  uint32_t Run(bool major, bool minor, uint8_t minor_bin, int major_bin) {
    uint32_t state = 99;
    quiral_state_machine_run(&sm, major, minor, minor_bin, major_bin, &state, &confidence);
    return state;
  }

  uint32_t RunNothing() { return Run(false, false, 0, 0); }

  // From a fresh machine through state 1 into `target` by the rules of state 1.
  void EnterFromDeciding(uint32_t target) {
    mn[1][target] = {1, 1};
    Init(0);
    ASSERT_EQ(RunNothing(), 1u);
    const uint32_t state = target == 3 ? Run(false, true, 3, 0) : target == 4 ? Run(true, false, 0, 20) : RunNothing();
    ASSERT_EQ(state, target);
  }

  quiral_mn_rule_t mn[5][5] = {};
  quiral_range_t range[5][5] = {};
  uint32_t far_first[5] = {};
  quiral_state_machine_t sm{};
  float confidence = -1.0f;
};

TEST_F(QuiralStateMachineTest, CountsDownInStateZeroThenDecides) {
  Init(3);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(RunNothing(), 0u) << n;
    EXPECT_EQ(confidence, 1.0f);
  }
  EXPECT_EQ(RunNothing(), 1u);
  EXPECT_EQ(sm.changed, 1);
  EXPECT_EQ(confidence, 1.0f);
  EXPECT_EQ(RunNothing(), 1u);
  EXPECT_EQ(sm.changed, 0);
  Init(0);
  EXPECT_EQ(RunNothing(), 1u);
}

TEST_F(QuiralStateMachineTest, FarFirstChoosesBetweenTwoSatisfiedPresenceRules) {
  mn[1][3] = {2, 3};
  mn[1][4] = {2, 3};
  mn[1][2] = {1, 1};  // never reached: the presence rules come first
  range[1][3] = {0.0f, 5.0f};
  range[1][4] = {10.0f, 0.0f};  // without an estimate the far range has no upper bound
  range[0][4] = {100.0f, 0.0f};
  for (uint32_t first : {0u, 1u}) {
    far_first[1] = first;
    Init(0);
    EXPECT_EQ(Run(true, true, 3, 12), 1u);
    EXPECT_EQ(Run(true, true, 3, 12), 1u);
    EXPECT_EQ(Run(true, true, 3, 12), first ? 4u : 3u);
  }
}

TEST_F(QuiralStateMachineTest, WindowEvidenceHoldsStateThreeOverNoDetections) {
  mn[3][3] = {1, 5};
  mn[3][2] = {1, 5};
  range[1][3] = range[3][3] = {0.0f, 5.0f};
  EnterFromDeciding(3);
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(Run(false, true, 2, 0), 3u) << n;
    EXPECT_EQ(RunNothing(), 3u) << n;
  }
  EXPECT_EQ(sm.window_sum, 2);
  EXPECT_EQ(sm.no_detection_sum, 3);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(RunNothing(), 3u) << n;
  }
  EXPECT_EQ(RunNothing(), 2u);  // the fifth frame in a row without window evidence
  EXPECT_EQ(confidence, 100.0f);
  EXPECT_EQ(mn_buffer_get_sum(&sm.window_history, 512), 0);  // cleared on entering state 2
}

TEST_F(QuiralStateMachineTest, EvidenceFlagsRelativeToTheEstimate) {
  range[3][3] = {-2.0f, 2.0f};
  range[3][4] = {2.0f, 4.0f};
  struct Case {
    float estimate;
    bool major, minor;
    int major_bin;
    uint8_t minor_bin;
    uint8_t major_far, major_in, minor_in, window_bit, no_detection_bit;
  } cases[] = {
      {0.0f, true, false, 40, 0, 1, 0, 0, 0, 0},  // no estimate: far at any distance beyond 2
      {5.0f, true, false, 40, 0, 0, 0, 0, 0, 1},  // with one: 7..9 only
      {5.0f, true, false, 8, 0, 1, 0, 0, 0, 1},   // far is no window evidence in state 3
      {5.0f, true, true, 4, 6, 0, 1, 0, 1, 0},    // equally near: the major one keeps its flag
      {5.0f, true, true, 3, 6, 0, 0, 1, 1, 0},    // the nearer minor one keeps it
      {5.0f, false, true, 0, 8, 0, 0, 0, 0, 1},   // outside the window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.major_bin);
    Init(0);
    sm.state = 3;
    sm.estimate = c.estimate;
    Run(c.major, c.minor, c.minor_bin, c.major_bin);
    EXPECT_EQ(sm.state, 3u);
    EXPECT_EQ(sm.major_far, c.major_far);
    EXPECT_EQ(sm.major_in_window, c.major_in);
    EXPECT_EQ(sm.minor_in_window, c.minor_in);
    EXPECT_EQ(mn_buffer_get_sum(&sm.window_history, 1), c.window_bit);
    EXPECT_EQ(mn_buffer_get_sum(&sm.no_detection_history, 1), c.no_detection_bit);
  }
}

TEST_F(QuiralStateMachineTest, ConfidenceRampsOverTwentyFramesAfterEnteringPresence) {
  mn[4][4] = {1, 8};
  mn[4][2] = {4, 8};
  range[1][4] = range[4][4] = {10.0f, 0.0f};
  EnterFromDeciding(4);  // the decision run itself is the first ramp frame
  EXPECT_FLOAT_EQ(confidence, 1.0f * 0.95f + 100.0f * 0.05f);
  for (int frame = 2; frame <= 25; ++frame) {
    Run(true, false, 0, 20);
    const float k = std::min(frame, 20) / 20.0f;
    EXPECT_FLOAT_EQ(confidence, 1.0f * (1.0f - k) + 100.0f * k) << frame;
  }
  EXPECT_EQ(RunNothing(), 4u);  // one frame without the far detection: 1 of M = 4
  EXPECT_FLOAT_EQ(confidence, 75.0f);
}

TEST_F(QuiralStateMachineTest, NoPresenceIsStableOnlyInStateTwoWithoutRecentEvidence) {
  mn[2][3] = {1, 4};
  mn[2][4] = {1, 4};
  for (uint32_t state : {0u, 1u, 3u, 4u}) {
    Init(0);
    sm.state = state;
    EXPECT_FALSE(quiral_state_machine_is_no_presence_stable(&sm)) << state;
  }
  Init(0);
  sm.state = 2;
  EXPECT_TRUE(quiral_state_machine_is_no_presence_stable(&sm));
  mn_buffer_push(&sm.far_history, 1);
  EXPECT_FALSE(quiral_state_machine_is_no_presence_stable(&sm));
  sm.mn[2][4] = {5, 4};  // a rule that never fires is not checked
  EXPECT_TRUE(quiral_state_machine_is_no_presence_stable(&sm));
  mn_buffer_push(&sm.window_history, 1);
  EXPECT_FALSE(quiral_state_machine_is_no_presence_stable(&sm));
}

TEST(QuiralTrackFilterTest, RestartsFromTheHoldingDetectionThenSmooths) {
  quiral_state_machine_t sm{};
  sm.offset = 0.5f;
  sm.step = 9.0f;
  quiral_track_filter_init(&sm, 1.0f, 0.5f, 0.25f, 0.5f);
  EXPECT_EQ(sm.estimate, 0.5f);  // from the offset held before the call
  float out = 0.0f;
  // State 3 after a transition: the minor bin's distance.
  sm.changed = 1;
  quiral_track_filter_run(&sm, 3, 10, 4, &out, 7.0f);
  EXPECT_EQ(out, 3.0f);
  // Then the major detection in the window pulls it by 0.25.
  sm.changed = 0;
  sm.major_in_window = 1;
  quiral_track_filter_run(&sm, 3, 10, 4, &out, 7.0f);
  EXPECT_FLOAT_EQ(out, 0.75f * 3.0f + 0.25f * 6.0f);
  // State 4 after a transition: the major bin's distance; a far major pulls by 0.5.
  sm.changed = 1;
  quiral_track_filter_run(&sm, 4, 10, 4, &out, 7.0f);
  EXPECT_EQ(out, 6.0f);
  sm.changed = 0;
  sm.major_far = 1;
  quiral_track_filter_run(&sm, 4, 2, 4, &out, 7.0f);
  EXPECT_EQ(out, 4.0f);
  // Bin 0 stands for no bin: nothing to restart from, the fallback is reported.
  quiral_track_filter_run(&sm, 2, 2, 4, &out, 7.0f);
  quiral_track_filter_run(&sm, 4, 0, 4, &out, 7.12345f);
  EXPECT_EQ(sm.estimate, 0.0f);
  EXPECT_FLOAT_EQ(out, 7.123f);
}

TEST(QuiralWrapperTest, PassesZeroBasedBinsAndReportsTheZoneEndAsDefaultDistance) {
  Quiral::StateMachineParameters parameters;
  parameters.offset = -0.42177501f;
  parameters.step = 0.1129f;
  parameters.detectionZoneStart = 4;
  parameters.detectionZoneBins = 10;
  parameters.defaultDistance = 1;
  // A 1-based bin 0 reaches the core as 255: put the first window around it.
  const float d255 = 255 * parameters.step + parameters.offset;
  parameters.rangeTable[0][3] = {d255 - 0.01f, d255 + 0.01f};
  parameters.mnTable[1][3] = {5, 5};
  Quiral::EmbeddedStateMachineWrapper wrapper(parameters);
  EXPECT_FLOAT_EQ(wrapper.GetDistance(1, 1), 1.046f);  // (4 + 10 - 1) * step + offset, to a millimetre
  float confidence = 0.0f;
  EXPECT_EQ(wrapper.RunAndGetState(false, true, 0, 1, confidence), Quiral::State::Deciding);
  EXPECT_EQ(confidence, 1.0f);
  const Quiral::MNSumDebugInfo sums = wrapper.getMNSums();
  EXPECT_EQ(sums.reserved, 0);
  EXPECT_EQ(sums.windowSum, 1);
  EXPECT_EQ(sums.noDetectionSum, 0);

  parameters.defaultDistance = 0;
  Quiral::EmbeddedStateMachineWrapper plain(parameters);
  EXPECT_EQ(plain.GetDistance(3, 3), 0.0f);

  EXPECT_EQ(Quiral::EmbeddedStateMachineWrapper::ConvertFromEmbeddedState(QUIRAL_STATE_PRESENCE_IN_WINDOW),
            Quiral::State::PresenceInWindow);
  EXPECT_EQ(Quiral::EmbeddedStateMachineWrapper::ConvertFromEmbeddedState(static_cast<quiral_state_t>(7)),
            Quiral::State::PresenceFar);
  EXPECT_EQ(Quiral::EmbeddedStateMachineWrapper::ConvertToEmbeddedState(static_cast<Quiral::State>(7)),
            QUIRAL_STATE_PRESENCE_FAR);
}

}  // namespace
