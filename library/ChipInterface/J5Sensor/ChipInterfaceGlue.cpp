/*
 * Puts C functions over one process-wide chip interface and turns its interrupt callback into
 * something a caller can wait for. A create call announces the device, replaces the interface and
 * installs the callback; transfers, waits and pin calls then go to that instance until a delete
 * call drops it. Interrupts arrive on the interface's own thread and are handed over through a
 * pending flag, which the mutex guards and the condition variable signals. Exceptions from I2C
 * transfers become return codes after one retry.
 */
#include "ChipInterface/J5Sensor/ChipInterfaceGlue.h"

#include <chrono>
#include <stdexcept>

#include "Core/Log.h"
#include "Nodes/J5Sensor/J5SensorMinimalNode.h"
#include "ftdi/WantedDevice.h"

using Halvex::ChipInterface;
using Halvex::Corvane::LogLevel;

std::unique_ptr<ChipInterface> chipinterface_instance;
// Read and written under the mutex below. It is a flag and not a count, so several interrupts
// before a wait are taken as one.
bool chipinterface_interrupt_pending = false;
std::mutex chipinterface_interrupt_mutex;
std::condition_variable chipinterface_interrupt_condition;

void chipinterface_on_interrupt() {
  // Setting the flag under the lock keeps a waiter from testing it, finding it false and then
  // sleeping through this notification.
  std::lock_guard<std::mutex> lock(chipinterface_interrupt_mutex);
  chipinterface_interrupt_pending = true;
  chipinterface_interrupt_condition.notify_all();
}

namespace {

bool Ft4222Chosen() {
  const auto& type = Halvex::Corvane::J5SensorMinimalNode::interfaceType_;
  // A type that has not been set counts as not chosen, and the test comes before the dereference.
  return type && *type == ChipInterface::InterfaceType::FT4222;
}

// Replaces the interface with the one that create builds. When FT4222 is not the chosen type it
// returns -1 and leaves an existing interface in place. If create throws, the instance stays empty
// and calls that test for it return -1.
template <typename Create>
int Install(Create create) {
  {
    // Drops an interrupt left over from the previous interface, which the first wait on the new
    // one would otherwise take as its own.
    std::lock_guard<std::mutex> lock(chipinterface_interrupt_mutex);
    chipinterface_interrupt_pending = false;
  }
  if (!Ft4222Chosen()) {
    return -1;
  }
  // The bridge's data port opens exclusively: the previous interface must
  // let go of it before the new one can open it.
  chipinterface_instance.reset();
  chipinterface_instance = create();
  // The interface's interrupt thread already runs: install under its lock.
  chipinterface_instance->SetInterruptCallback(chipinterface_on_interrupt);
  return 0;
}

// One I2C transfer, tried a second time after a bus failure.
int TransferWithRetry(const uint8_t* write, size_t writeCount, uint8_t* read, size_t readCount) {
  if (!chipinterface_instance) {
    return -1;
  }
  // Just std::runtime_error leads to a retry; an exception of another kind passes to the caller.
  try {
    chipinterface_instance->Transfer(write, writeCount, read, readCount);
    return 0;
  } catch (const std::runtime_error& error) {
    CORVANE_LOG(LogLevel::Warning) << error.what() << ". Retrying...";
  }
  try {
    // The second attempt repeats the whole transfer from its first byte, with the same buffers.
    chipinterface_instance->Transfer(write, writeCount, read, readCount);
    return 0;
  } catch (const std::runtime_error& error) {
    CORVANE_LOG(LogLevel::Warning) << error.what();
    CORVANE_LOG(LogLevel::Warning) << "Giving up on I2C communication.";
  }
  return -1;
}

}  // namespace

extern "C" {

int chipinterface_create_i2c(uint32_t bus_speed, uint8_t address) {
  Halvex::Ftdi::AnnounceWantedDevice(Halvex::Ftdi::WantedDevice::J5ModuleOverI2c);
  return Install([&] {
    return Halvex::CreateI2cChipInterface<ChipInterface::InterfaceType::FT4222>(bus_speed, address);
  });
}

int chipinterface_create_spi(uint32_t bus_speed) {
  Halvex::Ftdi::AnnounceWantedDevice(Halvex::Ftdi::WantedDevice::J5ModuleOverSpi);
  return Install([&] { return Halvex::CreateSpiChipInterface<ChipInterface::InterfaceType::FT4222>(bus_speed, 0); });
}

int chipinterface_delete_i2c(void) {
  // Resetting an empty pointer does nothing, so deleting twice also returns 0.
  chipinterface_instance.reset();
  return 0;
}

// Both buses share the one instance, so the two delete calls are the same.
int chipinterface_delete_spi(void) { return chipinterface_delete_i2c(); }

int chipinterface_set_chip_enabled(bool enabled) {
  if (!chipinterface_instance) return -1;
  chipinterface_instance->SetChipEnabled(enabled);
  return 0;
}

int chipinterface_wait_us(uint32_t microseconds) {
  if (!chipinterface_instance) return -1;
  chipinterface_instance->WaitUs(microseconds);
  return 0;
}

int chipinterface_get_time_microseconds(uint32_t* microseconds) {
  if (!chipinterface_instance) return -1;
  chipinterface_instance->GetTimeMicroseconds(microseconds);
  return 0;
}

int chipinterface_get_interrupt_state(int* state) {
  if (!chipinterface_instance) return -1;
  *state = chipinterface_instance->GetInterruptState() ? 1 : 0;
  return 0;
}

int chipinterface_wait_for_interrupt(uint32_t timeout_us) {
  std::unique_lock<std::mutex> lock(chipinterface_interrupt_mutex);
  if (timeout_us == CHIPINTERFACE_NO_TIMEOUT) {
    // An interrupt that came before the call ends the wait at once, because the predicate is
    // tested before sleeping.
    chipinterface_interrupt_condition.wait(lock, [] { return chipinterface_interrupt_pending; });
    chipinterface_interrupt_pending = false;
    return 0;
  }
  // A fixed deadline on the steady clock keeps early wake-ups and changes of the system time from
  // stretching the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us);
  // Also an interrupt that arrives together with the deadline counts.
  chipinterface_interrupt_condition.wait_until(lock, deadline, [] { return chipinterface_interrupt_pending; });
  if (!chipinterface_interrupt_pending) {
    return CHIPINTERFACE_TIMEOUT;
  }
  // Taking the interrupt clears the flag while the lock is still held, so the next wait needs a
  // new one.
  chipinterface_interrupt_pending = false;
  return 0;
}

int chipinterface_read_i2c(uint8_t* buffer, size_t count) { return TransferWithRetry(nullptr, 0, buffer, count); }

int chipinterface_write_i2c(const uint8_t* bytes, size_t count) { return TransferWithRetry(bytes, count, nullptr, 0); }

int chipinterface_transfer_spi(const uint8_t* write, size_t write_count, uint8_t* read, size_t read_count) {
  if (!chipinterface_instance) return -1;
  // Makes a single attempt, unlike the I2C calls, and passes the write and read parts in one
  // transfer.
  chipinterface_instance->Transfer(write, write_count, read, read_count);
  return 0;
}

}  // extern "C"
