// Callback timers: periods, calls, the ten-entry table and prompt teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ChipInterface/J5/J5Driver.h"
#include "ChipInterface/J5/XtTimer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The counter is atomic because the timer's thread adds to it while the test reads it.
void Count(void* counter) { ++*static_cast<std::atomic<int>*>(counter); }

// set_rate returns the period it replaces, so each expected value belongs to the rate of the line
// before. 1e9 / 34 is 29411764.7 and rounds up to 29411765, while 1e9 / 17 is 58823529.4 and
// rounds down. Rate 0 puts the 100 ms waiting period back.
TEST(XtTimer, PeriodIsTheRoundedNanosecondsOfTheRate) {
  std::atomic<int> calls{0};
  J5DriverTimer timer{};
  ASSERT_EQ(xttimer_callback_timer_create(&timer, Count, &calls), 0);
  ASSERT_NE(timer.handle, nullptr);
  EXPECT_EQ(timer.set_rate(&timer, 34), 100000000u);  // a new timer waits 100 ms, stopped
  EXPECT_EQ(timer.set_rate(&timer, 3), 29411765u);
  EXPECT_EQ(timer.set_rate(&timer, 17), 333333333u);
  EXPECT_EQ(timer.set_rate(&timer, 0), 58823529u);
  EXPECT_EQ(timer.set_rate(&timer, 0), 100000000u);
  xttimer_callback_timer_destroy(&timer);
  EXPECT_EQ(calls, 0);
}

TEST(XtTimer, CallsRunAtTheRateUntilStopped) {
  std::atomic<int> calls{0};
  J5DriverTimer timer{};
  ASSERT_EQ(xttimer_callback_timer_create(&timer, Count, &calls), 0);
  timer.set_rate(&timer, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  timer.set_rate(&timer, 0);
  // 30 calls when the thread began its first 100 ms wait before the rate came, 50 when after.
  const int seen = calls;
  // At 5 ms a call, 250 ms hold 50 calls and the 150 ms left after a first wait hold 30; the
  // limits add slack for scheduling.
  EXPECT_GE(seen, 20);
  EXPECT_LE(seen, 55);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(calls - seen, 1);  // at most the call already due
  xttimer_callback_timer_destroy(&timer);
}

TEST(XtTimer, DestroyReturnsWithinOnePeriod) {
  std::atomic<int> calls{0};
  J5DriverTimer timer{};
  ASSERT_EQ(xttimer_callback_timer_create(&timer, Count, &calls), 0);
  timer.set_rate(&timer, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // asleep in its first 1 s period
  const auto start = Clock::now();
  xttimer_callback_timer_destroy(&timer);
  // The thread is at most about 20 ms into its second, so this allows destroy to wait out the rest
  // but no further period.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  const int seen = calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // No call may follow destroy, because the counter is a local that ends with the test.
  EXPECT_EQ(calls, seen);
}

TEST(XtTimer, EleventhTimerGetsNoEntryAndEveryCallOnItDoesNothing) {
  std::atomic<int> calls{0};
  std::vector<J5DriverTimer> timers(11);
  for (size_t i = 0; i < 10; ++i) ASSERT_EQ(xttimer_callback_timer_create(&timers[i], Count, &calls), 0) << i;
  J5DriverTimer& eleventh = timers[10];
  EXPECT_EQ(xttimer_callback_timer_create(&eleventh, Count, &calls), 1);
  EXPECT_EQ(eleventh.handle, nullptr);
  // Even a failed create fills in set_rate, so a caller may use the timer without testing its
  // handle.
  ASSERT_NE(eleventh.set_rate, nullptr);
  EXPECT_EQ(eleventh.set_rate(&eleventh, 1000), 0u);
  EXPECT_EQ(xttimer_callback_timer_destroy(&eleventh), 0);

  void* freed = timers[3].handle;
  xttimer_callback_timer_destroy(&timers[3]);
  ASSERT_EQ(xttimer_callback_timer_create(&eleventh, Count, &calls), 0);
  // The same address shows that the entry freed by timers[3] was used again.
  EXPECT_EQ(eleventh.handle, freed);
  // Index 3 is skipped because it is already destroyed and its entry now belongs to the eleventh
  // timer, which the loop reaches at index 10.
  for (size_t i = 0; i < 11; ++i)
    if (i != 3) xttimer_callback_timer_destroy(&timers[i]);
  EXPECT_EQ(calls, 0);
}

}  // namespace
