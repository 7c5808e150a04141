#pragma once
// What every FT4222 chip interface shares: a share of the GPIO driver, its
// own data port, the listener registration for interrupts and the
// operations on chip enable, time, interrupt line and waits.
#include <chrono>
#include <memory>

#include "ChipInterface/ChipInterface.h"
#include "ChipInterface/FT4222/Ft4222GpioDriver.h"

namespace Halvex {

class BasicFt4222Interface {
 protected:
  // Opens the data port of `instance` and registers `self` for interrupts.
  BasicFt4222Interface(ChipInterface& self, ChipInterface::TriggerMode mode, size_t instance);
  // Unregisters, stops the interrupt thread when no interface is left,
  // closes the data port and drops the driver share.
  ~BasicFt4222Interface();
  BasicFt4222Interface(const BasicFt4222Interface&) = delete;
  BasicFt4222Interface& operator=(const BasicFt4222Interface&) = delete;

  // GPIO set-up after the bus set-up of the concrete interface: directions,
  // GPIO2 freed from suspend, GPIO3 as interrupt with `trigger`, interrupt
  // thread, chip enable raised.
  void SetUpGpio(GPIO_Trigger trigger, const char* triggerCallText);

  uint32_t MicrosecondsSinceCreation() const;
  static void Wait(uint32_t microseconds);

  std::shared_ptr<Ft4222GpioDriver> gpio_;
  FT_HANDLE data_handle = nullptr;
  std::chrono::steady_clock::time_point creationTime;

 private:
  ChipInterface& self_;
};

// Slots 2 to 5 of ChipInterface for every FT4222 interface kind.
template <class Interface>
class Ft4222Interface : public Interface, protected BasicFt4222Interface {
 public:
  void SetChipEnabled(bool enabled) override { gpio_->SetChipEnabled(enabled); }
  void GetTimeMicroseconds(uint32_t* result) override { *result = MicrosecondsSinceCreation(); }
  bool GetInterruptState() override { return gpio_->ReadInterruptPin(); }
  void WaitUs(uint32_t microseconds) override { Wait(microseconds); }

 protected:
  Ft4222Interface(ChipInterface::BusKind kind, ChipInterface::TriggerMode mode, size_t instance)
      : BasicFt4222Interface(static_cast<ChipInterface&>(*this), mode, instance) {
    this->busKind = kind;
    this->callbackMutex_ = &gpio_->IoMutex();
  }
};

// Slave-select output of an SPI instance, kept to 8 bits.
inline uint8_t GetSlaveSelectOutputForInstance(size_t instance) { return static_cast<uint8_t>(1u << instance); }

}  // namespace Halvex
