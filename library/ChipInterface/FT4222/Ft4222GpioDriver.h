#pragma once
// The one GPIO driver of the FT4222 bridge per process, shared by every open
// FT4222 chip interface: finds the bridge's ports, owns the GPIO port (GPIO2
// chip enable, GPIO3 interrupt line) and runs the interrupt thread that calls
// the interfaces' interrupt callbacks.
//
// Locks: GetInstance's, then the event handle's mutex, then ioMutex; never
// the other way round.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "ChipInterface/ChipInterface.h"
#include "ftdi/Ft4222.h"

namespace Halvex {

class Ft4222GpioDriver {
 public:
  // The living driver, or a new one once the last one is destroyed;
  // construction failures leave none. Safe from any thread.
  static std::shared_ptr<Ft4222GpioDriver> GetInstance();

  Ft4222GpioDriver();
  ~Ft4222GpioDriver();
  Ft4222GpioDriver(const Ft4222GpioDriver&) = delete;
  Ft4222GpioDriver& operator=(const Ft4222GpioDriver&) = delete;

  // Device-list index of the data port of a chip-interface instance (0..2).
  int GetDataPortForInstance(size_t instance) const;

  void AddListener(ChipInterface* listener);
  // Stops the interrupt thread once no listener remains.
  void RemoveListener(ChipInterface* listener);

  // Starts and stops the interrupt thread under the lock GetInstance takes.
  void EnableInterruptThread(bool enable);
  void SetChipEnabled(bool enabled);
  // True when the interrupt line reads low.
  bool ReadInterruptPin();

  std::mutex& IoMutex() { return ioMutex; }

  // Remembers the level GPIO3 reads while `trigger` is active: high for a
  // rising edge or level high, low for a falling edge or level low.
  void SetActiveLevel(GPIO_Trigger trigger);

  std::atomic<ChipInterface::TriggerMode> triggerMode{ChipInterface::TriggerMode::Edge};
  FT_HANDLE gpio_handle = nullptr;

 private:
  void ListDevices();
  void RunInterruptThread();
  void StopInterruptThread();  // under GetInstance's lock

  EVENT_HANDLE eh;
  std::thread interruptThread;
  std::mutex ioMutex;
  bool stopThread = false;                  // under eh.eMutex
  bool threadListening = false;             // under eh.eMutex: the thread reached its wait
  std::atomic<bool> serviceEnded{false};    // the thread left after a failed read
  std::atomic<bool> activeHigh{true};       // callbacks run when GPIO3 reads this level
  std::optional<uint32_t> portIndex[4];
  std::set<ChipInterface*> listeners;
};

}  // namespace Halvex
