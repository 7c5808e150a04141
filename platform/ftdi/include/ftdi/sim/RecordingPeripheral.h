#pragma once
// A peripheral that logs every transaction it receives and answers from a
// script: queued reply bytes for reads, queued acknowledgements for I2C.
// When the script runs dry, reads return 0xFF and I2C transfers are acked.
#include <deque>
#include <mutex>
#include <vector>

#include "ftdi/sim/Peripheral.h"

namespace Halvex::FtdiSim {

struct Transaction {
  enum class Kind { SpiSingle, SpiMulti, I2cWrite, I2cRead };
  Kind kind;
  std::vector<uint8_t> singleTx;  // SPI single-line bytes or I2C written bytes
  std::vector<uint8_t> multiTx;   // SPI multi-line bytes written
  size_t readCount = 0;           // SPI multi-line or I2C bytes read
  unsigned lines = 1;
  bool endOfTransaction = false;
  uint8_t address = 0;  // I2C
};

class RecordingPeripheral : public Peripheral {
 public:
  // Bytes clocked in by the next read-carrying transaction (taken from the
  // front of the answer, as many as the transaction reads).
  void QueueReply(std::vector<uint8_t> bytes);
  // Answer of the next I2C transfer.
  void QueueAck(I2cAck ack);

  std::vector<Transaction> Log() const;
  std::vector<bool> ChipEnableLog() const;
  void ClearLog();

  void ChipEnableChanged(bool high) override;
  void SpiSingle(const uint8_t* tx, uint8_t* rx, size_t size, bool endOfTransaction) override;
  void SpiMulti(const uint8_t* singleTx, size_t singleCount, const uint8_t* multiTx, size_t multiTxCount,
                uint8_t* multiRx, size_t multiRxCount, unsigned lines) override;
  I2cAck I2cWrite(uint8_t address, const uint8_t* data, size_t size) override;
  I2cAck I2cRead(uint8_t address, uint8_t* data, size_t size) override;

 private:
  void FillReply(uint8_t* rx, size_t size);
  I2cAck NextAck();

  mutable std::mutex mutex_;  // tests read the log from their own thread
  std::vector<Transaction> log_;
  std::vector<bool> chipEnableLog_;
  std::deque<std::vector<uint8_t>> replies_;
  std::deque<I2cAck> acks_;
};

}  // namespace Halvex::FtdiSim
