#pragma once
// State of the simulated bridge behind the FT_* and FT4222_* functions.
//
// Locks, always taken in this order: the host's event mutex (held by its
// interrupt thread while it reads GPIO3), `mutex` (all bridge state), an
// attachment's `callMutex` (serialises calls into one peripheral), then the
// leaves `lineMutex` (GPIO line levels), `timerMutex` and `wakeMutex`. The
// event handle is signalled by a thread of its own that holds only
// `signalMutex`, which guards the event handle pointer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ftdi/sim/SimulatedBridge.h"

namespace Halvex::FtdiSim {

class Bridge::Impl {
 public:
  using SteadyClock = std::chrono::steady_clock;

  struct DeviceEntry {
    std::string description;
    std::string serial;
    ULONG type;
    DWORD locId;
    int port;  // 0..3 for the bridge's ports A..D, -1 for a foreign device
    FT_HANDLE handle = nullptr;
  };

  struct Attachment : PeripheralHost, std::enable_shared_from_this<Attachment> {
    Impl* bridge = nullptr;
    std::shared_ptr<Peripheral> peripheral;
    std::mutex callMutex;
    bool attached = true;

    uint64_t NowMicroseconds() const override { return bridge->NowMicroseconds(); }
    unsigned Speed() const override { return bridge->speed; }
    void SetInterruptLine(bool high) override { bridge->SetInterruptLine(high); }
    bool InterruptLine() const override;
    bool ChipEnabled() const override;
    void CallAfter(uint64_t delayMicroseconds, std::function<void()> task) override;
    void CancelTasks() override;
  };

  // Runs a call of a peripheral with its call lock held; events it raises
  // are signalled by the public entry point once every lock is released.
  template <typename F>
  static void CallPeripheral(Attachment& attachment, F&& call) {
    std::lock_guard<std::mutex> lock(attachment.callMutex);
    if (!attachment.attached) return;
    ++callDepth;
    call(*attachment.peripheral);
    --callDepth;
  }

  // Common frame of every FT*/FT4222_* function: counts the call, applies an
  // injected failure, runs `body` under the bridge lock, then signals any
  // event raised meanwhile.
  template <typename F>
  uint32_t Run(const char* function, F&& body) {
    uint32_t status = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Looked up by the name as given: a bus call allocates nothing once its name is counted.
      auto count = calls.find(function);
      if (count == calls.end()) count = calls.emplace(function, 0).first;
      ++count->second;
      auto fault = faults.find(function);
      std::optional<uint32_t> injected;
      if (fault != faults.end() && !fault->second.empty()) {
        injected = fault->second.front();
        fault->second.pop_front();
      }
      status = injected ? *injected : body();
    }
    FlushEvent();
    return status;
  }

  Impl();
  ~Impl();

  // All under `mutex`. The caller then forgets the event handle (outside
  // `mutex`, see the lock order): the old handles are gone, and the host
  // that armed it may free it without closing them.
  void ConfigureLocked(const BridgeLayout& layout, const DeviceConfig& config);
  DeviceEntry* EntryOf(FT_HANDLE handle);
  int GpioPort() const;  // B in mode 0, D in mode 1
  std::shared_ptr<Attachment> AttachmentOf(int port) const;
  void SetChipEnableLocked(bool high);

  void SetInterruptLine(bool high);
  uint64_t NowMicroseconds() const;
  void SetEventHandle(EVENT_HANDLE* handle);
  void FlushEvent();

  mutable std::mutex mutex;
  std::vector<DeviceEntry> devices;
  int mode = -1;
  std::atomic<unsigned> speed{1};  // read by the peripherals' threads
  DeviceConfig config;
  // Configured at first use with CORVANE_DEVICE unset (any later Configure clears it).
  bool environmentUnset = false;
  uintptr_t nextHandle = 0x1000;
  std::shared_ptr<Attachment> attachments[4];
  SpiState bus[4];
  GpioState gpio;  // interruptLine and chipEnable live under lineMutex
  std::vector<VendorCommand> vendorCommands;
  std::map<std::string, std::deque<std::optional<uint32_t>>, std::less<>> faults;  // empty: call goes through
  std::map<std::string, unsigned, std::less<>> calls;
  std::deque<uint8_t> queuedI2cStatus;
  uint8_t i2cStatus = 0x20;
  FT_HANDLE notifiedHandle = nullptr;
  // Copy of a transfer's outgoing bytes, kept so that a transfer allocates nothing.
  std::vector<uint8_t> transferScratch;

  mutable std::mutex lineMutex;
  bool interruptLine = false;
  bool chipEnable = false;
  int lineTrigger = 0;      // copies of gpio.trigger and gpio.wakeUpInterrupt
  bool lineWakeUp = false;  // for the peripherals' threads
  SteadyClock::time_point epoch = SteadyClock::now();
  std::atomic<bool> eventPending{false};

  std::mutex signalMutex;
  std::mutex wakeMutex;
  std::condition_variable signalWake;
  EVENT_HANDLE* eventHandle = nullptr;
  bool stopSignaller = false;
  std::thread signalThread;

  static thread_local int callDepth;

 private:
  struct Task {
    SteadyClock::time_point due;
    uint64_t order;
    std::weak_ptr<Attachment> owner;
    std::function<void()> run;
  };
  void Schedule(const std::shared_ptr<Attachment>& owner, uint64_t delayMicroseconds, std::function<void()> run);
  void Cancel(const Attachment* owner);
  void RunTimer();
  void RunSignaller();

  std::mutex timerMutex;
  std::condition_variable timerWake;
  std::vector<Task> tasks;
  uint64_t taskOrder = 0;
  std::thread timerThread;
};

}  // namespace Halvex::FtdiSim
