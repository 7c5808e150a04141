// Framing of the module protocol over both buses, checked byte for byte
// against peripherals that log what arrives and answer from a script.
#include <deque>
#include <map>

#include "J5SensorTestSupport.h"
#include "ftdi/sim/RecordingPeripheral.h"
#include "ChipInterface/J5Sensor/j5sensor_internal.h"

using namespace Halvex;
using namespace Halvex::J5SensorTesting;

namespace {

// An SPI module chip whose registers answer from per-register scripts (the
// last value of a script repeats) and which logs every transaction.
class ScriptedSpiModule : public FtdiSim::Peripheral {
 public:
  // Takes one full-duplex transfer: tx[0] names the register and its bit 7 marks a write. Each
  // data byte of a read uses up one script value, so reading two bytes from the script {5, 6, 7}
  // fills rx[1] with 5 and rx[2] with 6 and leaves 7 to repeat. A register without a script reads
  // as 0.
  void SpiSingle(const uint8_t* tx, uint8_t* rx, size_t size, bool) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.emplace_back(tx, tx + size);
    // The transfer is already logged here, so writes show up in Log() but change neither rx nor
    // the read counts.
    if (size == 0 || (tx[0] & 0x80) != 0) return;
    auto& script = registers_[tx[0]];
    for (size_t i = 1; i < size; ++i) {
      rx[i] = script.empty() ? 0 : script.front();
      if (script.size() > 1) script.pop_front();
    }
    // Counts transfers, not bytes: one read of 16 data bytes adds 1.
    ++reads_[tx[0]];
  }
  void Script(uint8_t reg, std::deque<uint8_t> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    registers_[reg] = std::move(values);
  }
  // Hands out a copy made under the lock, so a test can walk the log without holding it.
  std::vector<std::vector<uint8_t>> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  int Reads(uint8_t reg) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_[reg];
  }

 private:
  std::mutex mutex_;
  std::map<uint8_t, std::deque<uint8_t>> registers_;
  std::map<uint8_t, int> reads_;
  std::vector<std::vector<uint8_t>> log_;
};

class J5SensorSpiProtocolTest : public SensorLibraryTest {
 protected:
  std::string Words() const override { return "device=none"; }
  void SetUp() override {
    SensorLibraryTest::SetUp();
    FtdiSim::Bridge::Get().Configure(FtdiSim::BridgeLayout{0, 0, 1});
    FtdiSim::Bridge::Get().Attach(FtdiSim::Port::A, module);
    // Runs last because the bridge must have its layout and peripheral first. A fatal failure in
    // SetUp makes googletest skip the test body.
    ASSERT_EQ(chipinterface_create_spi(32000000), 0);
  }
  // Transactions that carry command bytes (0x8F first), without the 0x8F.
  std::vector<std::vector<uint8_t>> Commands() {
    std::vector<std::vector<uint8_t>> commands;
    for (const auto& t : module->Log()) {
      if (!t.empty() && t[0] == 0x8F) commands.emplace_back(t.begin() + 1, t.end());
    }
    return commands;
  }
  // Built with the fixture, which googletest creates anew for each test, so scripts and logs do
  // not carry over.
  std::shared_ptr<ScriptedSpiModule> module = std::make_shared<ScriptedSpiModule>();
};

TEST_F(J5SensorSpiProtocolTest, SettingsMessageFollowsTheQueueChunkSize) {
  // Busy once, then large chunks, one small chunk, large chunks again.
  module->Script(0x14, {0x03, 0x02, 0x02, 0x00, 0x02});
  j5sensor_settings_t settings{};
  // Fills the record with 1, 2, 3 and so on, so a lost, doubled or swapped byte shows up in
  // `sent`.
  for (size_t i = 0; i < sizeof settings; ++i) reinterpret_cast<uint8_t*>(&settings)[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(j5sensor_vtable_spi.write_settings(&settings), 0);

  std::vector<size_t> sizes;
  std::vector<uint8_t> sent;
  for (const auto& command : Commands()) {
    sizes.push_back(command.size());
    sent.insert(sent.end(), command.begin(), command.end());
  }
  // 7 + 7 + 7 + 2 + 4 * 7 + 6 = 57 bytes, which is the 3-byte header plus the 54 bytes of
  // settings.
  EXPECT_EQ(sizes, (std::vector<size_t>{7, 7, 7, 2, 7, 7, 7, 7, 6}));
  // 0x00, 0x36 is the payload length 54, high byte first.
  std::vector<uint8_t> expected = {0x8B, 0x00, 0x36};
  for (size_t i = 0; i < sizeof settings; ++i) expected.push_back(static_cast<uint8_t>(i + 1));
  EXPECT_EQ(sent, expected) << "every byte once and in order";
}

TEST_F(J5SensorSpiProtocolTest, MessageLengthLimitAndBusyBound) {
  module->Script(0x14, {0x02});
  std::vector<uint8_t> message(399, 0x55);
  // One byte over the limit is refused before anything reaches the bus, hence the empty log.
  EXPECT_EQ(j5sensor_spi_send(message.data(), 399, false), -14);
  EXPECT_TRUE(module->Log().empty());
  EXPECT_EQ(j5sensor_spi_send(message.data(), 398, false), 0);
  // 398 bytes in chunks of 7 make 56 full chunks (392 bytes) and a last one of 6.
  EXPECT_EQ(Commands().size(), 57u);

  module->Script(0x14, {0x01});  // never leaves busy
  EXPECT_EQ(j5sensor_spi_send(message.data(), 10, false), -1);
}

TEST_F(J5SensorSpiProtocolTest, FifoWaitsDrainUpTo33Bytes) {
  module->Script(0x10, {0x00});
  // The wait ends once the status masked with the first argument equals the second. Here 0x00 &
  // 0x02 is 0x00 at the first check, so no byte is drained from 0x11.
  EXPECT_EQ(flush_CPU_fifo(0x02, 0x00), 0);
  EXPECT_EQ(module->Reads(0x11), 0);
  module->Script(0x10, {0x02});
  // Bit 0x02 stays set, so the wait drains a byte per failed check and gives up with -1 after 33.
  EXPECT_EQ(flush_CPU_fifo(0x02, 0x00), -1);
  EXPECT_EQ(module->Reads(0x11), 33);
  // Two checks miss bit 0x04 and the third finds it, which leaves exactly two drained bytes.
  module->Script(0x14, {0x00, 0x00, 0x04});
  EXPECT_EQ(flush_SPI_fifo(0x04, 0x04), 0);
  EXPECT_EQ(module->Reads(0x15), 2);
}

TEST_F(J5SensorSpiProtocolTest, ModuleInformationComesFromTheLoaderMemoryRead) {
  module->Script(0x14, {0x00, 0x04});
  // Sixteen bytes: the first is the revision and the last four are the sample id, low byte first,
  // giving 0xDEADBEEF.
  module->Script(0x15, {0x37, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xEF, 0xBE, 0xAD, 0xDE});
  j5sensor_info_t info{};
  ASSERT_EQ(j5sensor_vtable_spi.read_module_info(&info), 0);
  EXPECT_EQ(info.chip_revision_id, 0x37);
  EXPECT_EQ(uint32_t{info.sample_id}, 0xDEADBEEFu);
  EXPECT_FALSE(FtdiSim::Bridge::Get().Gpio().chipEnable);
  // Bit 7 marks a write, so 0x99 addresses register 0x19. The order matters as much as the values,
  // since the lists are compared whole.
  const std::vector<std::vector<uint8_t>> bootWrites = {{0x99, 0xEF}, {0x98, 0xFF}, {0x97, 0x00}, {0x97, 0x02}, {0x97, 0x00}};
  std::vector<std::vector<uint8_t>> writes;
  for (const auto& t : module->Log()) {
    if (t[0] & 0x80) writes.push_back(t);
  }
  EXPECT_EQ(writes, bootWrites);
}

class J5SensorI2cProtocolTest : public SensorLibraryTest {
 protected:
  void SetUp() override {
    SensorLibraryTest::SetUp();
    FtdiSim::Bridge::Get().Configure(FtdiSim::BridgeLayout{0, 0, 1});
    FtdiSim::Bridge::Get().Attach(FtdiSim::Port::A, module);
    ASSERT_EQ(chipinterface_create_i2c(400000, 0x5A), 0);
  }
  std::vector<std::vector<uint8_t>> Writes() {
    std::vector<std::vector<uint8_t>> writes;
    for (const auto& t : module->Log()) {
      if (t.kind == FtdiSim::Transaction::Kind::I2cWrite) writes.push_back(t.singleTx);
    }
    return writes;
  }
  std::shared_ptr<FtdiSim::RecordingPeripheral> module = std::make_shared<FtdiSim::RecordingPeripheral>();
};

TEST_F(J5SensorI2cProtocolTest, ImageGoesIn58ByteMessagesBeforeTheStart) {
  // 59 is one byte more than a message carries, so it forces a second message; with 0 no data
  // message may appear at all.
  for (size_t size : {59u, 0u}) {
    SCOPED_TRACE(size);
    module->ClearLog();
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i);
    // Nothing raises the interrupt after the start command here.
    EXPECT_EQ(j5sensor_vtable_i2c.upload_firmware(image.data(), image.size()), -12);
    const auto writes = Writes();
    std::vector<std::vector<uint8_t>> expected = {{0x01, 0x00, 0x00}};
    if (size == 59) {
      std::vector<uint8_t> first = {0x02, 58};
      first.insert(first.end(), image.begin(), image.begin() + 58);
      expected.push_back(first);
      // The 1 is the length; the 58 is the value of image[58], the one byte left over.
      expected.push_back({0x02, 1, 58});
    }
    expected.push_back({0x03});
    EXPECT_EQ(writes, expected);
    EXPECT_FALSE(FtdiSim::Bridge::Get().Gpio().chipEnable);
  }
}

TEST_F(J5SensorI2cProtocolTest, ReportReadWithoutRecordingIs19BytesThenAcknowledge) {
  uint8_t buffer[19];
  size_t read = 0;
  EXPECT_EQ(j5sensor_vtable_i2c.read_sensor_data(buffer, sizeof buffer, &read), 0);
  EXPECT_EQ(read, 19u);
  const auto log = module->Log();
  // Fatal, because the lines below index the log up to entry 2.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].singleTx, (std::vector<uint8_t>{0x0C, 0x00}));
  EXPECT_EQ(log[1].kind, FtdiSim::Transaction::Kind::I2cRead);
  EXPECT_EQ(log[1].readCount, 19u);
  EXPECT_EQ(log[2].singleTx, (std::vector<uint8_t>{0x10}));
}

// A recording I2C target that raises its interrupt when told to start the
// firmware, as a module's boot loader does.
class BootingI2cModule : public FtdiSim::RecordingPeripheral {
 public:
  FtdiSim::I2cAck I2cWrite(uint8_t address, const uint8_t* data, size_t size) override {
    // The base class goes first, so the write is logged and acknowledged before the interrupt line
    // moves.
    const auto ack = RecordingPeripheral::I2cWrite(address, data, size);
    // Only the bare start command counts. Testing the size first also keeps data[0] unread for an
    // empty write.
    if (size == 1 && data[0] == 0x03) {
      host_->SetInterruptLine(false);
      host_->SetInterruptLine(true);
    }
    return ack;
  }
};

// Of these replies only {0xE1, 7, 0} succeeds. A 6 in second place gives -10, while a different
// first or third byte gives -11; {0xE1, 6, 1} shows that -11 wins when both apply.
TEST_F(J5SensorI2cProtocolTest, StatusReplyDecidesTheUploadResult) {
  auto booting = std::make_shared<BootingI2cModule>();
  FtdiSim::Bridge::Get().Attach(FtdiSim::Port::A, booting);
  // The library holds no image: its hash is 0.
  const struct {
    std::vector<uint8_t> reply;
    int code;
  } cases[] = {{{0xE1, 7, 0}, 0}, {{0xE1, 6, 0}, -10}, {{0xE0, 7, 0}, -11}, {{0xE1, 6, 1}, -11}};
  for (const auto& c : cases) {
    // Queued before the upload, which reads the reply before it returns.
    booting->QueueReply(c.reply);
    EXPECT_EQ(j5sensor_vtable_i2c.upload_firmware(nullptr, 0), c.code);
    // The chip stays enabled only after a successful upload; each failure switches it off.
    EXPECT_EQ(FtdiSim::Bridge::Get().Gpio().chipEnable, c.code == 0);
  }
}

}  // namespace
