#pragma once
// Control of the process's simulated FT4222 bridge, for tests and for the
// emulated devices. The FT_* and FT4222_* functions act on this one bridge;
// the library and the desktop program share it because both link the same
// shared library.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftdi/Ft4222.h"
#include "ftdi/sim/DeviceConfig.h"
#include "ftdi/sim/Peripheral.h"

namespace Halvex::FtdiSim {

// Data and GPIO ports of the bridge, as their descriptions name them.
enum class Port : unsigned { A = 0, B = 1, C = 2, D = 3 };

// What the device list shows: `mode` 0 gives "FT4222 A" and "FT4222 B",
// mode 1 gives A to D, -1 no bridge; `foreignDevices` other FTDI devices
// are listed in front of the bridge's ports.
struct BridgeLayout {
  int mode = -1;
  unsigned foreignDevices = 0;
  unsigned speed = 1;
};

struct GpioState {
  bool initialised = false;
  GPIO_Dir directions[4] = {GPIO_INPUT, GPIO_INPUT, GPIO_INPUT, GPIO_INPUT};
  bool chipEnable = false;     // GPIO2
  bool interruptLine = false;  // GPIO3
  bool suspendOut = true;      // true keeps GPIO2 as the suspend output
  bool wakeUpInterrupt = false;
  int trigger = 0;             // GPIO_Trigger, 0 until set
  bool notificationArmed = false;
};

struct SpiState {
  bool initialised = false;
  FT4222_ClockRate systemClock = SYS_CLK_60;
  FT4222_SPIClock divisor = CLK_NONE;
  FT4222_SPIMode lines = SPI_IO_NONE;
  FT4222_SPICPOL polarity = CLK_IDLE_LOW;
  FT4222_SPICPHA phase = CLK_LEADING;
  uint8_t slaveSelectMap = 0;
  int drivingStrength[3] = {-1, -1, -1};  // clock, data, slave select; -1 until set
  uint32_t i2cKbps = 0;                   // 0 until FT4222_I2CMaster_Init

  // Bus clock in Hz that the settings give.
  uint32_t BusClockHz() const;
};

struct VendorCommand {
  uint8_t request;
  std::vector<uint8_t> bytes;
};

class Bridge {
 public:
  // The process's bridge; configured from CORVANE_DEVICE on first use.
  static Bridge& Get();

  // Replaces the whole configuration: closes every handle, detaches every
  // peripheral, clears faults and bus state. With words, attaches the
  // selected peripheral to port A as the environment variable would.
  void Configure(const BridgeLayout& layout);
  void Configure(const std::string& corvaneDeviceWords);
  // No device at all, as on a machine without a bridge.
  void Reset();

  // Wires a peripheral to a data port, replacing any previous one.
  void Attach(Port port, std::shared_ptr<Peripheral> peripheral);
  void Detach(Port port);

  // Makes `times` calls of the named function (e.g. "FT4222_GPIO_Read"),
  // after the next `after` ones, return `status` without doing anything else.
  void FailNext(const std::string& function, uint32_t status, unsigned times = 1, unsigned after = 0);
  // Status bytes returned by the next FT4222_I2CMaster_GetStatus calls,
  // before the controller reports its own.
  void QueueI2cStatus(const std::vector<uint8_t>& statuses);

  // Drives GPIO3 as a peripheral would.
  void SetInterruptLine(bool high);

  // Observation.
  DeviceConfig Config() const;
  size_t OpenHandleCount() const;
  bool IsOpen(Port port) const;
  GpioState Gpio() const;
  SpiState Bus(Port port) const;
  std::vector<VendorCommand> VendorCommands() const;
  // Calls of each FT*/FT4222_* function since the last configuration.
  unsigned CallCount(const std::string& function) const;
  uint64_t NowMicroseconds() const;

  class Impl;
  Impl& impl() { return *impl_; }

 private:
  Bridge();
  ~Bridge();
  std::unique_ptr<Impl> impl_;
};

}  // namespace Halvex::FtdiSim
