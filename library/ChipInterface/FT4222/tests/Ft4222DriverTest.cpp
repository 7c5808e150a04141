// The shared GPIO driver: finding the bridge, data ports per instance, chip
// enable, the interrupt line and the interrupt thread.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "ChipInterface/FT4222/Ft4222Status.h"
#include "Core/Log.h"
#include "Ft4222TestBridge.h"

namespace Halvex::Testing {
namespace {

using Corvane::LogLevel;
using Corvane::OutputToFunction;

class Ft4222Driver : public Ft4222Test {};

// Opens one SPI interface per row and compares the error text, which is empty when the opening
// succeeds.
TEST_F(Ft4222Driver, FindsTheBridgeAndTheDataPortOfEachInstance) {
  struct Case {
    int mode;
    unsigned foreign;
    unsigned long instance;
    std::string error;  // empty: the data port and the GPIO port open
    Port data = Port::A;
    Port gpio = Port::B;
  };
  const std::string notFound = "Could not find FT4222 in mode 0 or 1.";
  const std::string needMode1 = "The FTDI needs to be in mode 1 in order to support multiple SPI peripherals.";
  const std::string tooMany = "Only up to 3 chip interface instances are allowed.";
  // Instance 3 gets the limit message in mode 0 as well, so the limit takes precedence over the
  // demand for mode 1. Eight foreign devices still allow an opening, nine make the listing fail.
  // In mode 1 the instances 0, 1 and 2 use ports A, B and C and leave D to the GPIO side; in mode
  // 0 that side is port B.
  const Case cases[] = {
      {-1, 0, 0, notFound},
      {-1, 3, 0, notFound},
      {0, 9, 0, "Listing FTDI USB failed."},
      {0, 8, 0, "", Port::A, Port::B},
      {0, 0, 0, "", Port::A, Port::B},
      {0, 0, 1, needMode1},
      {0, 0, 2, needMode1},
      {0, 0, 3, tooMany},
      {1, 0, 3, tooMany},
      {1, 0, 0, "", Port::A, Port::D},
      {1, 0, 1, "", Port::B, Port::D},
      {1, 2, 2, "", Port::C, Port::D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " foreign " + std::to_string(c.foreign) + " instance " +
                 std::to_string(c.instance));
    UseBridge(c.mode, c.foreign);
    std::unique_ptr<SpiChipInterface> spi;
    EXPECT_EQ(ErrorOf([&] { spi = CreateSpiChipInterface<Type::FT4222>(5000000, c.instance); }), c.error);
    if (c.error.empty()) {
      // One handle for the data port and one for the GPIO port.
      EXPECT_EQ(Bridge::Get().OpenHandleCount(), 2u);
      EXPECT_TRUE(Bridge::Get().IsOpen(c.data));
      EXPECT_TRUE(Bridge::Get().IsOpen(c.gpio));
      // Each instance drives its own select line, one bit per instance: instance 2 expects 1 << 2
      // = 4.
      EXPECT_EQ(Bridge::Get().Bus(c.data).slaveSelectMap, 1u << c.instance);
    }
    // Does nothing for the rows that failed to open, so the count below also proves that a failed
    // opening leaves no handle behind.
    spi.reset();
    EXPECT_EQ(Bridge::Get().OpenHandleCount(), 0u);
  }
}

TEST_F(Ft4222Driver, OneDriverServesEveryInterfaceAndTheLastOneClosesIt) {
  UseBridge(1);
  auto first = CreateSpiChipInterface<Type::FT4222>(5000000, 0);
  EXPECT_TRUE(Bridge::Get().Gpio().chipEnable) << "raised by the set-up";
  auto second = CreateSpiChipInterface<Type::FT4222>(5000000, 1);
  // The second interface reuses the driver: the devices were listed once, and the 3 open handles
  // are two data ports plus one shared GPIO port.
  EXPECT_EQ(Bridge::Get().CallCount("FT_CreateDeviceInfoList"), 1u);
  EXPECT_EQ(Bridge::Get().OpenHandleCount(), 3u);
  // Chip enable is a single line shared by the interfaces: what one sets, the other sees.
  first->SetChipEnabled(false);
  EXPECT_FALSE(Bridge::Get().Gpio().chipEnable);
  second->SetChipEnabled(true);
  first.reset();
  // Destroying one interface closes its data port only, which takes the count from 3 to 2 and
  // leaves the line as the other interface set it.
  EXPECT_TRUE(Bridge::Get().Gpio().chipEnable);
  EXPECT_EQ(Bridge::Get().OpenHandleCount(), 2u);
  second.reset();
  EXPECT_FALSE(Bridge::Get().Gpio().chipEnable) << "dropped with the driver";
  EXPECT_EQ(Bridge::Get().OpenHandleCount(), 0u);
  auto third = CreateSpiChipInterface<Type::FT4222>(5000000, 2);
  EXPECT_EQ(Bridge::Get().CallCount("FT_CreateDeviceInfoList"), 2u) << "a fresh driver lists again";
}

// Two handles on two threads share the driver: each opening makes or finds
// it and starts its interrupt thread, each closing may be the last.
TEST_F(Ft4222Driver, TwoThreadsOpeningAndClosingInterfacesShareTheDriverSafely) {
  UseBridge(1);
  // Each round destroys the interface as soon as it exists, so creation and teardown of the driver
  // overlap between the threads as often as possible. The loop ends at the first error and keeps
  // its text.
  const auto openAndClose = [](size_t instance, std::string& error) {
    for (int i = 0; i < 40 && error.empty(); ++i) {
      error = ErrorOf([&] { CreateSpiChipInterface<Type::FT4222>(5000000, instance).reset(); });
    }
  };
  std::string firstError, secondError;
  // The threads use different instances, hence different data ports, so what they contend for is
  // the shared driver. Each thread has its own error string, which is read only after the join.
  std::thread first(openAndClose, 0, std::ref(firstError));
  std::thread second(openAndClose, 1, std::ref(secondError));
  first.join();
  second.join();
  EXPECT_EQ(firstError, "");
  EXPECT_EQ(secondError, "");
  EXPECT_EQ(Bridge::Get().OpenHandleCount(), 0u);
  EXPECT_FALSE(Bridge::Get().Gpio().chipEnable) << "dropped with the last driver";
}

TEST_F(Ft4222Driver, InterruptLineReadsTrueWhenLow) {
  // No rising edge after the set-up: the interrupt thread stays asleep.
  Bridge::Get().SetInterruptLine(true);
  auto spi = CreateSpiChipInterface<Type::FT4222>(5000000, 0);
  // The result is inverted: a high line reads false, a low one true.
  EXPECT_FALSE(spi->GetInterruptState());
  Bridge::Get().SetInterruptLine(false);
  EXPECT_TRUE(spi->GetInterruptState());
  EXPECT_TRUE(Bridge::Get().Gpio().wakeUpInterrupt) << "re-armed after the read";
  // With the interrupt thread asleep, the injected failure can only hit the read made by the next
  // statement.
  Bridge::Get().FailNext("FT4222_GPIO_Read", FT4222_IO_ERROR);
  EXPECT_EQ(ErrorOf([&] { spi->GetInterruptState(); }), "Read interrupt event failure: FT4222_IO_ERROR (4)\n");
  // The wake-up must be armed again even after a failed read, or later interrupts would go
  // unnoticed.
  EXPECT_TRUE(Bridge::Get().Gpio().wakeUpInterrupt);
}

TEST_F(Ft4222Driver, FailedLineCallsNameTheirCallAndReleaseTheGpioLock) {
  struct Case {
    const char* function;
    // The number of calls to the function that still succeed before the failure. GetInterruptState
    // disarms the wake-up and then arms it again, so 0 hits the call with false and 1 the call
    // with true.
    unsigned after;
    std::function<void(ChipInterface&)> use;
    const char* expected;
  };
  const auto enable = [](ChipInterface& chip) { chip.SetChipEnabled(false); };
  const auto poll = [](ChipInterface& chip) { chip.GetInterruptState(); };
  const Case cases[] = {
      {"FT4222_GPIO_Write", 0, enable,
       "Failure: \"FT4222_GPIO_Write(gpio_handle, GPIO_J5_J9_ENABLE, enabled)\" = FT4222_IO_ERROR(4)"},
      {"FT4222_SetWakeUpInterrupt", 0, poll,
       "Failure: \"FT4222_SetWakeUpInterrupt(gpio_handle, false)\" = FT4222_IO_ERROR(4)"},
      {"FT4222_SetWakeUpInterrupt", 1, poll,
       "Failure: \"FT4222_SetWakeUpInterrupt(gpio_handle, true)\" = FT4222_IO_ERROR(4)"},
  };
  // One interface serves all the rows, so each row also relies on the driver having recovered from
  // the failure before it.
  auto spi = CreateSpiChipInterface<Type::FT4222>(5000000, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " after " + std::to_string(c.after));
    Bridge::Get().FailNext(c.function, FT4222_IO_ERROR, 1, c.after);
    EXPECT_EQ(ErrorOf([&] { c.use(*spi); }), c.expected);
    // A lock left held would hang these.
    EXPECT_NO_THROW(spi->GetInterruptState());
    // Raises the line again, which the first row tried to drop.
    EXPECT_NO_THROW(spi->SetChipEnabled(true));
  }
}

// Callbacks of several interfaces record which interface ran, in order.
struct CallbackLog {
  // Callbacks arrive on the interrupt thread while the test thread reads the list, so every access
  // takes this lock.
  std::mutex mutex;
  std::vector<ChipInterface*> calls;
  // The callback keeps references to this log and to the interface, and records the interface's
  // address as its identity.
  void Install(ChipInterface& chip) {
    chip.SetInterruptCallback([this, &chip] {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(&chip);
    });
  }
  size_t Count(ChipInterface* chip) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count(calls.begin(), calls.end(), chip);
  }
  // Returns a copy, so the caller can inspect it without the lock while further callbacks are
  // appended.
  std::vector<ChipInterface*> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

TEST_F(Ft4222Driver, InterruptReachesEveryInterfaceInAddressOrderAndOutlivesADestroyedOne) {
  UseBridge(1);
  auto a = CreateSpiChipInterface<Type::FT4222>(5000000, 0);
  auto b = CreateSpiChipInterface<Type::FT4222>(5000000, 1);
  auto silent = CreateSpiChipInterface<Type::FT4222>(5000000, 2);  // empty callback: skipped
  CallbackLog log;
  log.Install(*a);
  log.Install(*b);
  ASSERT_TRUE(PulseUntil([&] { return log.Count(a.get()) > 0; }));
  const auto calls = log.Calls();
  ASSERT_GE(calls.size(), 2u);
  // Which object got the lower address is up to the allocator, so the expected order is worked out
  // from the pointers and not from the order of creation.
  EXPECT_EQ(calls[0], std::min<ChipInterface*>(a.get(), b.get()));
  EXPECT_EQ(calls[1], std::max<ChipInterface*>(a.get(), b.get()));

  // Destroying one interface leaves the thread serving the others.
  ChipInterface* const survivor = b.get();
  // The count so far is the baseline: only a callback that comes after the other interface is gone
  // can satisfy the wait below.
  const size_t before = log.Count(survivor);
  a.reset();
  EXPECT_TRUE(PulseUntil([&] { return log.Count(survivor) > before; }));
  // The data port closes with its interface although the driver lives on for the others.
  EXPECT_FALSE(Bridge::Get().IsOpen(Port::A));
}

TEST_F(Ft4222Driver, NoCallbackWhileTheLineIsLowAfterTheEvent) {
  auto spi = CreateSpiChipInterface<Type::FT4222>(5000000, 0);
  CallbackLog log;
  log.Install(*spi);
  // Proves first that callbacks do arrive; without this the unchanged count at the end would mean
  // nothing.
  ASSERT_TRUE(PulseUntil([&] { return log.Count(spi.get()) > 0; }));
  const size_t before = log.Count(spi.get());
  Bridge::Get().SetInterruptLine(false);
  // An absent callback cannot be waited for, so the interrupt thread gets 30 ms in which it could
  // still run one.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(log.Count(spi.get()), before);
}

// A level-low trigger is active while the line reads low: the callbacks run
// then, and not once the line is released.
TEST_F(Ft4222Driver, LevelLowInterfaceRunsCallbacksWhileTheLineReadsLow) {
  using Q = QSpiChipInterface;
  // Level mode together with a falling edge is what selects the level-low trigger checked below.
  auto qspi = CreateQSpiChipInterface<Type::FT4222>(ChipInterface::BusClockFrequency::Hz6000000, Q::ClockPolarity::Low,
                                                    Q::ClockPhase::Trailing, Q::TriggerEdge::Falling,
                                                    ChipInterface::TriggerMode::Level, 0, Q::SpiLineNumber::Quad);
  ASSERT_EQ(Bridge::Get().Gpio().trigger, GPIO_TRIGGER_LEVEL_LOW);
  CallbackLog log;
  log.Install(*qspi);
  ASSERT_TRUE(PulseUntil([&] { return log.Count(qspi.get()) > 0; }, false));
  const size_t before = log.Count(qspi.get());
  // Releasing the line ends the active level, so the count taken just before must hold for the
  // next 30 ms.
  Bridge::Get().SetInterruptLine(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(log.Count(qspi.get()), before);
}

TEST_F(Ft4222Driver, FailedInterruptReadEndsTheServiceWithoutHarmingTransfers) {
  std::vector<std::string> errors;
  std::mutex errorsMutex;
  // The failure is logged from the interrupt thread, so the list of errors needs its own lock.
  OutputToFunction::Set([&](LogLevel level, const char* text) {
    std::lock_guard<std::mutex> lock(errorsMutex);
    if (level == LogLevel::Error) errors.push_back(text);
  });
  UseBridge(1);
  auto first = CreateSpiChipInterface<Type::FT4222>(5000000, 0);
  CallbackLog log;
  log.Install(*first);
  Bridge::Get().FailNext("FT4222_GPIO_Read", FT4222_OTHER_ERROR);
  ASSERT_TRUE(PulseUntil([&] { return Bridge::Get().CallCount("FT4222_GPIO_Read") > 0; }));
  // The read is counted before its error reaches the log, so the message has to be waited for
  // separately.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(errorsMutex);
    return !errors.empty();
  }));
  EXPECT_EQ(errors[0], "Read interrupt event failure: FT4222_OTHER_ERROR (18)\n");
  // Low and then high makes a fresh rising edge, which would run the callback if the service were
  // still alive.
  Bridge::Get().SetInterruptLine(false);
  Bridge::Get().SetInterruptLine(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(log.Count(first.get()), 0u);
  uint8_t in = 0;
  // A data transfer uses its own port and must go on working without the interrupt service. The
  // null write pointer is fine because its length is zero.
  EXPECT_NO_THROW(first->Transfer(nullptr, 0, &in, 1));

  // The next interface brings the service back.
  auto second = CreateSpiChipInterface<Type::FT4222>(5000000, 1);
  // The callback installed on the first interface survived the stop and is served again without
  // being set anew.
  EXPECT_TRUE(PulseUntil([&] { return log.Count(first.get()) > 0; }));
  // The output function refers to local variables, so it is removed before they go out of scope.
  OutputToFunction::Clear();
}

TEST_F(Ft4222Driver, ShortWaitsYieldAndLongerOnesSleepAtLeastTheTime) {
  auto spi = CreateSpiChipInterface<Type::FT4222>(5000000, 0);
  uint32_t created = 0;
  spi->GetTimeMicroseconds(&created);
  // The interface's clock counts from about its creation, so an early reading lies well below one
  // second.
  EXPECT_LT(created, 1000000u);
  for (uint32_t wait : {0u, 100u, 249u, 250u, 2000u}) {
    const auto start = std::chrono::steady_clock::now();
    spi->WaitUs(wait);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::microseconds(wait)) << wait;
    // The 50 ms of slack absorb scheduling delays; only the lower bound is exact.
    EXPECT_LT(elapsed, std::chrono::microseconds(wait) + std::chrono::milliseconds(50)) << wait;
  }
  uint32_t later = 0;
  spi->GetTimeMicroseconds(&later);
  // The five waits add up to 0 + 100 + 249 + 250 + 2000 = 2599 us, and both readings lie outside
  // them.
  EXPECT_GE(later - created, 2599u);
}

TEST_F(Ft4222Driver, ListsEachDeviceAtDebugLevel) {
  std::vector<std::string> lines;
  OutputToFunction::Set([&](LogLevel level, const char* text) {
    if (level == LogLevel::Debug) lines.push_back(text);
  });
  auto spi = CreateSpiChipInterface<Type::FT4222>(5000000, 0);
  OutputToFunction::Clear();
  // Two devices with seven lines each, so the second starts at index 7 and its description is at 7
  // + 5 = 12.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "Dev 0\n");
  EXPECT_EQ(lines[2], "  ID:     403601c\n");
  EXPECT_EQ(lines[5], "  Desc:   FT4222 A\n");
  EXPECT_EQ(lines[7], "Dev 1\n");
  EXPECT_EQ(lines[12], "  Desc:   FT4222 B\n");
}

// Needs no bridge, since the name functions depend on the code alone.
TEST(Ft4222StatusNames, CoverBothTablesAndCallUnknownCodesUnknown) {
  struct Case {
    unsigned long status;
    const char* ft;
    const char* ft4222;
  };
  // The rows sit on the edges of both tables: 19 is the last shared code and 20 the first beyond
  // it, 999 lies just below the library range, and 1022 is the last of its 23 names. Code 0 is
  // unknown in the first column because FtStatusToString leaves out success.
  const Case cases[] = {
      {0, "unknown", "FT4222_OK"},
      {1, "FT_INVALID_HANDLE", "FT4222_INVALID_HANDLE"},
      {19, "FT_DEVICE_LIST_NOT_READY", "FT4222_DEVICE_LIST_NOT_READY"},
      {20, "unknown", "unknown"},
      {999, "unknown", "unknown"},
      {1000, "unknown", "FT4222_DEVICE_NOT_SUPPORTED"},
      {1008, "unknown", "FT4222_INVAILD_FUNCTION"},
      {1022, "unknown", "FT4222_FUN_NOT_SUPPORT"},
      {1023, "unknown", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(FtStatusToString(c.status), c.ft) << c.status;
    EXPECT_STREQ(Ft4222StatusToString(c.status), c.ft4222) << c.status;
  }
}

}  // namespace
}  // namespace Halvex::Testing

namespace Halvex::Testing {
namespace {

// Answers every exchange and every chip-enable change by toggling the
// interrupt line, so events race the calls that caused them.
class TogglingPeripheral : public FtdiSim::Peripheral {
 public:
  void ChipEnableChanged(bool) override { Toggle(); }
  void SpiSingle(const uint8_t*, uint8_t* rx, size_t size, bool) override {
    // Fills the whole reply before toggling, so the data is complete when the interrupt thread
    // wakes up.
    std::fill(rx, rx + size, 0x5A);
    Toggle();
  }

 private:
  // Runs inside the bridge call that caused it, so the line changes before that call has returned
  // to the driver. Every second toggle is a rising edge.
  void Toggle() {
    level_ = !level_;
    host_->SetInterruptLine(level_);
  }
  bool level_ = false;
};

TEST_F(Ft4222Driver, InterruptsRacingTransfersAndChipEnableNeverDeadlock) {
  UseBridge(1);
  // Only port A gets this peripheral, so the exchanges of the first interface toggle the line
  // while those on other ports do not.
  Bridge::Get().Attach(Port::A, std::make_shared<TogglingPeripheral>());
  auto first = CreateSpiChipInterface<Type::FT4222>(5000000, 0);
  auto second = CreateSpiChipInterface<Type::FT4222>(5000000, 1);
  // Atomic because the interrupt thread increments it while the test thread reads it.
  std::atomic<unsigned> callbacks{0};
  first->SetInterruptCallback([&] { ++callbacks; });
  second->SetInterruptCallback([&] { ++callbacks; });

  std::atomic<bool> done{false};
  // A deadlocked thread can be neither joined nor unwound, so the watchdog ends the process. It
  // allows 2000 steps of 10 ms, about 20 seconds, and leaves early once the loop is done.
  std::thread watchdog([&] {
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      std::fprintf(stderr, "deadlock: transfers stopped making progress\n");
      std::abort();
    }
  });
  for (int i = 0; i < 300; ++i) {
    uint8_t byte = 0;
    // The same byte serves as output and input, which works because the transfer sends from its
    // own copy.
    first->Transfer(&byte, 1, &byte, 1);
    // Alternates between on for even and off for odd rounds, so that the line keeps changing.
    first->SetChipEnabled(i % 2 == 0);
    second->GetInterruptState();
    // Replaces a callback halfway through, while the interrupt thread may be about to call it.
    // From then on only the first interface counts.
    if (i == 150) second->SetInterruptCallback({});
  }
  // Must be set before the join, or the watchdog would run out its time and abort a good run.
  done = true;
  watchdog.join();
  EXPECT_TRUE(PulseUntil([&] { return callbacks > 0; })) << "the interrupt thread still serves";
}

}  // namespace
}  // namespace Halvex::Testing
