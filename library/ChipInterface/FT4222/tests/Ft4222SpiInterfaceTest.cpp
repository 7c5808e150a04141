// The plain SPI interface: fixed 5 MHz bus and padded full-duplex exchanges.
#include "Ft4222TestBridge.h"

namespace Halvex::Testing {
namespace {

using FtdiSim::Transaction;

// Checks that the bus settings stay fixed whatever is requested, and that a transfer is a single
// exchange in which the write bytes come first and padding clocks in the answer.
class Ft4222Spi : public Ft4222Test {};

TEST_F(Ft4222Spi, RunsAt5MHzWhateverTheSpeedAsked) {
  // One speed below and one above the fixed 5 MHz; neither these nor the later clock change has an
  // effect.
  for (unsigned long speed : {1000000ul, 20000000ul}) {
    auto spi = CreateSpiChipInterface<Type::FT4222>(speed, 0);
    EXPECT_EQ(spi->busKind, ChipInterface::BusKind::SPI);
    spi->SetBusClockFrequency(ChipInterface::BusClockFrequency::Hz20000000);
    const auto bus = Bridge::Get().Bus(Port::A);
    EXPECT_EQ(bus.BusClockHz(), 5000000u);
    EXPECT_EQ(bus.lines, SPI_IO_SINGLE);
    EXPECT_EQ(bus.polarity, CLK_IDLE_LOW);
    EXPECT_EQ(bus.phase, CLK_LEADING);
    EXPECT_EQ(Bridge::Get().Gpio().trigger, GPIO_TRIGGER_RISING);
  }
}

TEST_F(Ft4222Spi, ReadBytesFollowTheWrittenOnesInOneExchange) {
  auto spi = CreateSpiChipInterface<Type::FT4222>(5000000, 0);
  // The exchange is 2 + 3 = 5 bytes long. The two replies received during the command are dropped,
  // and the 0xFF padding clocks in the three that are returned.
  peripheral->QueueReply({0x01, 0x02, 0xA1, 0xA2, 0xA3});
  const uint8_t command[] = {0x85, 0x42};
  uint8_t answer[3] = {};
  spi->Transfer(command, 2, answer, 3);
  const auto log = peripheral->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, Transaction::Kind::SpiSingle);
  EXPECT_EQ(log[0].singleTx, (std::vector<uint8_t>{0x85, 0x42, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(log[0].endOfTransaction);
  EXPECT_EQ(std::vector<uint8_t>(answer, answer + 3), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));
}

TEST_F(Ft4222Spi, FailedOrShortExchangesThrow) {
  auto spi = CreateSpiChipInterface<Type::FT4222>(5000000, 0);
  std::vector<uint8_t> big(65535);
  uint8_t one = 0;
  EXPECT_NO_THROW(spi->Transfer(big.data(), big.size(), nullptr, 0));
  // Written and read lengths add up: 65535 + 1 = 65536 no longer fits in 16 bits, whereas 65535
  // alone passes above.
  EXPECT_EQ(ErrorOf([&] { spi->Transfer(big.data(), big.size(), &one, 1); }), "Error transferring data over FT4222");
  Bridge::Get().FailNext("FT4222_SPIMaster_SingleReadWrite", FT4222_IO_ERROR);
  EXPECT_EQ(ErrorOf([&] { spi->Transfer(&one, 1, &one, 1); }), "Error transferring data over FT4222");
  // The injected failure was used up, so the same interface works again.
  EXPECT_NO_THROW(spi->Transfer(&one, 1, &one, 1));
}

}  // namespace
}  // namespace Halvex::Testing
