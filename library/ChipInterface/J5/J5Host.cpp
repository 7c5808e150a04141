/*
 * Connects the C driver of one chip to an FT4222 bridge: it supplies the bus, lock, timer and
 * notification callbacks and offers a frame read with a deadline. An init opens the bridge, builds
 * the host record and brings the driver up; deinit releases it all. An interrupt or a driver timer
 * raises a flag in the driver and then wakes the reader, which asks the driver whether a frame is
 * there. The driver's recursive lock guards the driver and its data-ready handler, while
 * frameMutex guards the wait and the cancel mark.
 */
#include "ChipInterface/J5/J5Host.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "ChipInterface/J5/XtTimer.h"
#include "Core/Log.h"
#include "ftdi/WantedDevice.h"

using Halvex::ChipInterface;
using Halvex::Corvane::LogLevel;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kLockTimeoutUs = 1000;
constexpr uint32_t kSpiInitialReadBuffer = 16;
// A frame wait ends after this many frame periods, and never sooner than the minimum.
constexpr double kWaitPeriods = 4.0;
constexpr auto kMinimumWait = std::chrono::seconds(1);

}  // namespace

// The host record of one chip. The driver reaches it through the command
// record's `user`.
struct J5Host_t {
  // j5driver_create is given this address, so the record has to stay in place until the driver is
  // destroyed.
  J5Com_t com{};
  int (*lock)(void* object, uint32_t timeout) = nullptr;
  void (*unlock)(void* object) = nullptr;
  // Owned, though a plain pointer: released by j5driver_host_deinit, or by OpenHost when opening
  // fails. Recursive, because driver calls take the lock again inside one another.
  std::recursive_timed_mutex* lock_object = nullptr;
  uint32_t lock_timeout = 0;
  std::mutex frameMutex;
  std::condition_variable frameCondition;
  // Nothing here clears it once it is set, so later reads are cancelled too.
  bool readsCancelled = false;  // guarded by frameMutex
  std::unique_ptr<ChipInterface> chip;
  void (*dataReadyHandler)(void*) = nullptr;  // written by the driver under its lock
  void* handlerArgument = nullptr;
};

namespace {

J5Host_t& HostOf(J5Com_t* com) { return *static_cast<J5Host_t*>(com->user); }

J5Host_t& HostOf(J5_t* driver) {
  J5Com_t* com = nullptr;
  j5driver_get_com(driver, &com);
  return HostOf(com);
}

void LogDriverFailure(int status) {
  CORVANE_LOG(LogLevel::Error) << "J5Driver failure: " << j5driver_status_name(status) << "(" << status << ")";
}

// --- Bus callbacks of the command layer ---

template <typename Call>
int OnChip(J5Com_t* com, Call&& call) {
  // The callbacks are called from C code, which an exception must not unwind through, so a
  // standard exception becomes a log line and status 1.
  try {
    call(*HostOf(com).chip);
    return 0;
  } catch (const std::exception& error) {
    CORVANE_LOG(LogLevel::Error) << "FT4222 error: " << error.what();
    return 1;
  }
}

void BusWait(J5Com_t* com, uint32_t microseconds) {
  OnChip(com, [&](ChipInterface& chip) { chip.WaitUs(microseconds); });
}

int SpiTransfer(J5Com_t* com, const uint8_t* write, uint32_t writeLength, uint8_t* read, uint32_t readLength) {
  return OnChip(com, [&](ChipInterface& chip) { chip.Transfer(write, writeLength, read, readLength); });
}

int I2cWrite(J5Com_t* com, const uint8_t* data, uint32_t length) {
  return OnChip(com, [&](ChipInterface& chip) { chip.Transfer(data, length, nullptr, 0); });
}

int I2cRead(J5Com_t* com, uint8_t* data, uint32_t length) {
  return OnChip(com, [&](ChipInterface& chip) { chip.Transfer(nullptr, 0, data, length); });
}

int BusEnable(J5Com_t* com, bool on) {
  return OnChip(com, [&](ChipInterface& chip) { chip.SetChipEnabled(on); });
}

// --- Driver callbacks ---

int TriggerSweep(uint8_t) { return YRX_ERROR_J5DRIVER_NOT_SUPPORTED; }

// set_fps calls this under the driver lock, which keeps handler and argument a matching pair for
// InterruptPath.
int EnableDataReadyHandler(J5_t* driver, void (*handler)(void*), void* argument, uint32_t) {
  J5Host_t& host = HostOf(driver);
  host.dataReadyHandler = handler;
  host.handlerArgument = argument;
  return 0;
}

int DisableDataReadyHandler(J5_t* driver) { return EnableDataReadyHandler(driver, nullptr, nullptr, 0); }

int TimerCreate(J5DriverTimer* timer, void (*callback)(void*), void* argument) {
  return xttimer_callback_timer_create(timer, callback, argument);
}

int TimerDestroy(J5DriverTimer* timer) { return xttimer_callback_timer_destroy(timer); }

void NotifyDataReady(void* user) {
  auto* host = static_cast<J5Host_t*>(user);
  // The reader holds frameMutex from its check until it sleeps, so taking it here keeps a
  // notification from falling between the two and being lost.
  std::lock_guard<std::mutex> guard(host->frameMutex);
  host->frameCondition.notify_all();
}

// Delivers nothing and leaves the bytes pointer alone, so with read location 0 the unpacking reads
// end in YRX_ERROR_J5DRIVER_NOK.
int ReadFrameExternal(J5_t*, uint8_t**, uint32_t, uint32_t*) { return 0; }

int Lock(void* object, uint32_t timeoutUs) {
  const auto deadline = SteadyClock::now() + std::chrono::microseconds(timeoutUs);
  return static_cast<std::recursive_timed_mutex*>(object)->try_lock_until(deadline) ? 0 : 1;
}

void Unlock(void* object) { static_cast<std::recursive_timed_mutex*>(object)->unlock(); }

// Runs on the bridge's interrupt thread: fetch the driver's handler under its
// lock (retrying until the lock is had, so no interrupt is lost), then run it
// with no host lock held.
void InterruptPath(J5Host_t* host) {
  while (host->lock(host->lock_object, host->lock_timeout) != 0) {
  }
  void (*handler)(void*) = host->dataReadyHandler;
  void* argument = host->handlerArgument;
  // Released before the handler runs: the handler goes on to NotifyDataReady, which wants
  // frameMutex, while a reader holding frameMutex wants the driver lock. Keeping it would have the
  // two threads wait for each other.
  host->unlock(host->lock_object);
  if (handler != nullptr) handler(argument);
}

J5Host_t* NewHost() {
  auto* host = new J5Host_t;
  host->lock = Lock;
  host->unlock = Unlock;
  host->lock_object = new std::recursive_timed_mutex;
  host->lock_timeout = kLockTimeoutUs;
  return host;
}

void FreeReadBuffer(J5Com_t& com) {
  delete[] static_cast<uint8_t*>(com.read_buffer_allocation);
  com.read_buffer = nullptr;
  com.read_buffer_allocation = nullptr;
  com.read_buffer_size = 0;
}

// Expects no buffer to be held: the old pointers are overwritten, not released.
void GiveReadBuffer(J5Com_t& com, uint32_t size) {
  auto* buffer = new uint8_t[size]();
  com.read_buffer = buffer;
  com.read_buffer_allocation = buffer;
  com.read_buffer_size = size;
}

// Creates the driver over the host's command record and brings it up with
// the frame signalling of the bus; null (everything released) on a failure.
J5_t* CreateDriver(J5Host_t* host, int readyStrategy, int triggerMethod, int triggerControl) {
  // The size of the driver object comes from a call at run time, so it gets raw storage here and a
  // plain operator delete in j5driver_host_deinit.
  auto* driver = static_cast<J5_t*>(::operator new(j5driver_get_object_size()));
  const J5DriverCallbacks callbacks{TriggerSweep, EnableDataReadyHandler, DisableDataReadyHandler, TimerCreate,
                                    TimerDestroy, NotifyDataReady,        ReadFrameExternal,       host->lock,
                                    host->unlock, host->lock_object,      host->lock_timeout};
  int status = j5driver_create(driver, &host->com, host, 0, callbacks);
  if (status != 0) {
    LogDriverFailure(status);
    j5driver_host_deinit(driver);
    return nullptr;
  }
  status = j5driver_init(driver, true);
  if (status == 0) status = j5driver_set_frame_ready_strategy(driver, readyStrategy);
  if (status == 0) status = j5driver_set_sweep_trigger_method(driver, triggerMethod);
  if (status == 0) status = j5driver_set_sweep_trigger_control(driver, triggerControl);
  if (status != 0) {
    LogDriverFailure(status);
    // This frees the host record too, so a caller that gets null must not touch host again.
    j5driver_host_deinit(driver);
    return nullptr;
  }
  return driver;
}

// The chip interface of a new record; a failure frees the record and passes on.
template <typename Create>
std::unique_ptr<J5Host_t> OpenHost(Create&& create) {
  std::unique_ptr<J5Host_t> host(NewHost());
  try {
    host->chip = create();
  } catch (...) {
    // The unique_ptr frees the record but not the mutex behind its plain pointer.
    delete host->lock_object;
    throw;
  }
  return host;
}

void RequireFt4222(ChipInterface::InterfaceType type) {
  if (type != ChipInterface::InterfaceType::FT4222) throw std::runtime_error("Interface not supported");
}

}  // namespace

J5_t* j5driver_host_spi_init(ChipInterface::InterfaceType type, uint32_t sclkHz) {
  RequireFt4222(type);
  Halvex::Ftdi::AnnounceWantedDevice(Halvex::Ftdi::WantedDevice::J5ChipOverSpi);
  auto owned = OpenHost([&] { return Halvex::CreateSpiChipInterface<ChipInterface::InterfaceType::FT4222>(sclkHz, 0); });
  CORVANE_LOG(LogLevel::Debug) << "SPI init OK";
  J5Host_t* host = owned.release();
  j5_com_init_spi(&host->com, host, {BusWait, SpiTransfer, nullptr, nullptr, BusEnable});
  // A small buffer to start with; j5driver_host_adjust_com_buffer replaces it with one sized to
  // the frame.
  GiveReadBuffer(host->com, kSpiInitialReadBuffer);
  host->com.check_flag = 0;
  // Strategy 0, method 1, control 1: the data-ready handler signals frames, and sweeps are
  // software-triggered and paced by the chip's own timer.
  J5_t* driver = CreateDriver(host, 0, 1, 1);
  // Hooked up last, when the driver is ready for interrupts; with a null driver the host is
  // already gone.
  if (driver != nullptr) host->chip->SetInterruptCallback([host] { InterruptPath(host); });
  return driver;
}

J5_t* j5driver_host_i2c_init(ChipInterface::InterfaceType type, uint32_t busSpeed, uint8_t address) {
  RequireFt4222(type);
  Halvex::Ftdi::AnnounceWantedDevice(Halvex::Ftdi::WantedDevice::J5ChipOverI2c);
  auto owned =
      OpenHost([&] { return Halvex::CreateI2cChipInterface<ChipInterface::InterfaceType::FT4222>(busSpeed, address); });
  CORVANE_LOG(LogLevel::Debug) << "I2C init OK";
  J5Host_t* host = owned.release();
  // Software frame counting; the driver's notify timer stands in for the interrupt.
  j5_com_init_i2c(&host->com, host, 1, {BusWait, nullptr, I2cWrite, I2cRead, BusEnable});
  host->com.check_flag = 0;
  // Strategy 3 runs the notify timer at the frame rate. Method 2 leaves out the frame-done action
  // after a read, and control 4 sets no sweep pacer.
  return CreateDriver(host, 3, 2, 4);
}

// The host is found through the driver, so that lookup comes before the destroy. Timers end first,
// then the interrupt callback and the chip; only then can the mutex go, since InterruptPath locks
// it.
void j5driver_host_deinit(J5_t* driver) {
  J5Host_t* host = &HostOf(driver);
  j5driver_destroy(driver);  // no timer callback runs after this
  if (host->chip) host->chip->SetInterruptCallback(nullptr);
  host->chip.reset();  // nor the interrupt path after this
  delete host->lock_object;
  host->lock = nullptr;
  host->unlock = nullptr;
  host->lock_object = nullptr;
  host->lock_timeout = 0;
  FreeReadBuffer(host->com);
  delete host;
  ::operator delete(driver);
}

namespace {

// Several frame periods, at least the minimum; a chip without a rate gets the
// minimum. Rates the driver counts as off (at most FLT_EPSILON) are no rate:
// their periods would not even fit the clock's range.
SteadyClock::duration FrameWaitBound(J5_t* driver) {
  // At 2 fps the bound is 4 / 2 = 2 s; at 100 fps it would be 0.04 s, which the minimum raises to
  // 1 s. A failed rate query also gives the minimum.
  float fps = 0.0f;
  const std::chrono::duration<double> periods(j5driver_get_fps(driver, &fps) == 0 && fps > FLT_EPSILON
                                                   ? kWaitPeriods / fps
                                                   : 0.0);
  return std::max<SteadyClock::duration>(kMinimumWait, std::chrono::duration_cast<SteadyClock::duration>(periods));
}

// A driver call repeated while another thread holds the driver lock (BUSY),
// until the deadline.
template <typename Call>
int UntilNotBusy(SteadyClock::time_point deadline, Call&& call) {
  // Calls at least once, even past the deadline, and hands on any status other than BUSY at once.
  // A driver still busy at the deadline comes back as BUSY, which the frame read reports as a
  // failure.
  int status = call();
  while (status == YRX_ERROR_J5DRIVER_BUSY && SteadyClock::now() < deadline) status = call();
  return status;
}

// Copies the bins of a raw read that the destination holds: without
// downconversion the read starts with counters ahead of the first bin.
int CopyRawFrame(J5_t* driver, uint32_t count, bool downconversion, const uint8_t* bytes, uint32_t size,
                 uint8_t* destination) {
  int bytesPerCounter = 0;
  const int status = j5driver_get_bytes_per_counter(driver, &bytesPerCounter);
  if (status != 0) return status;
  const uint64_t wanted = uint64_t{count} * (downconversion ? 2u : 1u) * static_cast<uint32_t>(bytesPerCounter);
  const uint64_t copied = std::min<uint64_t>(wanted, size);
  const uint64_t skipped = downconversion ? 0 : size - copied;
  std::memcpy(destination, bytes + skipped, copied);
  return 0;
}

}  // namespace

J5HostRead j5driver_host_read_frame(J5_t* driver, uint32_t count, frame_data_buf destination, uint32_t* frameCounter,
                                    bool raw) {
  J5Host_t& host = HostOf(driver);
  // Held to the end except while sleeping, so readers take turns. The deadline is set only once
  // this lock is had, so waiting for another reader does not use it up.
  std::unique_lock<std::mutex> frameLock(host.frameMutex);
  const auto deadline = SteadyClock::now() + FrameWaitBound(driver);
  int status = 0;
  for (;;) {
    // Checked on each pass before the driver is asked, so a cancel wins over a frame that is
    // ready.
    if (host.readsCancelled) return J5HostRead::Cancelled;
    bool poll = false;
    bool ready = false;
    status = UntilNotBusy(deadline, [&] { return j5driver_get_poll_status(driver, &poll); });
    if (status == 0 && poll) status = UntilNotBusy(deadline, [&] { return j5driver_is_frame_ready(driver, &ready); });
    if (status != 0) {
      LogDriverFailure(status);
      return J5HostRead::Failed;
    }
    if (ready) break;
    // Comes after the ready check, so a frame that arrives as the time runs out is still
    // delivered.
    if (SteadyClock::now() >= deadline) return J5HostRead::TimedOut;
    // A spurious wake does no harm: the loop asks the driver again.
    host.frameCondition.wait_until(frameLock, deadline);
  }
  bool downconversion = false;
  status = j5driver_get_downconversion(driver, &downconversion);
  if (status == 0 && raw) {
    uint32_t size = 0;
    uint8_t* bytes = nullptr;
    status = j5driver_get_frame_read_size(driver, &size);
    if (status == 0)
      status = UntilNotBusy(deadline, [&] { return j5driver_read_frame_bytes(driver, size, &bytes, frameCounter); });
    if (status == 0 && destination.bytes != nullptr && bytes != nullptr)
      status = CopyRawFrame(driver, count, downconversion, bytes, size, destination.bytes);
  } else if (status == 0) {
    // Two floats per bin with downconversion, so 128 bins need room for 256 values.
    const uint32_t values = count * (downconversion ? 2u : 1u);
    status = UntilNotBusy(deadline, [&] {
      return j5driver_read_frame_normalized(driver, frameCounter, destination.values, values);
    });
  }
  if (status != 0) {
    LogDriverFailure(status);
    return J5HostRead::Failed;
  }
  return J5HostRead::Frame;
}

bool j5driver_host_read_frame_blocking(J5_t* driver, uint32_t count, frame_data_buf destination,
                                       uint32_t* frameCounter, bool raw) {
  // False covers cancelled, timed out and failed alike; j5driver_host_read_frame tells them apart.
  return j5driver_host_read_frame(driver, count, destination, frameCounter, raw) == J5HostRead::Frame;
}

void j5driver_host_cancel_reads(J5_t* driver) {
  J5Host_t& host = HostOf(driver);
  // Keeps the mark from being set between a reader's check and its sleep. A reader already past
  // its wait finishes its frame first, and this call waits for it.
  std::lock_guard<std::mutex> guard(host.frameMutex);
  host.readsCancelled = true;
  host.frameCondition.notify_all();
}

void j5driver_host_adjust_com_buffer(J5_t* driver) {
  J5Com_t& com = HostOf(driver).com;
  // Call this with no read under way, since the old buffer goes before the new one exists. A frame
  // read size of 0 leaves no buffer at all.
  FreeReadBuffer(com);
  uint32_t size = 0;
  j5driver_get_frame_read_size(driver, &size);
  if (size > 0) GiveReadBuffer(com, size + 1);
  CORVANE_LOG(LogLevel::Debug) << "Frame read size = " << size;
}
