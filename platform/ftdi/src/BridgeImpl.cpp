/*
 * Keeps the simulated bridge's state and runs its two background threads, one signalling the
 * host's event and one running the peripherals' delayed tasks. A peripheral moves the interrupt
 * line through its attachment; when an armed trigger matches, an event becomes pending, and the
 * signalling thread is woken once the caller has left peripheral code. Delayed tasks enter
 * peripherals by the same guarded call as bus traffic, so they do not overlap with it. Each thread
 * starts when first needed and is joined on destruction.
 */
#include "BridgeImpl.h"

#include <algorithm>

namespace Halvex::FtdiSim {

// Above zero while the current thread is inside a peripheral's code. FlushEvent then does nothing
// and leaves the event to the outer caller.
thread_local int Bridge::Impl::callDepth = 0;

namespace {
constexpr const char* kPortNames[4] = {"FT4222 A", "FT4222 B", "FT4222 C", "FT4222 D"};
}

bool Bridge::Impl::Attachment::InterruptLine() const {
  std::lock_guard<std::mutex> lock(bridge->lineMutex);
  return bridge->interruptLine;
}

bool Bridge::Impl::Attachment::ChipEnabled() const {
  std::lock_guard<std::mutex> lock(bridge->lineMutex);
  return bridge->chipEnable;
}

void Bridge::Impl::Attachment::CallAfter(uint64_t delayMicroseconds, std::function<void()> task) {
  // The task list keeps a weak reference to the attachment, so a waiting task does not keep a
  // detached peripheral alive.
  bridge->Schedule(shared_from_this(), delayMicroseconds, std::move(task));
}

void Bridge::Impl::Attachment::CancelTasks() { bridge->Cancel(this); }

Bridge::Impl::Impl() = default;

Bridge::Impl::~Impl() {
  if (signalThread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(wakeMutex);
      // Set under `wakeMutex`, so the thread cannot check the flag, miss this change and then
      // sleep through the notification.
      stopSignaller = true;
    }
    signalWake.notify_all();
    signalThread.join();
  }
  if (timerThread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(timerMutex);
      tasks.clear();
      taskOrder = ~uint64_t{0};  // tells the timer thread to end
    }
    timerWake.notify_all();
    timerThread.join();
  }
}

void Bridge::Impl::ConfigureLocked(const BridgeLayout& layout, const DeviceConfig& newConfig) {
  for (auto& attachment : attachments) {
    if (!attachment) continue;
    {
      // This scope ends before the reset below, which may free the attachment and the mutex inside
      // it.
      std::lock_guard<std::mutex> lock(attachment->callMutex);
      attachment->attached = false;
      attachment->peripheral->Detached();
    }
    Cancel(attachment.get());
    attachment.reset();
  }
  devices.clear();
  for (unsigned i = 0; i < layout.foreignDevices; ++i)
    devices.push_back({"USB <-> Serial Converter", "FTSIM" + std::to_string(i), FT_DEVICE_232H,
                       static_cast<DWORD>(0x200 + i), -1});
  // Foreign devices are already in the list, so with two of them port A has index 2, not 0.
  const int ports = layout.mode == 0 ? 2 : layout.mode == 1 ? 4 : 0;
  for (int port = 0; port < ports; ++port)
    devices.push_back({kPortNames[port], std::string("SIM4222") + static_cast<char>('A' + port),
                       static_cast<ULONG>(layout.mode == 0 ? FT_DEVICE_4222H_0 : FT_DEVICE_4222H_1_2),
                       static_cast<DWORD>(0x100 + port), port});
  mode = layout.mode;
  // Schedule divides by the speed, so 0 is raised to 1.
  speed = std::max(1u, layout.speed);
  config = newConfig;
  environmentUnset = false;
  for (auto& state : bus) state = SpiState{};
  gpio = GpioState{};
  vendorCommands.clear();
  faults.clear();
  calls.clear();
  queuedI2cStatus.clear();
  i2cStatus = 0x20;
  notifiedHandle = nullptr;
  {
    std::lock_guard<std::mutex> lock(lineMutex);
    interruptLine = false;
    chipEnable = false;
    lineTrigger = 0;
    lineWakeUp = false;
    // Simulated time starts again from zero with each configuration.
    epoch = SteadyClock::now();
  }
  eventPending = false;
}

Bridge::Impl::DeviceEntry* Bridge::Impl::EntryOf(FT_HANDLE handle) {
  if (!handle) return nullptr;
  for (auto& entry : devices)
    if (entry.handle == handle) return &entry;
  return nullptr;
}

int Bridge::Impl::GpioPort() const { return mode == 1 ? 3 : 1; }

std::shared_ptr<Bridge::Impl::Attachment> Bridge::Impl::AttachmentOf(int port) const {
  return port >= 0 && port < 4 ? attachments[port] : nullptr;
}

void Bridge::Impl::SetChipEnableLocked(bool high) {
  bool changed;
  {
    // Released before the peripherals are told, because their handlers may ask for ChipEnabled()
    // or move the interrupt line, and both take this lock.
    std::lock_guard<std::mutex> lock(lineMutex);
    changed = chipEnable != high;
    chipEnable = high;
  }
  if (!changed) return;
  for (auto& attachment : attachments)
    if (attachment) CallPeripheral(*attachment, [high](Peripheral& p) { p.ChipEnableChanged(high); });
}

void Bridge::Impl::SetInterruptLine(bool high) {
  {
    std::lock_guard<std::mutex> lock(lineMutex);
    const bool old = interruptLine;
    interruptLine = high;
    const int trigger = lineTrigger;
    const bool armed = lineWakeUp;
    // Level triggers also need a change of level: setting a high line high again raises nothing.
    const bool fires = ((trigger & GPIO_TRIGGER_RISING) && !old && high) ||
                       ((trigger & GPIO_TRIGGER_FALLING) && old && !high) ||
                       ((trigger & GPIO_TRIGGER_LEVEL_HIGH) && high && !old) ||
                       ((trigger & GPIO_TRIGGER_LEVEL_LOW) && !high && old);
    // One flag, not a count: several edges before the signalling thread wakes merge into one
    // event.
    if (fires && armed) eventPending = true;
  }
  if (callDepth == 0) FlushEvent();
}

uint64_t Bridge::Impl::NowMicroseconds() const {
  std::lock_guard<std::mutex> lock(lineMutex);
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - epoch);
  // At speed 10, 5 ms of real time reads as 50000 microseconds.
  return static_cast<uint64_t>(elapsed.count()) * speed;
}

void Bridge::Impl::SetEventHandle(EVENT_HANDLE* handle) {
  // Waits for a signal in progress, so after this returns the previous handle is no longer
  // touched.
  std::lock_guard<std::mutex> lock(signalMutex);
  eventHandle = handle;
}

void Bridge::Impl::FlushEvent() {
  if (callDepth != 0 || !eventPending) return;
  // The signalling thread holds this lock from its check of `eventPending` until it waits, so the
  // notification cannot fall between the two.
  std::lock_guard<std::mutex> lock(wakeMutex);
  if (!signalThread.joinable()) signalThread = std::thread([this] { RunSignaller(); });
  signalWake.notify_all();
}

// The host may call into the bridge holding its own locks (its GPIO mutex
// around the chip-enable write, say) while its interrupt thread holds the
// event mutex and waits for those locks: the event is therefore signalled
// from this thread alone, holding nothing but `signalMutex`.
void Bridge::Impl::RunSignaller() {
  std::unique_lock<std::mutex> wake(wakeMutex);
  while (!stopSignaller) {
    // Cleared before signalling, so an edge that arrives meanwhile sets it again and gets a round
    // of its own.
    if (!eventPending.exchange(false)) {
      signalWake.wait(wake);
      continue;
    }
    // The host may hold its event mutex for long; callers of FlushEvent must not be blocked
    // meanwhile.
    wake.unlock();
    {
      std::lock_guard<std::mutex> lock(signalMutex);
      if (eventHandle) {
        pthread_mutex_lock(&eventHandle->eMutex);
        eventHandle->iVar = 1;
        pthread_cond_broadcast(&eventHandle->eCondVar);
        pthread_mutex_unlock(&eventHandle->eMutex);
      }
    }
    wake.lock();
  }
}

void Bridge::Impl::Schedule(const std::shared_ptr<Attachment>& owner, uint64_t delayMicroseconds,
                            std::function<void()> run) {
  // A delay of 1000 microseconds at speed 10 falls due after 100 real ones.
  const auto due = SteadyClock::now() + std::chrono::microseconds(delayMicroseconds / speed);
  {
    std::lock_guard<std::mutex> lock(timerMutex);
    // The order number breaks ties, so tasks due at the same instant run in the order they were
    // scheduled.
    tasks.push_back({due, taskOrder++, owner, std::move(run)});
    if (!timerThread.joinable()) timerThread = std::thread([this] { RunTimer(); });
  }
  timerWake.notify_all();
}

void Bridge::Impl::Cancel(const Attachment* owner) {
  std::lock_guard<std::mutex> lock(timerMutex);
  tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                             [owner](const Task& task) {
                               // Tasks whose attachment is already gone are swept out along with
                               // the owner's.
                               const auto locked = task.owner.lock();
                               return !locked || locked.get() == owner;
                             }),
              tasks.end());
}

void Bridge::Impl::RunTimer() {
  std::unique_lock<std::mutex> lock(timerMutex);
  while (taskOrder != ~uint64_t{0}) {
    if (tasks.empty()) {
      timerWake.wait(lock);
      continue;
    }
    const auto next = std::min_element(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // A copy: the wait reads the deadline again after waking, when a task
    // scheduled meanwhile may have moved the vector.
    const auto due = next->due;
    if (due > SteadyClock::now()) {
      // Whatever ended the wait, the loop picks the earliest task afresh, as a sooner one may have
      // been added or this one cancelled.
      timerWake.wait_until(lock, due);
      continue;
    }
    Task task = std::move(*next);
    tasks.erase(next);
    // The task may call CallAfter, which takes `timerMutex`, and `callMutex` must be taken before
    // that lock.
    lock.unlock();
    // Cancel can no longer find this task, so a vanished owner is caught here and a detached one
    // in CallPeripheral.
    if (auto owner = task.owner.lock()) {
      CallPeripheral(*owner, [&task](Peripheral&) { task.run(); });
      FlushEvent();
    }
    lock.lock();
  }
}

}  // namespace Halvex::FtdiSim
