#pragma once
// A J5 driver object over the chip bench, with host services that count what
// the driver asks of them: locks, timers and data-ready notifications.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "ChipInterface/J5/J5DriverObject.h"
#include "J5ChipBench.h"

namespace Halvex::Testing {

class J5DriverBench : public J5ChipBench {
 public:
  // Without a lock the driver gets no lock object at all.
  explicit J5DriverBench(FtdiSim::J5Chip::Bus bus, FtdiSim::J5ChipFaults faults = {}, bool withLock = true);
  ~J5DriverBench();

  J5_t* Driver() { return driver_; }

  // Locks: every call counted; `lockFails` makes each one refuse, and so
  // does `refuseLock` while it returns true.
  unsigned lockCalls = 0;
  unsigned unlockCalls = 0;
  unsigned refusedLocks = 0;
  bool lockFails = false;
  std::function<bool()> refuseLock;
  // Last rate given to each of the driver's timers, by record.
  std::map<const J5DriverTimer*, uint32_t> timerRates;
  std::vector<const J5DriverTimer*> createdTimers;
  std::vector<const J5DriverTimer*> destroyedTimers;
  unsigned notifications = 0;

 private:
  std::vector<unsigned char> storage_;
  J5_t* driver_ = nullptr;
};

// A driver brought up over SPI with the bus log cleared, and a read buffer large enough for any frame.
class BroughtUp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(j5driver_init(driver, true), 0);
    bench.GiveReadBuffer(8192);
    bench.ClearLog();
  }
  J5DriverBench bench{FtdiSim::J5Chip::Bus::Spi};
  J5_t* driver = bench.Driver();
};

// PIF register writes in a bus log over the SPI mailbox: {0x8F, address | 0x80, 0, value}.
std::vector<std::pair<uint8_t, uint8_t>> PifWrites(const std::vector<BusCall>& log);

}  // namespace Halvex::Testing
