/*
 * Lists the connected FTDI devices through D2XX and searches their descriptions for the two
 * interface names. The list has to be created before details can be asked for by index. Any failed
 * call ends the check with false.
 */
#include "FtdiCheck.h"

#include <array>
#include <cstdio>
#include <cstring>

#include <ftdi/D2xx.h>
#include <ftdi/StatusNames.h>
#include <ftdi/WantedDevice.h>

namespace Halvex {

namespace {

// Size of the fixed device array; 10 devices are still examined, 11 are refused.
constexpr DWORD kMostDevices = 10;

const char* statusName(FT_STATUS status) {
  const char* name = Ftdi::D2xxStatusName(status);
  return name ? name : "unknown";
}

void reportFailure(const char* call, FT_STATUS status) {
  std::fprintf(stderr, "Failure: \"%s\" = %s(%d)\n", call, statusName(status), static_cast<int>(status));
  std::fputs("List ft usb dev failed\n", stderr);
}

bool describes(const FT_DEVICE_LIST_INFO_NODE& device, const char* text) {
  // The description need not be terminated within its 64 characters.
  char description[sizeof device.Description + 1] = {};
  // The buffer is one byte longer than the field and zeroed, so strstr finds a terminator even
  // when all 64 characters are used.
  std::memcpy(description, device.Description, sizeof device.Description);
  return std::strstr(description, text) != nullptr;
}

}  // namespace

bool checkFtdi() {
  // The check looks for the bridge of a sensor module.
  Ftdi::AnnounceWantedDevice(Ftdi::WantedDevice::J5ModuleOverI2c);
  DWORD count = 0;
  const FT_STATUS listed = FT_CreateDeviceInfoList(&count);
  if (listed != FT_OK) {
    reportFailure("FT_CreateDeviceInfoList(&len_u32)", listed);
    return false;
  }
  // Tested before the loop because the loop indexes the array up to count.
  if (count > kMostDevices) {
    std::fputs("List ft usb dev failed\n", stderr);
    return false;
  }
  std::array<FT_DEVICE_LIST_INFO_NODE, kMostDevices> devices{};
  bool portA = false;
  bool portB = false;
  for (DWORD i = 0; i < count; ++i) {
    FT_DEVICE_LIST_INFO_NODE* info = &devices[i];
    *info = FT_DEVICE_LIST_INFO_NODE{};
    const FT_STATUS detail = FT_GetDeviceInfoDetail(i, &info->Flags, &info->Type, &info->ID, &info->LocId,
                                                    &info->SerialNumber, &info->Description, &info->ftHandle);
    if (detail != FT_OK) {
      reportFailure(
          "FT_GetDeviceInfoDetail((DWORD)i, &info->Flags, &info->Type, &info->ID, &info->LocId, "
          "&info->SerialNumber, &info->Description, &info->ftHandle)",
          detail);
      // One unreadable device fails the whole check, even if both interfaces were already seen.
      return false;
    }
    // The flags accumulate over the loop, so the two interfaces may appear in any order and among
    // other devices.
    portA = portA || describes(*info, "FT4222 A");
    portB = portB || describes(*info, "FT4222 B");
  }
  return portA && portB;
}

}  // namespace Halvex
