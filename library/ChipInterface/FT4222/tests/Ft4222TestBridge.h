#pragma once
// Fixture and helpers shared by the FT4222 chip-interface tests: every test
// starts from a freshly configured simulated bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "ChipInterface/ChipInterface.h"
#include "ftdi/sim/RecordingPeripheral.h"
#include "ftdi/sim/SimulatedBridge.h"

namespace Halvex::Testing {

using FtdiSim::Bridge;
using FtdiSim::BridgeLayout;
using FtdiSim::Port;
using FtdiSim::RecordingPeripheral;
using Type = ChipInterface::InterfaceType;

inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

inline size_t ThreadCount() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// Polls `done` for up to two seconds.
inline bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Drives the interrupt line into its active level (high unless said
// otherwise) until `done`: an edge that comes before the interrupt thread
// waits for it is lost, as on the real bridge.
inline bool PulseUntil(const std::function<bool()>& done, bool activeHigh = true) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Bridge::Get().SetInterruptLine(!activeHigh);
    Bridge::Get().SetInterruptLine(activeHigh);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Ft4222Test : public ::testing::Test {
 protected:
  void SetUp() override { UseBridge(0); }
  void TearDown() override { Bridge::Get().Reset(); }

  // A bridge in `mode` with a recording peripheral on port A.
  void UseBridge(int mode, unsigned foreignDevices = 0) {
    Bridge::Get().Configure(BridgeLayout{mode, foreignDevices, 1});
    peripheral = std::make_shared<RecordingPeripheral>();
    Bridge::Get().Attach(Port::A, peripheral);
  }

  std::shared_ptr<RecordingPeripheral> peripheral;
};

}  // namespace Halvex::Testing
