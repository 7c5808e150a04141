#pragma once
// The command layer wired straight to an emulated J5 chip, without the
// bridge: bus callbacks call the chip, waits advance a manual clock (and run
// the chip's timed tasks), and every bus call is logged and can be made to fail.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ChipInterface/J5/J5Com.h"
#include "J5Chip.h"

namespace Halvex::Testing {

// Simulated time that moves only when told to.
class ManualHost : public FtdiSim::PeripheralHost {
 public:
  uint64_t NowMicroseconds() const override { return now_; }
  unsigned Speed() const override { return 1; }
  void SetInterruptLine(bool high) override { interruptLine_ = high; }
  bool InterruptLine() const override { return interruptLine_; }
  bool ChipEnabled() const override { return chipEnabled_; }
  void CallAfter(uint64_t delayMicroseconds, std::function<void()> task) override;
  void CancelTasks() override { tasks_.clear(); }

  void SetChipEnabled(bool enabled) { chipEnabled_ = enabled; }
  // Moves time on, running every task that falls due on the way.
  void Advance(uint64_t microseconds);

 private:
  uint64_t now_ = 0;
  bool interruptLine_ = false;
  bool chipEnabled_ = false;
  std::multimap<uint64_t, std::function<void()>> tasks_;
};

// A chip with the one fault named.
inline FtdiSim::J5ChipFaults Fault(bool FtdiSim::J5ChipFaults::*which) {
  FtdiSim::J5ChipFaults faults;
  faults.*which = true;
  return faults;
}

struct BusCall {
  enum class Kind { Transfer, Write, Read };
  Kind kind;
  std::vector<uint8_t> out;  // bytes written
  size_t inLength = 0;       // bytes read
};

class J5ChipBench {
 public:
  explicit J5ChipBench(FtdiSim::J5Chip::Bus bus, FtdiSim::J5ChipFaults faults = {});
  ~J5ChipBench();

  // Power the chip up as the bridge's chip-enable line would.
  void PowerUp();
  // The command record over SPI, or over I2C with the given counter mode.
  J5Com_t* Com() { return &com_; }
  // Read buffer of `size` bytes for frame-data reads.
  void GiveReadBuffer(uint32_t size);

  // Makes bus call number `index` (counted in the log) fail without reaching the chip.
  void FailCall(size_t index) { failing_.push_back(index); }
  // Makes every bus call fail from now on.
  void FailAll() { failAll_ = true; }

  FtdiSim::J5Chip& Chip() { return *chip_; }
  ManualHost& Host() { return host_; }
  const std::vector<BusCall>& Log() const { return log_; }
  const std::vector<uint32_t>& Waits() const { return waits_; }
  const std::vector<bool>& EnableCalls() const { return enableCalls_; }
  void ClearLog();

  // The built-in image of the chip's bus.
  std::vector<uint8_t> FirmwareImage() const;

  static constexpr uint8_t kI2cAddress = FtdiSim::J5Chip::kDefaultI2cAddress;

 private:
  static J5ChipBench& Of(J5Com_t* com) { return *static_cast<J5ChipBench*>(com->user); }
  bool Fails();
  static void WaitUs(J5Com_t* com, uint32_t microseconds);
  static int Transfer(J5Com_t* com, const uint8_t* write, uint32_t writeLength, uint8_t* read, uint32_t readLength);
  static int Write(J5Com_t* com, const uint8_t* data, uint32_t length);
  static int Read(J5Com_t* com, uint8_t* data, uint32_t length);
  static int SetEnable(J5Com_t* com, bool enabled);

  FtdiSim::J5Chip::Bus bus_;
  ManualHost host_;
  std::shared_ptr<FtdiSim::J5Chip> chip_;
  J5Com_t com_{};
  std::vector<uint8_t> readBuffer_;
  std::vector<BusCall> log_;
  std::vector<uint32_t> waits_;
  std::vector<bool> enableCalls_;
  std::vector<size_t> failing_;
  bool failAll_ = false;
};

}  // namespace Halvex::Testing
