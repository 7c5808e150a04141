#pragma once
// A device wired behind the simulated FT4222 bridge. The bridge hands it
// every SPI, quad-SPI and I2C transaction of the data port it is attached
// to, tells it about the chip-enable line (GPIO2) and lets it drive the
// interrupt line (GPIO3). The bridge never calls one peripheral from two
// threads at once: bus calls, chip-enable changes and its timer tasks are
// serialised, so a peripheral needs no lock of its own for them.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Halvex::FtdiSim {

// What the addressed I2C target answered.
enum class I2cAck { Ack, AddressNack, DataNack };

// The bridge's side of the wiring, handed to a peripheral when it is attached.
class PeripheralHost {
 public:
  virtual ~PeripheralHost() = default;
  // Simulated microseconds since the bridge was configured: the real time
  // multiplied by the `speed` word, so a scene runs in frame time.
  virtual uint64_t NowMicroseconds() const = 0;
  // Clock multiplier of the `speed` word (1 when absent).
  virtual unsigned Speed() const = 0;
  // Drives GPIO3. The bridge raises its interrupt event when the change
  // matches the trigger set by the host, after the peripheral call returns.
  virtual void SetInterruptLine(bool high) = 0;
  virtual bool InterruptLine() const = 0;
  // Level of GPIO2 as last written by the host (low until the host drives it).
  virtual bool ChipEnabled() const = 0;
  // Runs `task` once, `delayMicroseconds` of simulated time from now, on the
  // bridge's timer thread, serialised with this peripheral's other calls.
  // Tasks still pending when the peripheral is detached are dropped.
  virtual void CallAfter(uint64_t delayMicroseconds, std::function<void()> task) = 0;
  // Drops every pending task of this peripheral.
  virtual void CancelTasks() = 0;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  // Wiring: `host` stays valid until Detached returns.
  virtual void Attached(PeripheralHost& host) { host_ = &host; }
  virtual void Detached() { host_ = nullptr; }

  // GPIO2 changed level.
  virtual void ChipEnableChanged(bool /*high*/) {}

  // One single-line SPI transaction: `tx` goes out while `rx` is clocked in,
  // `size` bytes each. For write-only calls `rx` is scratch. Slave select
  // rises after the call when `endOfTransaction` is set. An idle bus reads 0xFF.
  virtual void SpiSingle(const uint8_t* /*tx*/, uint8_t* rx, size_t size, bool /*endOfTransaction*/) {
    for (size_t i = 0; i < size; ++i) rx[i] = 0xFF;
  }

  // One dual or quad transaction: `singleCount` bytes out on one line, then
  // `multiTxCount` bytes out and `multiRxCount` bytes in on `lines` lines.
  virtual void SpiMulti(const uint8_t* /*singleTx*/, size_t /*singleCount*/, const uint8_t* /*multiTx*/,
                        size_t /*multiTxCount*/, uint8_t* multiRx, size_t multiRxCount, unsigned /*lines*/) {
    for (size_t i = 0; i < multiRxCount; ++i) multiRx[i] = 0xFF;
  }

  // Asked by the bridge right after each SPI call: true makes the bridge
  // report that call as failed, as when a device stops answering mid-way.
  virtual bool SpiCallFailed() { return false; }

  // I2C write and read of a 7-bit address; a target that is not addressed
  // answers AddressNack.
  virtual I2cAck I2cWrite(uint8_t /*address*/, const uint8_t* /*data*/, size_t /*size*/) {
    return I2cAck::AddressNack;
  }
  virtual I2cAck I2cRead(uint8_t /*address*/, uint8_t* /*data*/, size_t /*size*/) { return I2cAck::AddressNack; }

 protected:
  PeripheralHost* host_ = nullptr;
};

}  // namespace Halvex::FtdiSim
