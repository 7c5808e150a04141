// Control interface of the simulated bridge.
#include <cstdlib>

#include "BridgeImpl.h"

namespace Halvex::FtdiSim {

uint32_t SpiState::BusClockHz() const {
  static constexpr uint32_t kSystemClockHz[4] = {60000000, 24000000, 48000000, 80000000};
  // The divisor serves as a shift count, so 80 MHz with divisor 3 gives 10 MHz. A value outside
  // the range yields 0 and is not used as a shift.
  if (divisor < CLK_DIV_2 || divisor > CLK_DIV_512) return 0;
  return kSystemClockHz[systemClock] >> divisor;
}

Bridge& Bridge::Get() {
  // Never destroyed: the bridge outlives every static object that may still
  // close a port while the process ends.
  static Bridge* const bridge = [] {
    auto* created = new Bridge;
    const char* words = std::getenv("CORVANE_DEVICE");
    created->Configure(std::string(words ? words : ""));
    if (!words) {
      std::lock_guard<std::mutex> lock(created->impl_->mutex);
      // Set after Configure, because ConfigureLocked clears this flag. FT_CreateDeviceInfoList
      // reads it to decide whether to print its hint.
      created->impl_->environmentUnset = true;
    }
    return created;
  }();
  return *bridge;
}

Bridge::Bridge() : impl_(std::make_unique<Impl>()) {}
Bridge::~Bridge() = default;

// Sets up ports from a layout alone: no words are parsed, and whatever was attached before is
// detached without a successor.
void Bridge::Configure(const BridgeLayout& layout) {
  DeviceConfig config;
  config.speed = layout.speed;
  config.foreignDevices = layout.foreignDevices;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->ConfigureLocked(layout, config);
  }
  impl_->SetEventHandle(nullptr);
}

void Bridge::Configure(const std::string& corvaneDeviceWords) {
  // Counted before parsing and compared after the peripheral is created, so a problem found in
  // either step leaves the bridge without a device.
  const unsigned problemsBefore = ConfigurationProblemsReported();
  const DeviceConfig config = DeviceConfig::Parse(corvaneDeviceWords);
  const PeripheralKind* kind = config.device == "none" ? nullptr : FindPeripheralKind(config.device);
  // A misspelt word would otherwise run a scene or a fault nobody asked for.
  std::shared_ptr<Peripheral> peripheral = kind ? kind->create(config) : nullptr;
  if (ConfigurationProblemsReported() != problemsBefore) {
    ReportConfigurationProblem("CORVANE_DEVICE: no device attached until every word is known and valid");
    kind = nullptr;
    peripheral.reset();
  }
  BridgeLayout layout;
  // Mode -1 makes ConfigureLocked list no bridge ports, so without a device just the foreign ones
  // can be found.
  layout.mode = kind ? config.mode : -1;
  layout.foreignDevices = config.foreignDevices;
  layout.speed = config.speed;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->ConfigureLocked(layout, config);
  }
  impl_->SetEventHandle(nullptr);
  // Attaching comes last because ConfigureLocked drops whatever is attached.
  if (peripheral) Attach(Port::A, std::move(peripheral));
}

void Bridge::Reset() { Configure(BridgeLayout{}); }

// The old peripheral goes first, so passing null simply empties the port.
void Bridge::Attach(Port port, std::shared_ptr<Peripheral> peripheral) {
  Detach(port);
  if (!peripheral) return;
  auto attachment = std::make_shared<Impl::Attachment>();
  attachment->bridge = impl_.get();
  attachment->peripheral = std::move(peripheral);
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->attachments[static_cast<unsigned>(port)] = attachment;
    Impl::CallPeripheral(*attachment, [&](Peripheral& p) { p.Attached(*attachment); });
  }
  // Attached() may move the interrupt line while `mutex` is held. The event it raises stays
  // pending until this call, after the lock is released.
  impl_->FlushEvent();
}

void Bridge::Detach(Port port) {
  std::shared_ptr<Impl::Attachment> attachment;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    attachment = std::move(impl_->attachments[static_cast<unsigned>(port)]);
    if (!attachment) return;
    // Waits for a peripheral call in progress to end. A timer task that already holds the
    // attachment then finds `attached` false in CallPeripheral and is not run.
    std::lock_guard<std::mutex> callLock(attachment->callMutex);
    attachment->attached = false;
    attachment->peripheral->Detached();
  }
  // Follows Detached(), so tasks scheduled during that call are dropped as well.
  attachment->CancelTasks();
  impl_->FlushEvent();
}

// Adds to the function's queue, one entry per coming call: `after` 2 and `times` 1 let two calls
// through and fail the third. A second FailNext takes effect behind the entries still waiting.
void Bridge::FailNext(const std::string& function, uint32_t status, unsigned times, unsigned after) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto& queue = impl_->faults[function];
  queue.insert(queue.end(), after, std::nullopt);
  for (unsigned i = 0; i < times; ++i) queue.push_back(status);
}

void Bridge::QueueI2cStatus(const std::vector<uint8_t>& statuses) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->queuedI2cStatus.insert(impl_->queuedI2cStatus.end(), statuses.begin(), statuses.end());
}

void Bridge::SetInterruptLine(bool high) { impl_->SetInterruptLine(high); }

DeviceConfig Bridge::Config() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->config;
}

size_t Bridge::OpenHandleCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  size_t count = 0;
  // Open foreign devices count too, since they share the list with the bridge's ports.
  for (const auto& entry : impl_->devices) count += entry.handle != nullptr;
  return count;
}

bool Bridge::IsOpen(Port port) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (const auto& entry : impl_->devices)
    if (entry.port == static_cast<int>(port)) return entry.handle != nullptr;
  return false;
}

GpioState Bridge::Gpio() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The copy's two line levels are replaced below from the fields under `lineMutex`, which
  // peripherals can change without holding `mutex`.
  GpioState state = impl_->gpio;
  std::lock_guard<std::mutex> lineLock(impl_->lineMutex);
  state.chipEnable = impl_->chipEnable;
  state.interruptLine = impl_->interruptLine;
  return state;
}

SpiState Bridge::Bus(Port port) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->bus[static_cast<unsigned>(port)];
}

std::vector<VendorCommand> Bridge::VendorCommands() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->vendorCommands;
}

// Calls that got an injected failure are included, because Run counts before it looks for one.
unsigned Bridge::CallCount(const std::string& function) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto found = impl_->calls.find(function);
  return found == impl_->calls.end() ? 0 : found->second;
}

uint64_t Bridge::NowMicroseconds() const { return impl_->NowMicroseconds(); }

}  // namespace Halvex::FtdiSim
