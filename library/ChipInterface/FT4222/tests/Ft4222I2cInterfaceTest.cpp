// The I2C interface: set-up, write-poll-read transfers, missing
// acknowledgements, status retries and the bounded idle poll.
#include "ChipInterface/FT4222/Ft4222I2cInterface.h"
#include "Ft4222TestBridge.h"

namespace Halvex::Testing {
namespace {

using FtdiSim::I2cAck;
using FtdiSim::Transaction;

// Drives an I2C interface against the simulated bridge and checks both ends: the peripheral's log
// shows what reached the bus, the bridge's counters show how often the controller status was
// polled. A transfer with both buffers writes, polls until the controller is idle and then reads.
// Failures are injected ahead of a transfer with FailNext, QueueAck or QueueI2cStatus and are
// consumed by it.
class Ft4222I2c : public Ft4222Test {
 protected:
  void SetUp() override {
    // The base class must configure the bridge first, because creating the interface already opens
    // it. Clearing the log afterwards leaves just the test's own transfers in it.
    Ft4222Test::SetUp();
    i2c = CreateI2cChipInterface<Type::FT4222>(100000, 0x2C);
    peripheral->ClearLog();
  }
  void TearDown() override {
    // The interface goes before the bridge is reset; left to the fixture's destructor, it would
    // close its ports on a bridge that is already reset.
    i2c.reset();
    Ft4222Test::TearDown();
  }
  unsigned StatusReads() const { return Bridge::Get().CallCount("FT4222_I2CMaster_GetStatus"); }

  std::unique_ptr<I2cChipInterface> i2c;
};

TEST_F(Ft4222I2c, RunsAt400kbitWhateverTheSpeedAsked) {
  EXPECT_EQ(i2c->busKind, ChipInterface::BusKind::I2C);
  EXPECT_EQ(Bridge::Get().Bus(Port::A).i2cKbps, 400u);
  const auto commands = Bridge::Get().VendorCommands();
  // Asserted, not expected, because the next lines index both entries.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].request, 0xFF);
  EXPECT_EQ(commands[0].bytes, (std::vector<uint8_t>{0x04, 0xAF, 0x01}));
  EXPECT_EQ(commands[1].request, 0x52);
  EXPECT_EQ(commands[1].bytes, std::vector<uint8_t>{0x10});
  EXPECT_EQ(Bridge::Get().Gpio().trigger, GPIO_TRIGGER_RISING);
  // A later clock request is accepted without an error and changes nothing, just like the 100000
  // passed at creation.
  i2c->SetBusClockFrequency(ChipInterface::BusClockFrequency::Hz20000000);
  EXPECT_EQ(Bridge::Get().Bus(Port::A).i2cKbps, 400u);
}

TEST_F(Ft4222I2c, WritesWaitsForIdleThenReads) {
  peripheral->QueueReply({0xAB, 0xCD});
  Bridge::Get().QueueI2cStatus({0x01, 0x41});  // busy twice, then idle
  const uint8_t command[] = {0x10, 0x07};
  uint8_t answer[2] = {};
  i2c->Transfer(command, sizeof command, answer, sizeof answer);
  // Two polls use up the queued busy bytes, which both have bit 0 set, and the third finds the
  // controller idle.
  EXPECT_EQ(StatusReads(), 3u);
  const auto log = peripheral->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, Transaction::Kind::I2cWrite);
  EXPECT_EQ(log[0].address, 0x2C);
  EXPECT_EQ(log[0].singleTx, (std::vector<uint8_t>{0x10, 0x07}));
  EXPECT_EQ(log[1].kind, Transaction::Kind::I2cRead);
  EXPECT_EQ(log[1].readCount, 2u);
  EXPECT_EQ(answer[0], 0xAB);
  EXPECT_EQ(answer[1], 0xCD);
}

TEST_F(Ft4222I2c, NullBuffersSkipTheirPart) {
  uint8_t answer = 0;
  // The null pointer decides, not the length: 5 bytes are asked for in both directions and nothing
  // reaches the bus.
  i2c->Transfer(nullptr, 5, nullptr, 5);
  EXPECT_TRUE(peripheral->Log().empty());
  i2c->Transfer(nullptr, 0, &answer, 1);
  ASSERT_EQ(peripheral->Log().size(), 1u);
  EXPECT_EQ(StatusReads(), 0u) << "no poll without a write";
  const uint8_t empty = 0;
  i2c->Transfer(&empty, 0, nullptr, 0);  // a zero-length write still goes out and is polled
  ASSERT_EQ(peripheral->Log().size(), 2u);
  EXPECT_EQ(peripheral->Log()[1].singleTx.size(), 0u);
  EXPECT_EQ(StatusReads(), 1u);
}

TEST_F(Ft4222I2c, LengthsTravelAsTheirLow16Bits) {
  // 65536 is 0x10000, whose low 16 bits are 0, so the read goes out with a count of 0 and no error
  // is thrown.
  std::vector<uint8_t> big(65536);
  i2c->Transfer(nullptr, 0, big.data(), big.size());
  ASSERT_EQ(peripheral->Log().size(), 1u);
  EXPECT_EQ(peripheral->Log()[0].readCount, 0u);
}

TEST_F(Ft4222I2c, MissingAcknowledgeFailsBeforeTheRead) {
  for (I2cAck ack : {I2cAck::AddressNack, I2cAck::DataNack}) {
    // Emptied in each round so that the single entry expected below is this round's write.
    peripheral->ClearLog();
    peripheral->QueueAck(ack);
    const uint8_t command = 0x01;
    uint8_t answer = 0;
    EXPECT_EQ(ErrorOf([&] { i2c->Transfer(&command, 1, &answer, 1); }),
              "The J5 did not acknowledge the message as expected");
    EXPECT_EQ(peripheral->Log().size(), 1u) << "no read attempted";
  }
}

TEST_F(Ft4222I2c, StatusReadIsRetriedTwice) {
  const uint8_t command = 0x01;
  // Two failures leave the third attempt to succeed; the three queued next use up all the attempts
  // of one poll.
  Bridge::Get().FailNext("FT4222_I2CMaster_GetStatus", FT4222_IO_ERROR, 2);
  EXPECT_NO_THROW(i2c->Transfer(&command, 1, nullptr, 0));
  Bridge::Get().FailNext("FT4222_I2CMaster_GetStatus", FT4222_IO_ERROR, 3);
  EXPECT_EQ(ErrorOf([&] { i2c->Transfer(&command, 1, nullptr, 0); }), "Error reading status from FT4222");
  EXPECT_NO_THROW(i2c->Transfer(&command, 1, nullptr, 0)) << "the interface stays usable";
}

TEST_F(Ft4222I2c, ControllerThatNeverGoesIdleFailsTheTransfer) {
  // Exactly as many busy answers as polls allowed: one poll more would find the controller idle
  // and the transfer would pass.
  Bridge::Get().QueueI2cStatus(std::vector<uint8_t>(Ft4222I2cInterface::kMaxIdlePolls, 0x01));
  const uint8_t command = 0x01;
  EXPECT_EQ(ErrorOf([&] { i2c->Transfer(&command, 1, nullptr, 0); }), "Error reading status from FT4222");
  EXPECT_EQ(StatusReads(), Ft4222I2cInterface::kMaxIdlePolls);
}

TEST_F(Ft4222I2c, BridgeFailuresOfWriteAndReadHaveTheirTexts) {
  const uint8_t command = 0x01;
  uint8_t answer = 0;
  Bridge::Get().FailNext("FT4222_I2CMaster_Write", FT4222_FAILED_TO_WRITE_DEVICE);
  EXPECT_EQ(ErrorOf([&] { i2c->Transfer(&command, 1, &answer, 1); }), "Error writing data over FT4222");
  // The write succeeds this time, so the same transfer gets as far as its read and reports the
  // other text.
  Bridge::Get().FailNext("FT4222_I2CMaster_Read", FT4222_FAILED_TO_READ_DEVICE);
  EXPECT_EQ(ErrorOf([&] { i2c->Transfer(&command, 1, &answer, 1); }), "Error reading data from FT4222");
}

}  // namespace
}  // namespace Halvex::Testing
