// LibFT4222 functions of the simulated bridge. Data-port calls hand their
// transactions to the peripheral attached to the port; GPIO calls act on
// the lines of the bridge's GPIO port.
#include <vector>

#include "BridgeImpl.h"

using Halvex::FtdiSim::Bridge;
using Halvex::FtdiSim::I2cAck;
using Halvex::FtdiSim::Peripheral;

namespace {

Bridge::Impl& Sim() { return Bridge::Get().impl(); }

// Bus port of an open handle, or the status that refuses the call.
struct PortCheck {
  // Stays -1 on a refused call, so the status has to be checked before the port is used as an
  // index.
  int port = -1;
  uint32_t status = FT4222_OK;
};

// Tells apart a handle that is not open, an open device that is no bridge port (negative port
// number) and the bridge's GPIO port. The caller supplies the status for the last case, because
// the SPI and I2C functions report a wrong port with different codes.
PortCheck DataPort(Bridge::Impl& sim, FT_HANDLE handle, uint32_t wrongPortStatus) {
  const auto* entry = sim.EntryOf(handle);
  if (!entry) return {-1, FT4222_INVALID_HANDLE};
  if (entry->port < 0) return {-1, FT4222_DEVICE_NOT_SUPPORTED};
  if (entry->port == sim.GpioPort()) return {-1, wrongPortStatus};
  return {entry->port, FT4222_OK};
}

// The counterpart of DataPort: only the GPIO port passes. Callers test the result directly in an
// if, which works because FT4222_OK is zero.
uint32_t GpioPortCheck(Bridge::Impl& sim, FT_HANDLE handle) {
  const auto* entry = sim.EntryOf(handle);
  if (!entry) return FT4222_INVALID_HANDLE;
  if (entry->port < 0) return FT4222_DEVICE_NOT_SUPPORTED;
  if (entry->port != sim.GpioPort()) return FT4222_GPIO_NOT_SUPPORTED_IN_THIS_MODE;
  return FT4222_OK;
}

// Takes the finished port check so that a refusal is passed on before its port of -1 could index
// the bus table.
uint32_t SingleLineSpi(Bridge::Impl& sim, const PortCheck& check) {
  if (check.status != FT4222_OK) return check.status;
  const auto& bus = sim.bus[check.port];
  // SPI initialisation sets this flag and I2C initialisation clears it, so a port in I2C mode is
  // refused here as well.
  if (!bus.initialised) return FT4222_IS_NOT_SPI_MODE;
  if (bus.lines != SPI_IO_SINGLE) return FT4222_IS_NOT_SPI_SINGLE_MODE;
  return FT4222_OK;
}

// Holds the checks shared by I2C reads and writes. A non-zero i2cKbps marks I2C mode: the I2C
// initialisation stores at least 60 and the SPI one resets it to 0. The buffer must not be null
// even for a transfer of zero bytes.
uint32_t I2cMaster(Bridge::Impl& sim, FT_HANDLE handle, uint16 address, const void* buffer) {
  const auto check = DataPort(sim, handle, FT4222_I2C_NOT_SUPPORTED_IN_THIS_MODE);
  if (check.status != FT4222_OK) return check.status;
  if (sim.bus[check.port].i2cKbps == 0) return FT4222_IS_NOT_I2C_MODE;
  if (address > 0x7F) return FT4222_WRONG_I2C_ADDR;
  if (!buffer) return FT4222_INVALID_POINTER;
  return FT4222_OK;
}

// Translates the peripheral's answer into the status byte that FT4222_I2CMaster_GetStatus later
// hands out. The idle bit stays set beside the error bits, since the simulated transfer is already
// over when the host asks.
uint8_t I2cStatusAfter(I2cAck ack) {
  switch (ack) {
    case I2cAck::Ack:
      return I2CM_IDLE;
    case I2cAck::AddressNack:
      return I2CM_IDLE | I2CM_ERROR | I2CM_ADDRESS_NACK;
    case I2cAck::DataNack:
      return I2CM_IDLE | I2CM_ERROR | I2CM_DATA_NACK;
  }
  return I2CM_IDLE;
}

// Skips the call without an error when nothing is attached to the port. Callers therefore preset
// the result an empty port should give: no failure for SPI, an address nack for I2C.
template <typename F>
void WithPeripheral(Bridge::Impl& sim, int port, F&& call) {
  if (auto attachment = sim.AttachmentOf(port)) Bridge::Impl::CallPeripheral(*attachment, call);
}

// One SPI transaction on the port's peripheral; true when the peripheral let it fail.
template <typename F>
bool SpiFailed(Bridge::Impl& sim, int port, F&& transaction) {
  bool failed = false;
  WithPeripheral(sim, port, [&](Peripheral& p) {
    transaction(p);
    // Asked in the same callback right after the transaction, so the answer belongs to this
    // transfer.
    failed = p.SpiCallFailed();
  });
  return failed;
}

}  // namespace

extern "C" {

// Puts the port's bus settings back to their defaults, including the chosen clock and the SPI or
// I2C mode, so transfers are refused until the port is initialised again. The handle itself stays
// open.
FT4222_STATUS FT4222_UnInitialize(FT_HANDLE ftHandle) {
  auto& sim = Sim();
  // The explicit return type lets a body mix FT4222 enumerators with the uint32_t values of the
  // check helpers; without it the return types would conflict. The cast outside restores the type
  // of the API. The functions below follow the same pattern.
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_UnInitialize", [&]() -> uint32_t {
    auto* entry = sim.EntryOf(ftHandle);
    if (!entry) return FT4222_INVALID_HANDLE;
    if (entry->port >= 0) sim.bus[entry->port] = {};
    return FT4222_OK;
  }));
}

// Takes a handle of any bridge port, the GPIO port included, and stores the rate for that port
// alone.
FT4222_STATUS FT4222_SetClock(FT_HANDLE ftHandle, FT4222_ClockRate clk) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_SetClock", [&]() -> uint32_t {
    auto* entry = sim.EntryOf(ftHandle);
    if (!entry) return FT4222_INVALID_HANDLE;
    if (entry->port < 0) return FT4222_DEVICE_NOT_SUPPORTED;
    // The library numbers the rates without gaps in the order 60, 24, 48, 80, so this range covers
    // all four although the names do not rise in order.
    if (clk < SYS_CLK_60 || clk > SYS_CLK_80) return FT4222_CLK_NOT_SUPPORTED;
    sim.bus[entry->port].systemClock = clk;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_SetWakeUpInterrupt(FT_HANDLE ftHandle, BOOL enable) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_SetWakeUpInterrupt", [&]() -> uint32_t {
    if (const auto status = GpioPortCheck(sim, ftHandle)) return status;
    sim.gpio.wakeUpInterrupt = enable != 0;
    // The setting is held twice: in sim.gpio with the other GPIO settings, and in lineWakeUp under
    // lineMutex, the mutex that also guards the line levels in FT4222_GPIO_Read. Both copies have
    // to change together.
    std::lock_guard<std::mutex> lock(sim.lineMutex);
    sim.lineWakeUp = enable != 0;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_SetInterruptTrigger(FT_HANDLE ftHandle, GPIO_Trigger trigger) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_SetInterruptTrigger", [&]() -> uint32_t {
    if (const auto status = GpioPortCheck(sim, ftHandle)) return status;
    // The triggers are separate bit values, so they are compared one by one; a combination such as
    // rising and falling together is refused.
    if (trigger != GPIO_TRIGGER_RISING && trigger != GPIO_TRIGGER_FALLING && trigger != GPIO_TRIGGER_LEVEL_HIGH &&
        trigger != GPIO_TRIGGER_LEVEL_LOW)
      return FT4222_INVALID_PARAMETER;
    sim.gpio.trigger = trigger;
    // As with the wake-up flag, the second copy is written under the line mutex and must match
    // sim.gpio.
    std::lock_guard<std::mutex> lock(sim.lineMutex);
    sim.lineTrigger = trigger;
    return FT4222_OK;
  }));
}

// While this is on, FT4222_GPIO_Write refuses GPIO2, so a host has to call this with 0 before it
// can drive chip enable.
FT4222_STATUS FT4222_SetSuspendOut(FT_HANDLE ftHandle, BOOL enable) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_SetSuspendOut", [&]() -> uint32_t {
    if (const auto status = GpioPortCheck(sim, ftHandle)) return status;
    sim.gpio.suspendOut = enable != 0;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_SPIMaster_Init(FT_HANDLE ftHandle, FT4222_SPIMode ioLine, FT4222_SPIClock clock,
                                    FT4222_SPICPOL cpol, FT4222_SPICPHA cpha, uint8 ssoMap) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_SPIMaster_Init", [&]() -> uint32_t {
    const auto check = DataPort(sim, ftHandle, FT4222_IS_NOT_SPI_MODE);
    if (check.status != FT4222_OK) return check.status;
    // The lower bound shuts out CLK_NONE, which lies below CLK_DIV_2. All arguments are checked
    // before the bus entry is touched, so a refused call leaves the earlier mode in force.
    if ((ioLine != SPI_IO_SINGLE && ioLine != SPI_IO_DUAL && ioLine != SPI_IO_QUAD) || clock < CLK_DIV_2 ||
        clock > CLK_DIV_512 || ssoMap == 0)
      return FT4222_INVALID_PARAMETER;
    auto& bus = sim.bus[check.port];
    // The flag and the I2C rate change together because a port is in one mode at a time: with the
    // rate at 0, I2C calls on this port fail until FT4222_I2CMaster_Init runs.
    bus.initialised = true;
    bus.i2cKbps = 0;
    bus.lines = ioLine;
    bus.divisor = clock;
    bus.polarity = cpol;
    bus.phase = cpha;
    bus.slaveSelectMap = ssoMap;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_SPIMaster_SetLines(FT_HANDLE ftHandle, FT4222_SPIMode spiMode) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_SPIMaster_SetLines", [&]() -> uint32_t {
    const auto check = DataPort(sim, ftHandle, FT4222_IS_NOT_SPI_MODE);
    if (check.status != FT4222_OK) return check.status;
    // Changes nothing but the line count, so divisor, polarity and phase must already be set by
    // FT4222_SPIMaster_Init. A later I2C initialisation closes this path again.
    if (!sim.bus[check.port].initialised) return FT4222_IS_NOT_SPI_MODE;
    if (spiMode != SPI_IO_SINGLE && spiMode != SPI_IO_DUAL && spiMode != SPI_IO_QUAD)
      return FT4222_INVALID_PARAMETER;
    sim.bus[check.port].lines = spiMode;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_SPIMaster_SingleWrite(FT_HANDLE ftHandle, uint8* buffer, uint16 bufferSize,
                                           uint16* sizeTransferred, BOOL isEndTransaction) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_SPIMaster_SingleWrite", [&]() -> uint32_t {
    const auto check = DataPort(sim, ftHandle, FT4222_IS_NOT_SPI_MODE);
    if (const auto status = SingleLineSpi(sim, check)) return status;
    // Both pointers are checked before the count is zeroed through one of them. From then on an
    // empty or failed transfer reports 0 bytes.
    if (!buffer || !sizeTransferred) return FT4222_INVALID_POINTER;
    *sizeTransferred = 0;
    if (bufferSize == 0) return FT4222_INVALID_PARAMETER;
    // SpiSingle both sends and receives, so it needs room for the incoming bytes even though a
    // pure write drops them. The scratch buffer is shared by the SPI calls, and its content does
    // not outlast the call.
    auto& scratch = sim.transferScratch;
    scratch.resize(bufferSize);
    if (SpiFailed(sim, check.port,
                  [&](Peripheral& p) { p.SpiSingle(buffer, scratch.data(), bufferSize, isEndTransaction != 0); }))
      return FT4222_FAILED_TO_WRITE_DEVICE;
    *sizeTransferred = bufferSize;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_SPIMaster_SingleReadWrite(FT_HANDLE ftHandle, uint8* readBuffer, uint8* writeBuffer,
                                               uint16 bufferSize, uint16* sizeTransferred,
                                               BOOL isEndTransaction) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_SPIMaster_SingleReadWrite", [&]() -> uint32_t {
    const auto check = DataPort(sim, ftHandle, FT4222_IS_NOT_SPI_MODE);
    if (const auto status = SingleLineSpi(sim, check)) return status;
    if (!readBuffer || !writeBuffer || !sizeTransferred) return FT4222_INVALID_POINTER;
    *sizeTransferred = 0;
    if (bufferSize == 0) return FT4222_INVALID_PARAMETER;
    // The write image may share memory with the read buffer: send a copy.
    auto& image = sim.transferScratch;
    image.assign(writeBuffer, writeBuffer + bufferSize);
    // Has to follow the copy: with one buffer for both directions, filling first would send 0xFF
    // instead of the caller's data. The fill is also what the host reads when no peripheral is
    // attached.
    std::fill(readBuffer, readBuffer + bufferSize, 0xFF);
    if (SpiFailed(sim, check.port,
                  [&](Peripheral& p) { p.SpiSingle(image.data(), readBuffer, bufferSize, isEndTransaction != 0); }))
      return FT4222_FAILED_TO_READ_DEVICE;
    *sizeTransferred = bufferSize;
    return FT4222_OK;
  }));
}

// Runs up to three phases in one transaction. The write buffer holds the bytes for the single line
// first and those for the multiple lines right after them. With counts 1, 2 and 3, byte 0 goes out
// on one line, bytes 1 and 2 on two or four lines, and then three bytes are read.
FT4222_STATUS FT4222_SPIMaster_MultiReadWrite(FT_HANDLE ftHandle, uint8* readBuffer, uint8* writeBuffer,
                                              uint8 singleWriteBytes, uint16 multiWriteBytes,
                                              uint16 multiReadBytes, uint32* sizeOfRead) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_SPIMaster_MultiReadWrite", [&]() -> uint32_t {
    const auto check = DataPort(sim, ftHandle, FT4222_IS_NOT_SPI_MODE);
    if (check.status != FT4222_OK) return check.status;
    const auto& bus = sim.bus[check.port];
    if (!bus.initialised) return FT4222_IS_NOT_SPI_MODE;
    if (bus.lines != SPI_IO_DUAL && bus.lines != SPI_IO_QUAD) return FT4222_IS_NOT_SPI_MULTI_MODE;
    // A data pointer may be null when its phase has no bytes; sizeOfRead is required even for a
    // pure write.
    if (!sizeOfRead || (multiReadBytes && !readBuffer) || ((singleWriteBytes || multiWriteBytes) && !writeBuffer))
      return FT4222_INVALID_POINTER;
    *sizeOfRead = 0;
    // The small unsigned types are promoted to int, so the sum, at most 255 + 65535 + 65535 =
    // 131325, does not wrap to 0.
    if (singleWriteBytes + multiWriteBytes + multiReadBytes == 0) return FT4222_INVALID_PARAMETER;
    auto& image = sim.transferScratch;
    // Copied before the read buffer is filled, as the two may overlap here too. With no bytes to
    // write, the range is empty and a null write buffer is not read.
    image.assign(writeBuffer, writeBuffer + singleWriteBytes + multiWriteBytes);
    if (multiReadBytes) std::fill(readBuffer, readBuffer + multiReadBytes, 0xFF);
    // The check above let only dual and quad through, so anything but quad means two lines.
    const unsigned lines = bus.lines == SPI_IO_QUAD ? 4 : 2;
    // A failure is reported as a failed read if the call had a read phase, otherwise as a failed
    // write. The read count then stays at the 0 set above.
    if (SpiFailed(sim, check.port, [&](Peripheral& p) {
          p.SpiMulti(image.data(), singleWriteBytes, image.data() + singleWriteBytes, multiWriteBytes, readBuffer,
                     multiReadBytes, lines);
        }))
      return multiReadBytes ? FT4222_FAILED_TO_READ_DEVICE : FT4222_FAILED_TO_WRITE_DEVICE;
    *sizeOfRead = multiReadBytes;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_SPI_SetDrivingStrength(FT_HANDLE ftHandle, SPI_DrivingStrength clkStrength,
                                            SPI_DrivingStrength ioStrength, SPI_DrivingStrength ssoStrength) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_SPI_SetDrivingStrength", [&]() -> uint32_t {
    const auto check = DataPort(sim, ftHandle, FT4222_IS_NOT_SPI_MODE);
    if (check.status != FT4222_OK) return check.status;
    auto& bus = sim.bus[check.port];
    // Index 0 holds the strength for the clock, 1 for the data lines and 2 for slave select. The
    // values are stored without a range check.
    bus.drivingStrength[0] = clkStrength;
    bus.drivingStrength[1] = ioStrength;
    bus.drivingStrength[2] = ssoStrength;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_I2CMaster_Init(FT_HANDLE ftHandle, uint32 kbps) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_I2CMaster_Init", [&]() -> uint32_t {
    const auto check = DataPort(sim, ftHandle, FT4222_I2C_NOT_SUPPORTED_IN_THIS_MODE);
    if (check.status != FT4222_OK) return check.status;
    // Both ends are allowed: 60 and 3400 pass, 59 and 3401 do not.
    if (kbps < 60 || kbps > 3400) return FT4222_INVALID_BAUD_RATE;
    auto& bus = sim.bus[check.port];
    // Closes the port to SPI calls. The other SPI settings stay in the entry and are overwritten
    // by the next SPI initialisation.
    bus.initialised = false;
    bus.i2cKbps = kbps;
    // Drops the outcome of earlier transfers. There is one such status for the whole bridge, not
    // one per port.
    sim.i2cStatus = I2CM_IDLE;
    return FT4222_OK;
  }));
}

// A nack does not make the call fail. It returns FT4222_OK, and the host learns the outcome from
// the transferred size and from FT4222_I2CMaster_GetStatus.
FT4222_STATUS FT4222_I2CMaster_Read(FT_HANDLE ftHandle, uint16 deviceAddress, uint8* buffer, uint16 bufferSize,
                                    uint16* sizeTransferred) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_I2CMaster_Read", [&]() -> uint32_t {
    if (const auto status = I2cMaster(sim, ftHandle, deviceAddress, buffer)) return status;
    if (!sizeTransferred) return FT4222_INVALID_POINTER;
    // The answer for a port without a peripheral: nobody acknowledges the address.
    I2cAck ack = I2cAck::AddressNack;
    // Filled before the call, so a read that nobody answers leaves 0xFF in the buffer rather than
    // old data.
    std::fill(buffer, buffer + bufferSize, 0xFF);
    // The entry can be used without a null check because I2cMaster has just accepted the handle.
    // It also limited the address to 0x7F, so the cast to eight bits loses nothing.
    WithPeripheral(sim, sim.EntryOf(ftHandle)->port,
                   [&](Peripheral& p) { ack = p.I2cRead(static_cast<uint8_t>(deviceAddress), buffer, bufferSize); });
    sim.i2cStatus = I2cStatusAfter(ack);
    *sizeTransferred = ack == I2cAck::AddressNack ? 0 : bufferSize;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_I2CMaster_Write(FT_HANDLE ftHandle, uint16 deviceAddress, uint8* buffer,
                                     uint16 bufferSize, uint16* sizeTransferred) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_I2CMaster_Write", [&]() -> uint32_t {
    if (const auto status = I2cMaster(sim, ftHandle, deviceAddress, buffer)) return status;
    if (!sizeTransferred) return FT4222_INVALID_POINTER;
    I2cAck ack = I2cAck::AddressNack;
    WithPeripheral(sim, sim.EntryOf(ftHandle)->port,
                   [&](Peripheral& p) { ack = p.I2cWrite(static_cast<uint8_t>(deviceAddress), buffer, bufferSize); });
    // A data nack still counts as fully transferred. For one byte the size is 1 after Ack or
    // DataNack and 0 after AddressNack.
    sim.i2cStatus = I2cStatusAfter(ack);
    *sizeTransferred = ack == I2cAck::AddressNack ? 0 : bufferSize;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_I2CMaster_GetStatus(FT_HANDLE ftHandle, uint8* controllerStatus) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_I2CMaster_GetStatus", [&]() -> uint32_t {
    const auto check = DataPort(sim, ftHandle, FT4222_I2C_NOT_SUPPORTED_IN_THIS_MODE);
    if (check.status != FT4222_OK) return check.status;
    if (sim.bus[check.port].i2cKbps == 0) return FT4222_IS_NOT_I2C_MODE;
    if (!controllerStatus) return FT4222_INVALID_POINTER;
    // Queued values come first and each serves one call. Once the queue is empty, the status of
    // the last transfer is returned, as often as the host asks. A null pointer is refused before
    // this, so it does not use up a queued value.
    if (!sim.queuedI2cStatus.empty()) {
      *controllerStatus = sim.queuedI2cStatus.front();
      sim.queuedI2cStatus.pop_front();
    } else {
      *controllerStatus = sim.i2cStatus;
    }
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_GPIO_Init(FT_HANDLE ftHandle, GPIO_Dir gpioDir[4]) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_GPIO_Init", [&]() -> uint32_t {
    if (const auto status = GpioPortCheck(sim, ftHandle)) return status;
    // The array parameter is really a pointer, so it can be null, and its length cannot be
    // checked: the caller has to supply four entries.
    if (!gpioDir) return FT4222_INVALID_POINTER;
    for (int line = 0; line < 4; ++line) sim.gpio.directions[line] = gpioDir[line];
    sim.gpio.initialised = true;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_GPIO_Read(FT_HANDLE ftHandle, GPIO_Port portNum, BOOL* value) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_GPIO_Read", [&]() -> uint32_t {
    if (const auto status = GpioPortCheck(sim, ftHandle)) return status;
    if (!sim.gpio.initialised) return FT4222_GPIO_NOT_SUPPORTED_IN_THIS_MODE;
    if (portNum < GPIO_PORT0 || portNum > GPIO_PORT3) return FT4222_GPIO_EXCEEDED_MAX_PORTNUM;
    if (!value) return FT4222_INVALID_POINTER;
    // The levels can change from another thread, such as a timer task raising the interrupt line,
    // so they are read under the line mutex. GPIO3 shows the interrupt line and GPIO2 chip enable;
    // the other two read as low.
    std::lock_guard<std::mutex> lock(sim.lineMutex);
    *value = portNum == GPIO_PORT3 ? sim.interruptLine : portNum == GPIO_PORT2 ? sim.chipEnable : 0;
    return FT4222_OK;
  }));
}

FT4222_STATUS FT4222_GPIO_Write(FT_HANDLE ftHandle, GPIO_Port portNum, BOOL bValue) {
  auto& sim = Sim();
  return static_cast<FT4222_STATUS>(sim.Run("FT4222_GPIO_Write", [&]() -> uint32_t {
    if (const auto status = GpioPortCheck(sim, ftHandle)) return status;
    if (!sim.gpio.initialised) return FT4222_GPIO_NOT_SUPPORTED_IN_THIS_MODE;
    if (portNum < GPIO_PORT0 || portNum > GPIO_PORT3) return FT4222_GPIO_EXCEEDED_MAX_PORTNUM;
    // Must come after the range check, because the port number is the index here.
    if (sim.gpio.directions[portNum] != GPIO_OUTPUT) return FT4222_GPIO_WRITE_NOT_SUPPORTED;
    // GPIO2 is the suspend output until the host frees it.
    if (portNum == GPIO_PORT2 && sim.gpio.suspendOut) return FT4222_GPIO_WRITE_NOT_SUPPORTED;
    // Only GPIO2 has an effect. Writes to other lines set up as outputs succeed and change
    // nothing.
    if (portNum == GPIO_PORT2) sim.SetChipEnableLocked(bValue != 0);
    return FT4222_OK;
  }));
}

}  // extern "C"
