/*
 * Manages the lifetime and pin set-up that FT4222 interfaces share. The constructor opens the data
 * port and registers for interrupts, the concrete interface sets up its bus, and SetUpGpio then
 * starts interrupt delivery and raises chip enable. The destructor unregisters before it closes
 * the port.
 */
#include "ChipInterface/FT4222/BasicFt4222Interface.h"

#include <sched.h>

#include <thread>

#include "ChipInterface/FT4222/Ft4222Status.h"

namespace Halvex {

BasicFt4222Interface::BasicFt4222Interface(ChipInterface& self, ChipInterface::TriggerMode mode, size_t instance)
    : gpio_(Ft4222GpioDriver::GetInstance()), self_(self) {
  gpio_->triggerMode = mode;
  CheckFtStatus(FT_Open(gpio_->GetDataPortForInstance(instance), &data_handle),
                "FT_Open(gpio_->GetDataPortForInstance(instance), &data_handle)");
  // The ChipInterface base is already constructed, so an interrupt thread running for another
  // interface finds an empty callback and skips it.
  gpio_->AddListener(&self_);
  creationTime = std::chrono::steady_clock::now();
}

BasicFt4222Interface::~BasicFt4222Interface() {
  // Once unregistered (under the I/O mutex the callbacks run under) this
  // interface's callback cannot run again; the thread keeps serving the
  // interfaces that remain open.
  gpio_->RemoveListener(&self_);
  FT4222_UnInitialize(data_handle);
  FT_Close(data_handle);
}

void BasicFt4222Interface::SetUpGpio(GPIO_Trigger trigger, const char* triggerCallText) {
  // Locks per call, not across the function: EnableInterruptThread takes the driver's lifecycle
  // lock, which must come before the I/O mutex.
  const auto locked = [this](auto call) {
    std::lock_guard<std::mutex> lock(gpio_->IoMutex());
    return call();
  };
  GPIO_Dir dirs[4] = {GPIO_INPUT, GPIO_INPUT, GPIO_OUTPUT, GPIO_INPUT};
  CheckFt4222Status(locked([&] { return FT4222_GPIO_Init(gpio_->gpio_handle, dirs); }),
                    "FT4222_GPIO_Init(gpio_->gpio_handle, dirs)");
  CheckFt4222Status(locked([&] { return FT4222_SetSuspendOut(gpio_->gpio_handle, false); }),
                    "FT4222_SetSuspendOut(gpio_->gpio_handle, false)");
  CheckFt4222Status(locked([&] { return FT4222_SetWakeUpInterrupt(gpio_->gpio_handle, true); }),
                    "FT4222_SetWakeUpInterrupt(gpio_->gpio_handle, true)");
  CheckFt4222Status(locked([&] { return FT4222_SetInterruptTrigger(gpio_->gpio_handle, trigger); }),
                    triggerCallText);
  // Set before the thread starts, since the thread compares the pin with this level to decide
  // whether callbacks run.
  gpio_->SetActiveLevel(trigger);
  gpio_->EnableInterruptThread(true);
  // Last, so the thread is already listening when the chip is enabled.
  CheckFt4222Status(locked([&] { return FT4222_GPIO_Write(gpio_->gpio_handle, GPIO_PORT2, 1); }),
                    "FT4222_GPIO_Write(gpio_->gpio_handle, GPIO_J5_J9_ENABLE, 1)");
}

uint32_t BasicFt4222Interface::MicrosecondsSinceCreation() const {
  const auto elapsed = std::chrono::steady_clock::now() - creationTime;
  // The cast wraps after 2^32 microseconds, about 71.6 minutes; unsigned subtraction of two
  // readings stays right across one wrap.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void BasicFt4222Interface::Wait(uint32_t microseconds) {
  // Short waits yield rather than sleep: a sleep overshoots by far more
  // than the requested microseconds.
  if (microseconds > 249) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    return;
  }
  // 249 still spins here, 250 sleeps; a wait of 0 yields once because the test follows the body.
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  do {
    sched_yield();
  } while (std::chrono::steady_clock::now() < end);
}

}  // namespace Halvex
