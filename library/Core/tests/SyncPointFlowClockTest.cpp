/*
 * Checks which timestamps the clock hands out, how many sync points it holds, and how it counts
 * frames. A test builds its own clock, so no pending points or counts pass from one test to the
 * next.
 */
#include <gtest/gtest.h>

#include <new>

#include "Core/SyncPointFlowClock.h"

using namespace Halvex::Corvane;

TEST(SyncPointFlowClockTest, SyncPointsAreUsedOldestFirstAndDuplicatesOnce) {
  SyncPointFlowClock clock;
  clock.StartCycle();
  for (uint64_t timestamp : {300, 100, 200, 100}) {
    clock.AddSyncPoint(timestamp);
  }
  EXPECT_EQ(clock.NextTimestamp(), 100u);
  EXPECT_EQ(clock.NextTimestamp(), 200u);
  EXPECT_EQ(clock.NextTimestamp(), 300u);
  // All three points are used up, so the clock falls back to a time of its own; asking again in
  // the same cycle has to return the same value.
  const uint64_t cycleTime = clock.NextTimestamp();
  EXPECT_GT(cycleTime, 1600000000000u);
  EXPECT_EQ(clock.NextTimestamp(), cycleTime);
}

TEST(SyncPointFlowClockTest, AtMost32SyncPointsArePending) {
  SyncPointFlowClock clock;
  for (uint64_t timestamp = 1; timestamp <= SyncPointFlowClock::kMaxSyncPoints; ++timestamp) {
    clock.AddSyncPoint(timestamp);
  }
  // Full: even a duplicate is refused, as the array is appended to first.
  for (uint64_t timestamp : {uint64_t{33}, uint64_t{5}}) {
    try {
      clock.AddSyncPoint(timestamp);
      FAIL() << "a 33rd sync point was accepted";
    } catch (const std::bad_alloc& error) {
      EXPECT_STREQ(error.what(), "boost::container::bad_alloc thrown");
    }
  }
  EXPECT_EQ(clock.PendingSyncPoints(), 32u);
  // Drops point 1 without handing it out, so the next timestamp is 2.
  clock.DiscardOldestSyncPoint();
  EXPECT_EQ(clock.NextTimestamp(), 2u);
}

TEST(SyncPointFlowClockTest, CounterStartsAtZeroOnEveryRestart) {
  SyncPointFlowClock clock;
  clock.StartCycle();
  EXPECT_EQ(clock.FrameCounter(), 0u);
  clock.StartCycle();
  clock.StartCycle();
  // The first cycle after a start or restart is number 0, so three cycles leave the counter at 2.
  EXPECT_EQ(clock.FrameCounter(), 2u);
  clock.Restart();
  EXPECT_EQ(clock.FrameCounter(), 0u);
  clock.StartCycle();
  EXPECT_EQ(clock.FrameCounter(), 0u);
}
