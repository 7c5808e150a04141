/*
 * Plays a chip on the bus that logs each transfer and answers from queues filled beforehand.
 * Replies and acks are taken from the front, and an empty queue falls back to 0xFF bytes or to
 * Ack. A single mutex guards queues and logs, so they can be filled and read while another thread
 * runs transfers.
 */
#include "ftdi/sim/RecordingPeripheral.h"

#include <algorithm>

namespace Halvex::FtdiSim {

void RecordingPeripheral::QueueReply(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_.push_back(std::move(bytes));
}

void RecordingPeripheral::QueueAck(I2cAck ack) {
  std::lock_guard<std::mutex> lock(mutex_);
  acks_.push_back(ack);
}

std::vector<Transaction> RecordingPeripheral::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<bool> RecordingPeripheral::ChipEnableLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return chipEnableLog_;
}

// Queued replies and acks stay in place; only the two logs are emptied.
void RecordingPeripheral::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
  chipEnableLog_.clear();
}

void RecordingPeripheral::ChipEnableChanged(bool high) {
  std::lock_guard<std::mutex> lock(mutex_);
  chipEnableLog_.push_back(high);
}

// The caller must already hold the mutex, here and in NextAck; it is not recursive, so locking
// again would hang. A reply of two bytes for a read of three leaves 0xFF in the third, and the
// surplus of a longer reply is lost.
void RecordingPeripheral::FillReply(uint8_t* rx, size_t size) {
  std::fill(rx, rx + size, 0xFF);
  if (replies_.empty()) return;
  const auto& reply = replies_.front();
  std::copy_n(reply.begin(), std::min(size, reply.size()), rx);
  replies_.pop_front();
}

I2cAck RecordingPeripheral::NextAck() {
  if (acks_.empty()) return I2cAck::Ack;
  const I2cAck ack = acks_.front();
  acks_.pop_front();
  return ack;
}

void RecordingPeripheral::SpiSingle(const uint8_t* tx, uint8_t* rx, size_t size, bool endOfTransaction) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction t{Transaction::Kind::SpiSingle, {tx, tx + size}, {}, size, 1, endOfTransaction, 0};
  log_.push_back(std::move(t));
  FillReply(rx, size);
}

void RecordingPeripheral::SpiMulti(const uint8_t* singleTx, size_t singleCount, const uint8_t* multiTx,
                                   size_t multiTxCount, uint8_t* multiRx, size_t multiRxCount, unsigned lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction t{Transaction::Kind::SpiMulti,         {singleTx, singleTx + singleCount},
                {multiTx, multiTx + multiTxCount}, multiRxCount,
                lines,                               true,
                0};
  log_.push_back(std::move(t));
  // A transfer without a read phase leaves the queued reply for the next one.
  if (multiRxCount) FillReply(multiRx, multiRxCount);
}

I2cAck RecordingPeripheral::I2cWrite(uint8_t address, const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back({Transaction::Kind::I2cWrite, {data, data + size}, {}, 0, 1, true, address});
  return NextAck();
}

I2cAck RecordingPeripheral::I2cRead(uint8_t address, uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back({Transaction::Kind::I2cRead, {}, {}, size, 1, true, address});
  const I2cAck ack = NextAck();
  // An address nack uses up an ack but no reply and leaves the buffer untouched; a data nack still
  // takes a reply.
  if (ack != I2cAck::AddressNack) FillReply(data, size);
  return ack;
}

}  // namespace Halvex::FtdiSim
