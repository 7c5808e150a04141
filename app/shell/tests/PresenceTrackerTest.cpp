// The presence-keep timer and the frame numbers of a run.
#include <QTest>
#include <climits>

#include <gtest/gtest.h>

#include "PresenceTracker.h"

namespace Halvex {
namespace {

ZEVData record(PresenceState state, int sequence = 0) {
  ZEVData data;
  data.state = state;
  data.sequenceNumber = sequence;
  return data;
}

// As the application takes a record: the timer first, then the state.
void take(PresenceTracker& tracker, PresenceState state, double timeout) {
  tracker.updatePresenceTimerState(record(state), timeout);
  tracker.setState(state);
}

TEST(PresenceTracker, WithoutTimeoutTheDisplayFollowsThePresence) {
  PresenceTracker tracker;
  take(tracker, PresenceState::Presence, 0.0);
  take(tracker, PresenceState::NoPresence, 0.0);
  EXPECT_FALSE(tracker.timeoutState());
  EXPECT_EQ(tracker.remainingTime(), -1);
}

TEST(PresenceTracker, TimerHoldsTheDisplayAfterPresenceUntilPresenceReturns) {
  PresenceTracker tracker;
  take(tracker, PresenceState::Presence, 5.0);
  take(tracker, PresenceState::NoPresence, 5.0);
  EXPECT_TRUE(tracker.timeoutState());
  EXPECT_GT(tracker.remainingTime(), 4800);
  EXPECT_LE(tracker.remainingTime(), 5000);
  take(tracker, PresenceState::NoPresence, 5.0);  // a running timer is left alone
  EXPECT_GT(tracker.remainingTime(), 4800);
  take(tracker, PresenceState::Presence, 5.0);
  EXPECT_EQ(tracker.remainingTime(), -1);
}

TEST(PresenceTracker, ChangedTimeoutKeepsTheTimeSincePresenceEnded) {
  PresenceTracker tracker;
  take(tracker, PresenceState::Presence, 0.3);
  take(tracker, PresenceState::NoPresence, 0.3);
  QTest::qWait(200);
  tracker.timeoutChanged(1.0);  // 0.2 s have passed: about 0.8 s left
  EXPECT_GT(tracker.remainingTime(), 600);
  EXPECT_LE(tracker.remainingTime(), 800);
  tracker.timeoutChanged(0.1);  // already over
  EXPECT_FALSE(tracker.timeoutState());
  QTest::qWait(150);
  EXPECT_FALSE(tracker.timeoutState());
}

TEST(PresenceTracker, FrameNumbersCountFromTheFirstRecordOfEachRun) {
  PresenceTracker tracker;
  for (const int counter : {500, 501, 502}) {
    tracker.setSequenceNumber(counter);
  }
  EXPECT_EQ(tracker.sequenceNumber(), 3);
  tracker.restartNumbering();
  tracker.setSequenceNumber(INT_MIN);  // a counter past 2^31 read as int
  tracker.setSequenceNumber(INT_MIN + 1);
  EXPECT_EQ(tracker.sequenceNumber(), 2);
  tracker.restartNumbering();
  tracker.setSequenceNumber(1);
  EXPECT_EQ(tracker.sequenceNumber(), 1);
}

}  // namespace
}  // namespace Halvex
