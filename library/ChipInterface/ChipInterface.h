#pragma once
// Bus abstraction through which the system talks to a radar chip: chip
// enable, a microsecond clock, an interrupt line that is polled or delivered
// as a callback, waits, a bus clock and byte transfers. Failures are thrown
// as std::runtime_error. One interface's Transfer and SetBusClockFrequency
// calls must not overlap: users serialise them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Halvex {

class ChipInterface {
 public:
  enum class BusKind : uint8_t { I2C = 0, SPI = 2, QSPI = 3 };
  enum class InterfaceType : uint8_t { LinuxNative = 0, FT4222 = 1 };
  // Each value is the frequency in Hz.
  enum class BusClockFrequency : uint32_t {
    Hz940000 = 940000,
    Hz1250000 = 1250000,
    Hz2500000 = 2500000,
    Hz5000000 = 5000000,
    Hz6000000 = 6000000,
    Hz7500000 = 7500000,
    Hz10000000 = 10000000,
    Hz12000000 = 12000000,
    Hz15000000 = 15000000,
    Hz20000000 = 20000000,
  };
  enum class TriggerMode : uint8_t { Level = 0, Edge = 1 };

  ChipInterface() = default;
  ChipInterface(const ChipInterface&) = delete;
  ChipInterface& operator=(const ChipInterface&) = delete;
  virtual ~ChipInterface() = default;

  virtual void SetChipEnabled(bool enabled) = 0;
  // Microseconds since the interface was created, truncated to 32 bits.
  virtual void GetTimeMicroseconds(uint32_t* result) = 0;
  // Polls the interrupt line once: true when it reads low.
  virtual bool GetInterruptState() = 0;
  virtual void WaitUs(uint32_t microseconds) = 0;
  virtual void SetBusClockFrequency(BusClockFrequency frequency) = 0;
  virtual void Transfer(const uint8_t* write, size_t writeLength, uint8_t* read, size_t readLength) = 0;

  // Replaces interruptCallback without racing the thread that runs it (it
  // takes the lock held while callbacks run). Not to be called from inside
  // a callback.
  void SetInterruptCallback(std::function<void()> callback) {
    if (callbackMutex_) {
      std::lock_guard<std::mutex> lock(*callbackMutex_);
      interruptCallback = std::move(callback);
    } else {
      interruptCallback = std::move(callback);
    }
  }

  BusKind busKind = BusKind::SPI;
  // Run on the bridge's interrupt thread when the interrupt line rises (see
  // the implementation); it must only set a flag or wake a waiter.
  std::function<void()> interruptCallback;

 protected:
  // The lock under which the implementation runs interruptCallback.
  std::mutex* callbackMutex_ = nullptr;
};

class I2cChipInterface : public ChipInterface {};
class SpiChipInterface : public ChipInterface {};

class QSpiChipInterface : public ChipInterface {
 public:
  enum class ClockPolarity { Low = 0, High = 1 };
  enum class ClockPhase { Leading = 0, Trailing = 1 };
  enum class TriggerEdge { Rising = 0, Falling = 1 };
  enum class SpiLineNumber : uint32_t { Single = 0, Dual = 1, Quad = 2 };
};

// Factories, one specialisation per interface type; only FT4222 exists.
// Callers check the type first. Construction failures throw
// std::runtime_error after releasing what was acquired.
template <ChipInterface::InterfaceType Type>
std::unique_ptr<I2cChipInterface> CreateI2cChipInterface(unsigned long busSpeed, unsigned char address);

template <ChipInterface::InterfaceType Type>
std::unique_ptr<SpiChipInterface> CreateSpiChipInterface(unsigned long busSpeed, unsigned long instance);

template <ChipInterface::InterfaceType Type>
std::unique_ptr<QSpiChipInterface> CreateQSpiChipInterface(ChipInterface::BusClockFrequency frequency,
                                                           QSpiChipInterface::ClockPolarity polarity,
                                                           QSpiChipInterface::ClockPhase phase,
                                                           QSpiChipInterface::TriggerEdge edge,
                                                           ChipInterface::TriggerMode mode, unsigned long instance,
                                                           QSpiChipInterface::SpiLineNumber lines);

template <>
std::unique_ptr<I2cChipInterface> CreateI2cChipInterface<ChipInterface::InterfaceType::FT4222>(
    unsigned long busSpeed, unsigned char address);

template <>
std::unique_ptr<SpiChipInterface> CreateSpiChipInterface<ChipInterface::InterfaceType::FT4222>(
    unsigned long busSpeed, unsigned long instance);

template <>
std::unique_ptr<QSpiChipInterface> CreateQSpiChipInterface<ChipInterface::InterfaceType::FT4222>(
    ChipInterface::BusClockFrequency frequency, QSpiChipInterface::ClockPolarity polarity,
    QSpiChipInterface::ClockPhase phase, QSpiChipInterface::TriggerEdge edge, ChipInterface::TriggerMode mode,
    unsigned long instance, QSpiChipInterface::SpiLineNumber lines);

}  // namespace Halvex
