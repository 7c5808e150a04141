/*
 * Declares, with C linkage, the status codes, settings enums and functions through which callers
 * drive the bridge as a bus master. Each function takes a handle of the type that FT_Open yields
 * and reports its outcome as a status, while data and counts come back through pointers. A bus is
 * set up by its own init call before transfers on it. SPI speed comes from two settings together,
 * the system clock and a divisor.
 */
#pragma once
// LibFT4222 interface as this system calls it: SPI, quad-SPI and I2C master
// transfers, GPIO, clocks, interrupt and wake-up settings of the FT4222
// bridge. Enumerator values that callers depend on are fixed here.
#include "ftdi/D2xx.h"

#ifdef __cplusplus
extern "C" {
#endif

// These short names land in the global namespace, in C++ too, so another header that defines them
// as different types will clash. The stdint types behind them arrive through D2xx.h.
typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;

typedef enum {
  // Values 0 to 19 match the FT_ codes of D2xx.h number for number, so a status from either
  // interface means the same in this range.
  FT4222_OK = 0,
  FT4222_INVALID_HANDLE = 1,
  FT4222_DEVICE_NOT_FOUND = 2,
  FT4222_DEVICE_NOT_OPENED = 3,
  FT4222_IO_ERROR = 4,
  FT4222_INSUFFICIENT_RESOURCES = 5,
  FT4222_INVALID_PARAMETER = 6,
  FT4222_INVALID_BAUD_RATE = 7,
  FT4222_DEVICE_NOT_OPENED_FOR_ERASE = 8,
  FT4222_DEVICE_NOT_OPENED_FOR_WRITE = 9,
  FT4222_FAILED_TO_WRITE_DEVICE = 10,
  FT4222_EEPROM_READ_FAILED = 11,
  FT4222_EEPROM_WRITE_FAILED = 12,
  FT4222_EEPROM_ERASE_FAILED = 13,
  FT4222_EEPROM_NOT_PRESENT = 14,
  FT4222_EEPROM_NOT_PROGRAMMED = 15,
  FT4222_INVALID_ARGS = 16,
  FT4222_NOT_SUPPORTED = 17,
  FT4222_OTHER_ERROR = 18,
  FT4222_DEVICE_LIST_NOT_READY = 19,
  // From 1000 on the codes have no FT_ counterpart, so they need handling of their own when both
  // kinds of status share a path.
  FT4222_DEVICE_NOT_SUPPORTED = 1000,
  FT4222_CLK_NOT_SUPPORTED = 1001,
  FT4222_VENDER_CMD_NOT_SUPPORTED = 1002,
  FT4222_IS_NOT_SPI_MODE = 1003,
  FT4222_IS_NOT_I2C_MODE = 1004,
  FT4222_IS_NOT_SPI_SINGLE_MODE = 1005,
  FT4222_IS_NOT_SPI_MULTI_MODE = 1006,
  FT4222_WRONG_I2C_ADDR = 1007,
  FT4222_INVAILD_FUNCTION = 1008,
  FT4222_INVALID_POINTER = 1009,
  FT4222_EXCEEDED_MAX_TRANSFER_SIZE = 1010,
  FT4222_FAILED_TO_READ_DEVICE = 1011,
  FT4222_I2C_NOT_SUPPORTED_IN_THIS_MODE = 1012,
  FT4222_GPIO_NOT_SUPPORTED_IN_THIS_MODE = 1013,
  FT4222_GPIO_EXCEEDED_MAX_PORTNUM = 1014,
  FT4222_GPIO_WRITE_NOT_SUPPORTED = 1015,
  FT4222_GPIO_PULLUP_INVALID_IN_INPUTMODE = 1016,
  FT4222_GPIO_PULLDOWN_INVALID_IN_INPUTMODE = 1017,
  FT4222_GPIO_OPENDRAIN_INVALID_IN_OUTPUTMODE = 1018,
  FT4222_INTERRUPT_NOT_SUPPORTED = 1019,
  FT4222_GPIO_INPUT_NOT_SUPPORTED = 1020,
  FT4222_EVENT_NOT_SUPPORTED = 1021,
  FT4222_FUN_NOT_SUPPORT = 1022,
} FT4222_STATUS;

// System clock of the bridge.
typedef enum { SYS_CLK_60 = 0, SYS_CLK_24 = 1, SYS_CLK_48 = 2, SYS_CLK_80 = 3 } FT4222_ClockRate;

// SPI clock divisor of the system clock.
typedef enum {
  // Each value is the power of two to divide by: CLK_DIV_8 is 3 and 1 << 3 is 8, so a 60 MHz
  // system clock gives 7.5 MHz. Zero leaves the clock undivided.
  CLK_NONE = 0,
  CLK_DIV_2 = 1,
  CLK_DIV_4 = 2,
  CLK_DIV_8 = 3,
  CLK_DIV_16 = 4,
  CLK_DIV_32 = 5,
  CLK_DIV_64 = 6,
  CLK_DIV_128 = 7,
  CLK_DIV_256 = 8,
  CLK_DIV_512 = 9,
} FT4222_SPIClock;

// SPI data lines.
typedef enum { SPI_IO_NONE = 0, SPI_IO_SINGLE = 1, SPI_IO_DUAL = 2, SPI_IO_QUAD = 4 } FT4222_SPIMode;

// Polarity and phase together give the usual SPI mode number as 2 * cpol + cpha: idle high with
// the trailing edge is mode 3.
typedef enum { CLK_IDLE_LOW = 0, CLK_IDLE_HIGH = 1 } FT4222_SPICPOL;
typedef enum { CLK_LEADING = 0, CLK_TRAILING = 1 } FT4222_SPICPHA;
// The code is an index, not a current: milliamps are 4 * (code + 1), so 2 stands for 12 mA.
typedef enum { DS_4MA = 0, DS_8MA = 1, DS_12MA = 2, DS_16MA = 3 } SPI_DrivingStrength;

typedef enum { GPIO_PORT0 = 0, GPIO_PORT1 = 1, GPIO_PORT2 = 2, GPIO_PORT3 = 3 } GPIO_Port;
typedef enum { GPIO_OUTPUT = 0, GPIO_INPUT = 1 } GPIO_Dir;
typedef enum {
  GPIO_TRIGGER_RISING = 0x01,
  GPIO_TRIGGER_FALLING = 0x02,
  GPIO_TRIGGER_LEVEL_HIGH = 0x04,
  GPIO_TRIGGER_LEVEL_LOW = 0x08,
} GPIO_Trigger;

// Bits of the I2C controller status byte.
#define I2CM_CONTROLLER_BUSY 0x01
// The status bits are separate masks and can be set together, so test with & rather than ==: 0x06
// is an error with an unacknowledged address.
#define I2CM_ERROR 0x02
#define I2CM_ADDRESS_NACK 0x04
#define I2CM_DATA_NACK 0x08
#define I2CM_ARB_LOST 0x10
#define I2CM_IDLE 0x20
#define I2CM_BUS_BUSY 0x40

// Belongs before FT_Close, while the handle is still valid; it does not replace closing.
FT4222_STATUS FT4222_UnInitialize(FT_HANDLE ftHandle);
FT4222_STATUS FT4222_SetClock(FT_HANDLE ftHandle, FT4222_ClockRate clk);
FT4222_STATUS FT4222_SetWakeUpInterrupt(FT_HANDLE ftHandle, BOOL enable);
FT4222_STATUS FT4222_SetInterruptTrigger(FT_HANDLE ftHandle, GPIO_Trigger trigger);
// The suspend output shares its pin with GPIO port 2, so it has to be off before that port can
// serve as ordinary GPIO.
FT4222_STATUS FT4222_SetSuspendOut(FT_HANDLE ftHandle, BOOL enable);

FT4222_STATUS FT4222_SPIMaster_Init(FT_HANDLE ftHandle, FT4222_SPIMode ioLine, FT4222_SPIClock clock,
                                    FT4222_SPICPOL cpol, FT4222_SPICPHA cpha, uint8 ssoMap);
FT4222_STATUS FT4222_SPIMaster_SetLines(FT_HANDLE ftHandle, FT4222_SPIMode spiMode);
// A zero isEndTransaction keeps slave select asserted, so a command and its data can go out in
// separate calls as one transaction. The 16-bit size caps a call at 65535 bytes.
FT4222_STATUS FT4222_SPIMaster_SingleWrite(FT_HANDLE ftHandle, uint8* buffer, uint16 bufferSize,
                                           uint16* sizeTransferred, BOOL isEndTransaction);
// Full duplex: one byte is read for each byte written, so both buffers must hold bufferSize bytes.
FT4222_STATUS FT4222_SPIMaster_SingleReadWrite(FT_HANDLE ftHandle, uint8* readBuffer, uint8* writeBuffer,
                                               uint16 bufferSize, uint16* sizeTransferred,
                                               BOOL isEndTransaction);
// The count here is 32 bits wide, unlike the uint16 counts of the single-line calls, so the same
// variable cannot serve both.
FT4222_STATUS FT4222_SPIMaster_MultiReadWrite(FT_HANDLE ftHandle, uint8* readBuffer, uint8* writeBuffer,
                                              uint8 singleWriteBytes, uint16 multiWriteBytes,
                                              uint16 multiReadBytes, uint32* sizeOfRead);
FT4222_STATUS FT4222_SPI_SetDrivingStrength(FT_HANDLE ftHandle, SPI_DrivingStrength clkStrength,
                                            SPI_DrivingStrength ioStrength, SPI_DrivingStrength ssoStrength);

FT4222_STATUS FT4222_I2CMaster_Init(FT_HANDLE ftHandle, uint32 kbps);
FT4222_STATUS FT4222_I2CMaster_Read(FT_HANDLE ftHandle, uint16 deviceAddress, uint8* buffer, uint16 bufferSize,
                                    uint16* sizeTransferred);
FT4222_STATUS FT4222_I2CMaster_Write(FT_HANDLE ftHandle, uint16 deviceAddress, uint8* buffer,
                                     uint16 bufferSize, uint16* sizeTransferred);
FT4222_STATUS FT4222_I2CMaster_GetStatus(FT_HANDLE ftHandle, uint8* controllerStatus);

// The array parameter is really a pointer, so the compiler does not enforce the four entries, one
// per port; a shorter array would be read past its end.
FT4222_STATUS FT4222_GPIO_Init(FT_HANDLE ftHandle, GPIO_Dir gpioDir[4]);
FT4222_STATUS FT4222_GPIO_Read(FT_HANDLE ftHandle, GPIO_Port portNum, BOOL* value);
FT4222_STATUS FT4222_GPIO_Write(FT_HANDLE ftHandle, GPIO_Port portNum, BOOL bValue);

#ifdef __cplusplus
}
#endif
