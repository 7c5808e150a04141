#pragma once
// A bridge side for driving an emulated peripheral by hand: the chip is
// enabled, the interrupt line can be watched, and timer tasks are kept,
// never run.
#include <cstdint>
#include <functional>
#include <vector>

#include "ftdi/sim/Peripheral.h"

namespace Halvex::FtdiSim::Testing {

class StillHost : public PeripheralHost {
 public:
  uint64_t NowMicroseconds() const override { return 0; }
  unsigned Speed() const override { return 1; }
  void SetInterruptLine(bool high) override { line = high; }
  bool InterruptLine() const override { return line; }
  bool ChipEnabled() const override { return true; }
  void CallAfter(uint64_t, std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void CancelTasks() override { tasks.clear(); }

  bool line = false;
  std::vector<std::function<void()>> tasks;
};

}  // namespace Halvex::FtdiSim::Testing
