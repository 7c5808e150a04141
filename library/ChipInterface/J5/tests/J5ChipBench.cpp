/*
 * Runs the J5 command layer against a simulated chip on a hand-driven clock. The command record is
 * wired to static callbacks that find their bench from the record, log the call and pass the bytes
 * to the chip. Waits requested by the command layer are recorded and advance the clock, which runs
 * the chip's due tasks, so no real time passes. Bus calls can be made to fail by their position in
 * the log.
 */
#include "J5ChipBench.h"

#include <algorithm>

namespace Halvex::Testing {

void ManualHost::CallAfter(uint64_t delayMicroseconds, std::function<void()> task) {
  tasks_.emplace(now_ + delayMicroseconds, std::move(task));
}

// Steps the clock to each task's due time before running it, so a task that schedules another
// counts from its own time. Advancing by 100 from 0 with a task at 30 that schedules one 50 later
// also runs that one, at 80.
void ManualHost::Advance(uint64_t microseconds) {
  const uint64_t target = now_ + microseconds;
  while (!tasks_.empty() && tasks_.begin()->first <= target) {
    auto first = tasks_.begin();
    now_ = first->first;
    std::function<void()> task = std::move(first->second);
    // Removed before it runs, because the task may itself add to the queue.
    tasks_.erase(first);
    task();
  }
  now_ = target;
}

J5ChipBench::J5ChipBench(FtdiSim::J5Chip::Bus bus, FtdiSim::J5ChipFaults faults)
    : bus_(bus), chip_(std::make_shared<FtdiSim::J5Chip>(FtdiSim::J5Chip::Options{bus, kI2cAddress, faults})) {
  chip_->Attached(host_);
  const J5ComCallbacks callbacks{WaitUs, bus == FtdiSim::J5Chip::Bus::Spi ? Transfer : nullptr,
                                 bus == FtdiSim::J5Chip::Bus::I2c ? Write : nullptr,
                                 bus == FtdiSim::J5Chip::Bus::I2c ? Read : nullptr, SetEnable};
  if (bus == FtdiSim::J5Chip::Bus::Spi)
    j5_com_init_spi(&com_, this, callbacks);
  else
    j5_com_init_i2c(&com_, this, 1, callbacks);
}

J5ChipBench::~J5ChipBench() { chip_->Detached(); }

// Bypasses the command record, so this power-up does not appear in enableCalls_.
void J5ChipBench::PowerUp() {
  host_.SetChipEnabled(true);
  chip_->ChipEnableChanged(true);
}

// The record only borrows the vector's memory. Resizing may move it, so pointers taken from the
// record earlier must not be kept.
void J5ChipBench::GiveReadBuffer(uint32_t size) {
  readBuffer_.assign(size, 0);
  com_.read_buffer = readBuffer_.data();
  com_.read_buffer_allocation = readBuffer_.data();
  com_.read_buffer_size = size;
}

// Also restarts the call indices at 0, which shifts the calls that failing_ refers to.
void J5ChipBench::ClearLog() {
  log_.clear();
  waits_.clear();
  enableCalls_.clear();
}

std::vector<uint8_t> J5ChipBench::FirmwareImage() const {
  if (bus_ == FtdiSim::J5Chip::Bus::Spi) return {j5_firmware_spi, j5_firmware_spi + J5_FIRMWARE_SPI_SIZE};
  return {j5_firmware_i2c, j5_firmware_i2c + J5_FIRMWARE_I2C_SIZE};
}

// Judges the call logged last, so each callback must add its log entry before asking.
bool J5ChipBench::Fails() {
  const size_t index = log_.size() - 1;
  return failAll_ || std::find(failing_.begin(), failing_.end(), index) != failing_.end();
}

void J5ChipBench::WaitUs(J5Com_t* com, uint32_t microseconds) {
  J5ChipBench& bench = Of(com);
  bench.waits_.push_back(microseconds);
  bench.host_.Advance(microseconds);
}

// Full duplex, as the bridge's SPI master: the write bytes go out, then 0xFF
// while the read bytes come in.
int J5ChipBench::Transfer(J5Com_t* com, const uint8_t* write, uint32_t writeLength, uint8_t* read,
                          uint32_t readLength) {
  J5ChipBench& bench = Of(com);
  bench.log_.push_back({BusCall::Kind::Transfer, {write, write + writeLength}, readLength});
  if (bench.Fails()) return 1;
  std::vector<uint8_t> tx(write, write + writeLength);
  // Writing 2 bytes and reading 3 clocks 5 bytes in all; the reply is taken from index 2 onwards.
  tx.resize(writeLength + readLength, 0xFF);
  std::vector<uint8_t> rx(tx.size(), 0xFF);
  bench.chip_->SpiSingle(tx.data(), rx.data(), tx.size(), true);
  std::copy(rx.begin() + writeLength, rx.end(), read);
  return 0;
}

int J5ChipBench::Write(J5Com_t* com, const uint8_t* data, uint32_t length) {
  J5ChipBench& bench = Of(com);
  bench.log_.push_back({BusCall::Kind::Write, {data, data + length}, 0});
  if (bench.Fails()) return 1;
  return bench.chip_->I2cWrite(kI2cAddress, data, length) == FtdiSim::I2cAck::Ack ? 0 : 1;
}

int J5ChipBench::Read(J5Com_t* com, uint8_t* data, uint32_t length) {
  J5ChipBench& bench = Of(com);
  bench.log_.push_back({BusCall::Kind::Read, {}, length});
  if (bench.Fails()) return 1;
  // Bytes the chip does not fill in then read as 0xFF.
  std::fill(data, data + length, 0xFF);
  return bench.chip_->I2cRead(kI2cAddress, data, length) == FtdiSim::I2cAck::Ack ? 0 : 1;
}

int J5ChipBench::SetEnable(J5Com_t* com, bool enabled) {
  J5ChipBench& bench = Of(com);
  bench.enableCalls_.push_back(enabled);
  bench.host_.SetChipEnabled(enabled);
  bench.chip_->ChipEnableChanged(enabled);
  return 0;
}

}  // namespace Halvex::Testing
