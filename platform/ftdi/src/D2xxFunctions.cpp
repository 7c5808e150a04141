// D2XX functions of the simulated bridge.
#include <cstring>

#include "BridgeImpl.h"
#include "WantedDeviceWords.h"

using Halvex::FtdiSim::Bridge;

namespace {

// The first D2XX call of the process may create the bridge here and configure it from the
// environment.
Bridge::Impl& Sim() { return Bridge::Get().impl(); }

// Cuts long text to fit: capacity 16 keeps 15 characters and the terminator. Capacity must be at
// least 1, and a null destination means the text is not wanted.
void CopyText(void* destination, const std::string& text, size_t capacity) {
  if (!destination) return;
  const size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(destination, text.data(), length);
  static_cast<char*>(destination)[length] = '\0';
}

}  // namespace

extern "C" {

FT_STATUS FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs) {
  auto& sim = Sim();
  return sim.Run("FT_CreateDeviceInfoList", [&]() -> uint32_t {
    if (!lpdwNumDevs) return FT_INVALID_PARAMETER;
    *lpdwNumDevs = static_cast<DWORD>(sim.devices.size());
    // An empty list that was configured on purpose stays silent, because a later Configure clears
    // `environmentUnset`.
    if (sim.devices.empty() && sim.environmentUnset) {
      const auto words = Halvex::FtdiSim::WordsForWantedDevice();
      Halvex::FtdiSim::ReportConfigurationProblem(
          "CORVANE_DEVICE is not set: the simulated FTDI bridge has no device behind it" +
          (words ? " (e.g. CORVANE_DEVICE=\"" + *words + "\")" : std::string()));
    }
    return FT_OK;
  });
}

FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* pDest, LPDWORD lpdwNumDevs) {
  auto& sim = Sim();
  return sim.Run("FT_GetDeviceInfoList", [&]() -> uint32_t {
    // A null array is accepted when there is nothing to list. Otherwise it must have room for
    // every device, since the count is written here but not read as a limit.
    if (!lpdwNumDevs || (!pDest && !sim.devices.empty())) return FT_INVALID_PARAMETER;
    for (size_t i = 0; i < sim.devices.size(); ++i) {
      const auto& entry = sim.devices[i];
      auto& node = pDest[i];
      node.Flags = FT_FLAGS_HISPEED | (entry.handle ? FT_FLAGS_OPENED : 0);
      node.Type = entry.type;
      node.ID = 0x0403601C;
      node.LocId = entry.locId;
      CopyText(node.SerialNumber, entry.serial, sizeof node.SerialNumber);
      CopyText(node.Description, entry.description, sizeof node.Description);
      node.ftHandle = entry.handle;
    }
    *lpdwNumDevs = static_cast<DWORD>(sim.devices.size());
    return FT_OK;
  });
}

// Callers pass null for what they do not need. The two text buffers, when given, must hold 16 and
// 64 bytes.
FT_STATUS FT_GetDeviceInfoDetail(DWORD dwIndex, LPDWORD lpdwFlags, LPDWORD lpdwType, LPDWORD lpdwID,
                                 LPDWORD lpdwLocId, LPVOID lpSerialNumber, LPVOID lpDescription,
                                 FT_HANDLE* pftHandle) {
  auto& sim = Sim();
  return sim.Run("FT_GetDeviceInfoDetail", [&]() -> uint32_t {
    if (dwIndex >= sim.devices.size()) return FT_DEVICE_NOT_FOUND;
    const auto& entry = sim.devices[dwIndex];
    if (lpdwFlags) *lpdwFlags = FT_FLAGS_HISPEED | (entry.handle ? FT_FLAGS_OPENED : 0);
    if (lpdwType) *lpdwType = entry.type;
    if (lpdwID) *lpdwID = 0x0403601C;
    if (lpdwLocId) *lpdwLocId = entry.locId;
    CopyText(lpSerialNumber, entry.serial, 16);
    CopyText(lpDescription, entry.description, 64);
    if (pftHandle) *pftHandle = entry.handle;
    return FT_OK;
  });
}

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* pHandle) {
  auto& sim = Sim();
  return sim.Run("FT_Open", [&]() -> uint32_t {
    if (!pHandle) return FT_INVALID_PARAMETER;
    if (deviceNumber < 0 || static_cast<size_t>(deviceNumber) >= sim.devices.size()) return FT_DEVICE_NOT_FOUND;
    auto& entry = sim.devices[deviceNumber];
    if (entry.handle) return FT_DEVICE_NOT_OPENED;  // ports open exclusively
    // Handles are numbers from a growing counter, the first being 0x1010. Configure does not
    // restart it, so a handle from before a close or a new layout matches no entry in EntryOf.
    sim.nextHandle += 0x10;
    entry.handle = reinterpret_cast<FT_HANDLE>(sim.nextHandle);
    *pHandle = entry.handle;
    return FT_OK;
  });
}

FT_STATUS FT_Close(FT_HANDLE ftHandle) {
  auto& sim = Sim();
  bool dropEvent = false;
  // An injected failure skips this body, so the port then stays open and its event stays armed.
  const auto status = sim.Run("FT_Close", [&]() -> uint32_t {
    auto* entry = sim.EntryOf(ftHandle);
    if (!entry) return FT_INVALID_HANDLE;
    entry->handle = nullptr;
    // Foreign devices have port -1 and no bus state to reset.
    if (entry->port >= 0) sim.bus[entry->port] = {};
    // Closing another port leaves the notification alone; it belongs to the handle that armed it.
    if (sim.notifiedHandle == ftHandle) {
      sim.notifiedHandle = nullptr;
      sim.gpio.notificationArmed = false;
      dropEvent = true;
    }
    return FT_OK;
  });
  // Done after Run has released `mutex`. It also waits for a signal in progress, so the host may
  // free its event once this function returns.
  if (dropEvent) sim.SetEventHandle(nullptr);
  return status;
}

FT_STATUS FT_SetEventNotification(FT_HANDLE ftHandle, DWORD Mask, PVOID Param) {
  auto& sim = Sim();
  EVENT_HANDLE* handle = nullptr;
  const auto status = sim.Run("FT_SetEventNotification", [&]() -> uint32_t {
    auto* entry = sim.EntryOf(ftHandle);
    if (!entry) return FT_INVALID_HANDLE;
    // Notifications without the receive flag in the mask are refused.
    if (!Param || !(Mask & FT_EVENT_RXCHAR)) return FT_INVALID_PARAMETER;
    handle = static_cast<EVENT_HANDLE*>(Param);
    // There is one notification for the whole bridge: a later call, even on another port, takes it
    // over from the earlier one.
    sim.notifiedHandle = ftHandle;
    sim.gpio.notificationArmed = true;
    return FT_OK;
  });
  // Still null when the call was refused or given an injected failure, so the event registered
  // before stays in use.
  if (handle) sim.SetEventHandle(handle);
  return status;
}

FT_STATUS FT_VendorCmdSet(FT_HANDLE ftHandle, UCHAR Request, UCHAR* Buf, USHORT Len) {
  auto& sim = Sim();
  return sim.Run("FT_VendorCmdSet", [&]() -> uint32_t {
    if (!sim.EntryOf(ftHandle)) return FT_INVALID_HANDLE;
    if (!Buf && Len) return FT_INVALID_PARAMETER;
    // The request is recorded with a copy of its bytes for Bridge::VendorCommands and has no other
    // effect here. A null buffer with length 0 records an empty command.
    sim.vendorCommands.push_back({Request, std::vector<uint8_t>(Buf, Buf + Len)});
    return FT_OK;
  });
}

}  // extern "C"
