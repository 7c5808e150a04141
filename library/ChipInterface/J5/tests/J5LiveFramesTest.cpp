// The driver over the FT4222 chip interfaces and the simulated bridge with
// `device=j5chip`, reading live frames the way a host does: a recursive timed
// lock, the callback timers, the chip's interrupt for strategy 0, and a reader
// that waits for the driver's data-ready notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "ChipInterface/ChipInterface.h"
#include "ChipInterface/J5/J5Driver.h"
#include "ChipInterface/J5/XtTimer.h"
#include "ftdi/sim/SimulatedBridge.h"

namespace Halvex {
namespace {

using Clock = std::chrono::steady_clock;

// Joins one driver object to one chip interface. The driver calls back through the static
// functions, which find the host again through the user pointer, while interrupts and timer
// notifications arrive from outside and meet the reader through two mutexes. The driver and the
// interrupt callback keep addresses inside the host, so it must not be moved or copied.
class LiveHost {
 public:
  // The extra bytes leave room to shift the start of the driver object to an aligned address.
  LiveHost(bool i2c, int strategy) : storage_(j5driver_get_object_size() + alignof(std::max_align_t)) {
    constexpr auto kFt4222 = ChipInterface::InterfaceType::FT4222;
    if (i2c) {
      chip_ = CreateI2cChipInterface<kFt4222>(400000, 0x2C);
      // I2C fills the separate write and read slots and leaves the transfer slot null; SPI below
      // does the reverse.
      j5_com_init_i2c(&com_, this, 1, {Wait, nullptr, Write, Read, Enable});
    } else {
      chip_ = CreateSpiChipInterface<kFt4222>(5000000, 0);
      j5_com_init_spi(&com_, this, {Wait, Transfer, nullptr, nullptr, Enable});
    }
    com_.check_flag = 0;
    void* memory = storage_.data();
    size_t space = storage_.size();
    // std::align gives null when the object does not fit; the spare alignment bytes in storage_
    // rule that out.
    driver_ = static_cast<J5_t*>(std::align(alignof(std::max_align_t), j5driver_get_object_size(), memory, space));
    j5driver_create(driver_, &com_, this, 0,
                    {TriggerSweep, EnableHandler, DisableHandler, TimerCreate, TimerDestroy, Notify, ReadExternal,
                     Lock, Unlock, &lock_, 1000});
    // The handler and its argument are copied under the lock but called after it is released. A
    // handler that enables or disables itself takes handlerMutex_ again, which would deadlock if
    // the lock were still held.
    chip_->SetInterruptCallback([this] {
      void (*handler)(void*) = nullptr;
      void* argument = nullptr;
      {
        std::lock_guard<std::mutex> guard(handlerMutex_);
        handler = handler_;
        argument = handlerArgument_;
      }
      if (handler) handler(argument);
    });
    status = j5driver_init(driver_, true);
    // The first failing step keeps its status and the later steps are skipped, so the test can
    // name the cause.
    if (!status) status = j5driver_set_frame_ready_strategy(driver_, strategy);
    if (!status) status = j5driver_set_sweep_trigger_method(driver_, 1);
    if (!status) status = j5driver_set_sweep_trigger_control(driver_, 1);
    uint32_t size = 0;
    j5driver_get_frame_read_size(driver_, &size);
    // The driver receives raw pointers into this vector, so it must not be resized later without
    // setting the com_ fields again.
    buffer_.assign(size + 1, 0);
    com_.read_buffer = buffer_.data();
    com_.read_buffer_allocation = buffer_.data();
    com_.read_buffer_size = size + 1;
  }

  ~LiveHost() {
    // The driver goes first because its callbacks still need chip_. The interrupt callback is
    // removed next, and the interface is closed before the members that the callback uses are
    // destroyed.
    j5driver_destroy(driver_);
    chip_->SetInterruptCallback(nullptr);
    chip_.reset();
  }

  J5_t* Driver() { return driver_; }

  // Waits for the next frame and reads it normalised; false on a time-out or a driver failure.
  bool ReadFrame(std::vector<float>& values, uint32_t& counter) {
    // One deadline covers the whole loop, so wake-ups without a frame do not extend the three
    // seconds.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    // Held from before the sweep starts until the wait. Notify takes the same mutex, so a
    // notification cannot slip in between a failed check and the wait and be lost.
    std::unique_lock<std::mutex> guard(frameMutex_);
    j5driver_start_sweep(driver_);
    for (;;) {
      bool poll = false, ready = false;
      j5driver_get_poll_status(driver_, &poll);
      // The decision rests on the driver's own state and not on having been woken, so a frame that
      // was ready before the wait is found and a spurious wake-up just loops.
      if (poll && j5driver_is_frame_ready(driver_, &ready) == 0 && ready) break;
      if (frameReady_.wait_until(guard, deadline) == std::cv_status::timeout) return false;
    }
    return j5driver_read_frame_normalized(driver_, &counter, values.data(), static_cast<uint32_t>(values.size())) == 0;
  }

  int status = 0;

 private:
  static LiveHost& Of(J5Com_t* com) { return *static_cast<LiveHost*>(com->user); }
  static void Wait(J5Com_t* com, uint32_t us) { Of(com).chip_->WaitUs(us); }
  // Exceptions from the interface become status 1 here, because the driver's callbacks report
  // failure by their return value.
  static int Transfer(J5Com_t* com, const uint8_t* w, uint32_t wl, uint8_t* r, uint32_t rl) {
    try {
      Of(com).chip_->Transfer(w, wl, r, rl);
      return 0;
    } catch (const std::exception&) {
      return 1;
    }
  }
  static int Write(J5Com_t* com, const uint8_t* data, uint32_t length) { return Transfer(com, data, length, nullptr, 0); }
  // A read is a transfer without write bytes, just as Write is one without read bytes, so both
  // share the exception handling.
  static int Read(J5Com_t* com, uint8_t* data, uint32_t length) { return Transfer(com, nullptr, 0, data, length); }
  static int Enable(J5Com_t* com, bool on) {
    try {
      Of(com).chip_->SetChipEnabled(on);
      return 0;
    } catch (const std::exception&) {
      return 1;
    }
  }
  static int TriggerSweep(uint8_t) { return YRX_ERROR_J5DRIVER_NOT_SUPPORTED; }
  // Driver callbacks get no user pointer, so the host is reached through the com object that
  // j5driver_create was given.
  static LiveHost& Of(J5_t* driver) {
    J5Com_t* com = nullptr;
    j5driver_get_com(driver, &com);
    return Of(com);
  }
  static int EnableHandler(J5_t* driver, void (*handler)(void*), void* argument, uint32_t) {
    LiveHost& host = Of(driver);
    // Both fields change under one lock, so an interrupt cannot pair a new handler with an old
    // argument.
    std::lock_guard<std::mutex> guard(host.handlerMutex_);
    host.handler_ = handler;
    host.handlerArgument_ = argument;
    return 0;
  }
  // Storing a null handler is enough: the interrupt callback tests for null before it calls.
  static int DisableHandler(J5_t* driver) { return EnableHandler(driver, nullptr, nullptr, 0); }
  static int TimerCreate(J5DriverTimer* timer, void (*callback)(void*), void* argument) {
    return xttimer_callback_timer_create(timer, callback, argument);
  }
  static int TimerDestroy(J5DriverTimer* timer) { return xttimer_callback_timer_destroy(timer); }
  static void Notify(void* user) {
    auto* host = static_cast<LiveHost*>(user);
    // Taking the mutex makes the notifier wait until the reader is either asleep or done with its
    // check.
    std::lock_guard<std::mutex> guard(host->frameMutex_);
    host->frameReady_.notify_all();
  }
  static int ReadExternal(J5_t*, uint8_t**, uint32_t, uint32_t*) { return 0; }
  // Returns 0 when the lock was taken and 1 on a time-out. The mutex is recursive, so a driver
  // call made by the thread that already holds it does not block itself.
  static int Lock(void* lock, uint32_t timeoutUs) {
    return static_cast<std::recursive_timed_mutex*>(lock)->try_lock_for(std::chrono::microseconds(timeoutUs)) ? 0 : 1;
  }
  static void Unlock(void* lock) { static_cast<std::recursive_timed_mutex*>(lock)->unlock(); }

  std::unique_ptr<ChipInterface> chip_;
  J5Com_t com_{};
  std::vector<uint8_t> buffer_;
  std::vector<unsigned char> storage_;
  J5_t* driver_ = nullptr;
  std::recursive_timed_mutex lock_;
  std::mutex frameMutex_;
  std::condition_variable frameReady_;
  std::mutex handlerMutex_;
  void (*handler_)(void*) = nullptr;
  void* handlerArgument_ = nullptr;
};

struct LiveCase {
  bool i2c;
  int strategy;
};

class LiveFrames : public ::testing::TestWithParam<LiveCase> {
 protected:
  void SetUp() override {
    // The bridge must be configured before LiveHost is built, since its constructor already opens
    // the interface and initialises the chip.
    FtdiSim::Bridge::Get().Configure(GetParam().i2c ? "device=j5chip bus=i2c" : "device=j5chip bus=spi");
  }
  void TearDown() override { FtdiSim::Bridge::Get().Reset(); }
};

TEST_P(LiveFrames, FramesArriveWithCountersSteppingByOne) {
  const LiveCase live = GetParam();
  LiveHost host(live.i2c, live.strategy);
  // A constructor cannot return a status, so the first failure of the setup is checked here before
  // the driver is used.
  ASSERT_EQ(host.status, 0) << j5driver_status_name(host.status);
  uint32_t bins = 0;
  j5driver_get_frame_bin_count(host.Driver(), &bins);
  ASSERT_EQ(bins, 1536u);
  // A slow rate leaves a loaded machine time to read each frame before the next one.
  ASSERT_EQ(j5driver_set_fps(host.Driver(), 5.0f), 0);
  std::vector<float> values(bins);
  std::vector<uint32_t> counters;
  if (live.strategy == 3) {
    // The host's timer is not the chip's: its first tick may come before the chip's first frame.
    uint32_t counter = 0;
    // This frame is read and dropped; the counters compared below begin with the next one.
    ASSERT_TRUE(host.ReadFrame(values, counter));
  }
  for (int frame = 0; frame < 4; ++frame) {
    uint32_t counter = 0;
    ASSERT_TRUE(host.ReadFrame(values, counter)) << "frame " << frame;
    counters.push_back(counter);
    // The scene's clutter and noise: a frame of values around zero, not all of them zero.
    EXPECT_LT(*std::max_element(values.begin(), values.end()), 1.0f);
    EXPECT_GT(*std::max_element(values.begin(), values.end()), 0.0f);
  }
  for (size_t i = 1; i < counters.size(); ++i) {
    // The notify timer of strategy 3 runs on the host's clock, beside the chip's.
    if (live.strategy == 3)
      EXPECT_GE(counters[i], counters[i - 1]);
    else
      EXPECT_EQ(counters[i], counters[i - 1] + 1);
  }
  // Needed for strategy 3, where equal neighbours pass: 7, 7, 8, 8 is accepted, but 7, 7, 7, 7
  // would mean no new frame came.
  EXPECT_GT(counters.back(), counters.front());
  // Rate 0 stops the frames before the host and its callbacks are torn down.
  ASSERT_EQ(j5driver_set_fps(host.Driver(), 0.0f), 0);
}

// Three strategies on two buses give six cases, with names such as SpiStrategy0 and I2cStrategy3.
INSTANTIATE_TEST_SUITE_P(J5Driver, LiveFrames,
                         ::testing::Values(LiveCase{false, 0}, LiveCase{false, 1}, LiveCase{false, 3},
                                           LiveCase{true, 0}, LiveCase{true, 1}, LiveCase{true, 3}),
                         [](const auto& info) {
                           return std::string(info.param.i2c ? "I2c" : "Spi") + "Strategy" +
                                  std::to_string(info.param.strategy);
                         });

}  // namespace
}  // namespace Halvex
