#include "ChipInterface/FT4222/Ft4222Status.h"

#include <iterator>
#include <stdexcept>

namespace Halvex {
namespace {

constexpr const char* kFtNames[] = {
    nullptr,
    "FT_INVALID_HANDLE",
    "FT_DEVICE_NOT_FOUND",
    "FT_DEVICE_NOT_OPENED",
    "FT_IO_ERROR",
    "FT_INSUFFICIENT_RESOURCES",
    "FT_INVALID_PARAMETER",
    "FT_INVALID_BAUD_RATE",
    "FT_DEVICE_NOT_OPENED_FOR_ERASE",
    "FT_DEVICE_NOT_OPENED_FOR_WRITE",
    "FT_FAILED_TO_WRITE_DEVICE",
    "FT_EEPROM_READ_FAILED",
    "FT_EEPROM_WRITE_FAILED",
    "FT_EEPROM_ERASE_FAILED",
    "FT_EEPROM_NOT_PRESENT",
    "FT_EEPROM_NOT_PROGRAMMED",
    "FT_INVALID_ARGS",
    "FT_NOT_SUPPORTED",
    "FT_OTHER_ERROR",
    "FT_DEVICE_LIST_NOT_READY",
};

constexpr const char* kFt4222Names[] = {
    "FT4222_OK",
    "FT4222_INVALID_HANDLE",
    "FT4222_DEVICE_NOT_FOUND",
    "FT4222_DEVICE_NOT_OPENED",
    "FT4222_IO_ERROR",
    "FT4222_INSUFFICIENT_RESOURCES",
    "FT4222_INVALID_PARAMETER",
    "FT4222_INVALID_BAUD_RATE",
    "FT4222_DEVICE_NOT_OPENED_FOR_ERASE",
    "FT4222_DEVICE_NOT_OPENED_FOR_WRITE",
    "FT4222_FAILED_TO_WRITE_DEVICE",
    "FT4222_EEPROM_READ_FAILED",
    "FT4222_EEPROM_WRITE_FAILED",
    "FT4222_EEPROM_ERASE_FAILED",
    "FT4222_EEPROM_NOT_PRESENT",
    "FT4222_EEPROM_NOT_PROGRAMMED",
    "FT4222_INVALID_ARGS",
    "FT4222_NOT_SUPPORTED",
    "FT4222_OTHER_ERROR",
    "FT4222_DEVICE_LIST_NOT_READY",
};

constexpr const char* kFt4222LibraryNames[] = {
    "FT4222_DEVICE_NOT_SUPPORTED",
    "FT4222_CLK_NOT_SUPPORTED",
    "FT4222_VENDER_CMD_NOT_SUPPORTED",
    "FT4222_IS_NOT_SPI_MODE",
    "FT4222_IS_NOT_I2C_MODE",
    "FT4222_IS_NOT_SPI_SINGLE_MODE",
    "FT4222_IS_NOT_SPI_MULTI_MODE",
    "FT4222_WRONG_I2C_ADDR",
    "FT4222_INVAILD_FUNCTION",
    "FT4222_INVALID_POINTER",
    "FT4222_EXCEEDED_MAX_TRANSFER_SIZE",
    "FT4222_FAILED_TO_READ_DEVICE",
    "FT4222_I2C_NOT_SUPPORTED_IN_THIS_MODE",
    "FT4222_GPIO_NOT_SUPPORTED_IN_THIS_MODE",
    "FT4222_GPIO_EXCEEDED_MAX_PORTNUM",
    "FT4222_GPIO_WRITE_NOT_SUPPORTED",
    "FT4222_GPIO_PULLUP_INVALID_IN_INPUTMODE",
    "FT4222_GPIO_PULLDOWN_INVALID_IN_INPUTMODE",
    "FT4222_GPIO_OPENDRAIN_INVALID_IN_OUTPUTMODE",
    "FT4222_INTERRUPT_NOT_SUPPORTED",
    "FT4222_GPIO_INPUT_NOT_SUPPORTED",
    "FT4222_EVENT_NOT_SUPPORTED",
    "FT4222_FUN_NOT_SUPPORT",
};

constexpr unsigned long kCount(const char* const* begin, const char* const* end) { return end - begin; }

[[noreturn]] void ThrowFailure(const char* callText, const char* name, unsigned long status) {
  throw std::runtime_error(std::string("Failure: \"") + callText + "\" = " + name + "(" + std::to_string(status) +
                           ")");
}

}  // namespace

const char* FtStatusToString(unsigned long status) {
  if (status >= 1 && status < kCount(std::begin(kFtNames), std::end(kFtNames))) return kFtNames[status];
  return "unknown";
}

const char* Ft4222StatusToString(unsigned long status) {
  if (status < kCount(std::begin(kFt4222Names), std::end(kFt4222Names))) return kFt4222Names[status];
  if (status >= 1000 && status - 1000 < kCount(std::begin(kFt4222LibraryNames), std::end(kFt4222LibraryNames)))
    return kFt4222LibraryNames[status - 1000];
  return "unknown";
}

void CheckFtStatus(FT_STATUS status, const char* callText) {
  if (status != FT_OK) ThrowFailure(callText, FtStatusToString(status), status);
}

void CheckFt4222Status(FT4222_STATUS status, const char* callText) {
  if (status != FT4222_OK) ThrowFailure(callText, Ft4222StatusToString(status), status);
}

std::string ReadInterruptFailureText(FT4222_STATUS status) {
  return std::string("Read interrupt event failure: ") + Ft4222StatusToString(status) + " (" +
         std::to_string(static_cast<unsigned long>(status)) + ")\n";
}

}  // namespace Halvex
