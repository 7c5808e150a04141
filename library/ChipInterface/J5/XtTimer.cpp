/*
 * Runs periodic callbacks, each on its own thread, from a fixed table of ten entries. Creating a
 * timer claims the first free entry, starts its thread with callbacks off and stores the entry in
 * the record's handle; setting a rate then switches the callbacks on. Period and flags are
 * atomics, so a rate can change while the thread runs. Destroying joins the thread, so it must not
 * be called from the timer's own callback.
 */
#include "XtTimer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "J5Driver.h"

namespace {

// A stopped timer's thread still wakes every 100 ms. Setting a rate does not wake it, so the first
// call can come up to that much later.
constexpr uint32_t kStoppedPeriodNs = 100000000;

struct TimerEntry {
  uint32_t id = 0;
  std::atomic<uint32_t> period{kStoppedPeriodNs};
  void (*callback)(void*) = nullptr;
  void* argument = nullptr;
  std::thread thread;
  std::atomic<bool> enabled{false};
  std::atomic<bool> stop{false};
  // Lets destroy cut the current sleep short instead of waiting out a period.
  std::mutex wakeMutex;
  std::condition_variable wake;
};

std::array<TimerEntry, 10> timers;

// Sleeps to absolute deadlines counted from the start, so the rate does not
// drift and a late wake-up shortens the next sleep.
void RunTimer(TimerEntry* entry) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::chrono::nanoseconds next(entry->period.load());
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(entry->wakeMutex);
      entry->wake.wait_until(lock, start + next, [entry] { return entry->stop.load(); });
    }
    if (entry->stop.load()) return;
    if (entry->enabled.load()) entry->callback(entry->argument);
    next += std::chrono::nanoseconds(entry->period.load());
  }
}

TimerEntry* EntryOf(void* record) { return static_cast<TimerEntry*>(static_cast<J5DriverTimer*>(record)->handle); }

}  // namespace

extern "C" int xttimer_callback_timer_create(void* record, void (*callback)(void*), void* argument) {
  auto* timer = static_cast<J5DriverTimer*>(record);
  timer->set_rate = xttimer_set_period;
  timer->handle = nullptr;
  for (uint32_t index = 0; index < timers.size(); ++index) {
    TimerEntry& entry = timers[index];
    if (entry.id != 0) continue;
    entry.period = kStoppedPeriodNs;
    entry.callback = callback;
    entry.argument = argument;
    entry.enabled = false;
    entry.stop = false;
    entry.thread = std::thread(RunTimer, &entry);
    entry.id = index + 1;
    timer->handle = &entry;
    return 0;
  }
  return 1;
}

extern "C" uint32_t xttimer_set_period(void* record, uint32_t rate_hz) {
  TimerEntry* entry = EntryOf(record);
  if (!entry) return 0;
  if (rate_hz > 0) {
    // Rounded to whole nanoseconds: 3 Hz gives 333333333. The slowest rate, 1 Hz, gives
    // 1000000000, which still fits 32 bits.
    const auto period = static_cast<uint32_t>(std::llround(1e9 / rate_hz));
    const uint32_t previous = entry->period.exchange(period);
    entry->enabled = true;
    return previous;
  }
  entry->enabled = false;
  return entry->period.exchange(kStoppedPeriodNs);
}

extern "C" int xttimer_callback_timer_destroy(void* record) {
  TimerEntry* entry = EntryOf(record);
  if (!entry) return 0;
  {
    std::lock_guard<std::mutex> lock(entry->wakeMutex);
    // Set under the mutex so it cannot fall between the thread's check and its sleep, where the
    // notification would be lost.
    entry->stop = true;
  }
  entry->wake.notify_all();
  entry->thread.join();
  // Frees the entry for reuse, so it must come after the join.
  entry->id = 0;
  static_cast<J5DriverTimer*>(record)->handle = nullptr;
  return 0;
}
