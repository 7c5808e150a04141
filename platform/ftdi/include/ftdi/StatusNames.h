#pragma once
// Names of the D2XX status codes as the D2XX header spells its enumerators.
// The table is ours and header-only, so it serves whichever D2XX library is
// linked, the simulated bridge or the vendor's.
#include <iterator>

namespace Halvex::Ftdi {

// "FT_OK" for 0 to "FT_DEVICE_LIST_NOT_READY" for 19; null for any other code.
inline const char* D2xxStatusName(unsigned long status) {
  static constexpr const char* kNames[] = {
      "FT_OK",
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
  return status < std::size(kNames) ? kNames[status] : nullptr;
}

}  // namespace Halvex::Ftdi
