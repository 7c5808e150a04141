#include "ChipInterface/FT4222/Ft4222GpioDriver.h"

#include <boost/throw_exception.hpp>
#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ChipInterface/FT4222/Ft4222Status.h"
#include "Core/Log.h"

namespace Halvex {

using Corvane::LogLevel;

namespace {
constexpr size_t kMaxListedDevices = 10;
constexpr const char* kPortNames[4] = {"FT4222 A", "FT4222 B", "FT4222 C", "FT4222 D"};
enum Port { A, B, C, D };

// Two handles may open and close interfaces on two threads at once: one lock
// guards the shared driver and its interrupt thread's start and stop.
struct SharedDriver {
  std::mutex mutex;
  std::condition_variable gone;
  std::weak_ptr<Ft4222GpioDriver> living;
  size_t undestroyed = 0;  // made and not yet destroyed: at most one holds the ports
};

SharedDriver& Shared() {
  static SharedDriver shared;
  return shared;
}
}  // namespace

std::shared_ptr<Ft4222GpioDriver> Ft4222GpioDriver::GetInstance() {
  auto& shared = Shared();
  std::unique_lock<std::mutex> lock(shared.mutex);
  if (auto driver = shared.living.lock()) return driver;
  // The last driver may still be closing the bridge's ports.
  shared.gone.wait(lock, [&shared] { return shared.undestroyed == 0; });
  std::shared_ptr<Ft4222GpioDriver> driver(new Ft4222GpioDriver, [](Ft4222GpioDriver* gone) {
    delete gone;
    auto& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    --shared.undestroyed;
    shared.gone.notify_all();
  });
  ++shared.undestroyed;
  shared.living = driver;
  return driver;
}

Ft4222GpioDriver::Ft4222GpioDriver() {
  ListDevices();
  const uint32_t gpioPort = portIndex[D] ? *portIndex[D] : *portIndex[B];
  CheckFtStatus(FT_Open(static_cast<int>(gpioPort), &gpio_handle), "FT_Open(gpio_loc, &gpio_handle)");
  pthread_mutex_init(&eh.eMutex, nullptr);
  pthread_cond_init(&eh.eCondVar, nullptr);
  eh.iVar = 0;
}

void Ft4222GpioDriver::ListDevices() {
  DWORD len_u32 = 0;
  CheckFtStatus(FT_CreateDeviceInfoList(&len_u32), "FT_CreateDeviceInfoList(&len_u32)");
  if (len_u32 > kMaxListedDevices) BOOST_THROW_EXCEPTION(std::runtime_error("Listing FTDI USB failed."));

  for (DWORD i = 0; i < len_u32; ++i) {
    FT_DEVICE_LIST_INFO_NODE node{};
    auto* info = &node;
    CheckFtStatus(FT_GetDeviceInfoDetail((DWORD)i, &info->Flags, &info->Type, &info->ID, &info->LocId,
                                         info->SerialNumber, info->Description, &info->ftHandle),
                  "FT_GetDeviceInfoDetail((DWORD)i, &info->Flags, &info->Type, &info->ID, &info->LocId, "
                  "&info->SerialNumber, &info->Description, &info->ftHandle)");
    CORVANE_LOG(LogLevel::Debug) << "Dev " << i;
    CORVANE_LOG(LogLevel::Debug) << "  Flags:  " << std::hex << info->Flags;
    CORVANE_LOG(LogLevel::Debug) << "  ID:     " << std::hex << info->ID;
    CORVANE_LOG(LogLevel::Debug) << "  LocId:  " << std::hex << info->LocId;
    CORVANE_LOG(LogLevel::Debug) << "  SN:     " << info->SerialNumber;
    CORVANE_LOG(LogLevel::Debug) << "  Desc:   " << info->Description;
    CORVANE_LOG(LogLevel::Debug) << "  Handle: " << info->ftHandle;
    for (int port = A; port <= D; ++port)
      if (std::strstr(info->Description, kPortNames[port])) portIndex[port] = i;
  }
  if (!portIndex[A] || !portIndex[B])
    BOOST_THROW_EXCEPTION(std::runtime_error("Could not find FT4222 in mode 0 or 1."));
}

Ft4222GpioDriver::~Ft4222GpioDriver() {
  EnableInterruptThread(false);
  FT4222_GPIO_Write(gpio_handle, GPIO_PORT2, 0);
  FT4222_UnInitialize(gpio_handle);
  FT_Close(gpio_handle);
  pthread_cond_destroy(&eh.eCondVar);
  pthread_mutex_destroy(&eh.eMutex);
}

int Ft4222GpioDriver::GetDataPortForInstance(size_t instance) const {
  if (instance > 2) BOOST_THROW_EXCEPTION(std::runtime_error("Only up to 3 chip interface instances are allowed."));
  if (instance == 0) return static_cast<int>(*portIndex[A]);
  if (!portIndex[C] || !portIndex[D])
    BOOST_THROW_EXCEPTION(
        std::runtime_error("The FTDI needs to be in mode 1 in order to support multiple SPI peripherals."));
  return static_cast<int>(instance == 1 ? *portIndex[B] : *portIndex[C]);
}

void Ft4222GpioDriver::AddListener(ChipInterface* listener) {
  std::lock_guard<std::mutex> lock(ioMutex);
  listeners.insert(listener);
}

void Ft4222GpioDriver::RemoveListener(ChipInterface* listener) {
  // Under the shared lock, so no interface opened meanwhile loses the thread.
  std::lock_guard<std::mutex> lifecycle(Shared().mutex);
  bool othersRemain;
  {
    std::lock_guard<std::mutex> lock(ioMutex);
    listeners.erase(listener);
    othersRemain = !listeners.empty();
  }
  if (!othersRemain) StopInterruptThread();
}

void Ft4222GpioDriver::EnableInterruptThread(bool enable) {
  std::lock_guard<std::mutex> lifecycle(Shared().mutex);
  if (!enable) {
    StopInterruptThread();
    return;
  }
  if (interruptThread.joinable()) {
    if (!serviceEnded) return;
    interruptThread.join();  // it ended after a failed read: serve again
  }
  stopThread = false;
  threadListening = false;
  serviceEnded = false;
  CheckFtStatus(FT_SetEventNotification(gpio_handle, FT_EVENT_RXCHAR, (void*)&eh),
                "FT_SetEventNotification(gpio_handle, FT_EVENT_RXCHAR, (void*)&eh)");
  interruptThread = std::thread([this] { RunInterruptThread(); });
  // An event signalled before the new thread first waits would wake no one
  // and the interrupt would be lost: return only once it listens. The
  // thread holds the mutex from setting the flag until its wait releases it.
  pthread_mutex_lock(&eh.eMutex);
  while (!threadListening) pthread_cond_wait(&eh.eCondVar, &eh.eMutex);
  pthread_mutex_unlock(&eh.eMutex);
}

void Ft4222GpioDriver::StopInterruptThread() {
  if (!interruptThread.joinable()) return;
  pthread_mutex_lock(&eh.eMutex);
  stopThread = true;
  pthread_cond_broadcast(&eh.eCondVar);
  pthread_mutex_unlock(&eh.eMutex);
  interruptThread.join();
}

void Ft4222GpioDriver::RunInterruptThread() {
  pthread_mutex_lock(&eh.eMutex);
  threadListening = true;
  pthread_cond_broadcast(&eh.eCondVar);  // wakes the thread that started this one
  // A stop asked before this thread first took the mutex must not be missed,
  // so the flag is checked before every wait as well as after it.
  while (!stopThread) {
    pthread_cond_wait(&eh.eCondVar, &eh.eMutex);
    if (stopThread) break;
    BOOL high = 0;
    FT4222_STATUS status;
    {
      std::lock_guard<std::mutex> lock(ioMutex);
      status = FT4222_GPIO_Read(gpio_handle, GPIO_PORT3, &high);
    }
    if (status != FT4222_OK) {
      serviceEnded = true;
      pthread_mutex_unlock(&eh.eMutex);
      std::string text = ReadInterruptFailureText(status);
      text.pop_back();  // the log adds its own line feed
      CORVANE_LOG(LogLevel::Error) << text;
      return;
    }
    if ((high != 0) == activeHigh) {
      std::lock_guard<std::mutex> lock(ioMutex);
      for (ChipInterface* listener : listeners)
        if (listener->interruptCallback) listener->interruptCallback();
    }
    if (triggerMode == ChipInterface::TriggerMode::Level) {
      std::lock_guard<std::mutex> lock(ioMutex);
      BOOL ignored = 0;
      FT4222_GPIO_Read(gpio_handle, GPIO_PORT3, &ignored);
    }
  }
  pthread_mutex_unlock(&eh.eMutex);
}

void Ft4222GpioDriver::SetActiveLevel(GPIO_Trigger trigger) {
  activeHigh = trigger == GPIO_TRIGGER_RISING || trigger == GPIO_TRIGGER_LEVEL_HIGH;
}

void Ft4222GpioDriver::SetChipEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(ioMutex);
  CheckFt4222Status(FT4222_GPIO_Write(gpio_handle, GPIO_PORT2, enabled),
                    "FT4222_GPIO_Write(gpio_handle, GPIO_J5_J9_ENABLE, enabled)");
}

bool Ft4222GpioDriver::ReadInterruptPin() {
  BOOL high = 0;
  FT4222_STATUS status;
  {
    std::lock_guard<std::mutex> lock(ioMutex);
    CheckFt4222Status(FT4222_SetWakeUpInterrupt(gpio_handle, false), "FT4222_SetWakeUpInterrupt(gpio_handle, false)");
    status = FT4222_GPIO_Read(gpio_handle, GPIO_PORT3, &high);
    CheckFt4222Status(FT4222_SetWakeUpInterrupt(gpio_handle, true), "FT4222_SetWakeUpInterrupt(gpio_handle, true)");
  }
  if (status != FT4222_OK) throw std::runtime_error(ReadInterruptFailureText(status));
  return !high;
}

}  // namespace Halvex
