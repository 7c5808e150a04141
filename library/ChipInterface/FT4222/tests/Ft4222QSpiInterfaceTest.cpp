// The quad-SPI interface: clock table, line modes, the command header and
// the data conversion on the wire.
#include "ChipInterface/FT4222/Ft4222QSpiInterface.h"
#include "Ft4222TestBridge.h"

namespace Halvex::Testing {
namespace {

using FtdiSim::Transaction;
using Q = QSpiChipInterface;
using F = ChipInterface::BusClockFrequency;

// Checks what quad-SPI transfers put on the wire and how the bus is configured for them. A
// transfer buffer starts with four address bytes, which are turned into a 32-bit header sent on
// one line; data follows on one, two or four lines, with a conversion that depends on the line
// count. The fixture's Create builds an interface with common defaults and empties the
// peripheral's log, so tests see just their own transfers. QSpiHeader is also tested directly,
// without a bridge.
class Ft4222QSpi : public Ft4222Test {
 protected:
  std::unique_ptr<QSpiChipInterface> Create(Q::SpiLineNumber lines, F frequency = F::Hz6000000,
                                            Q::TriggerEdge edge = Q::TriggerEdge::Falling,
                                            ChipInterface::TriggerMode mode = ChipInterface::TriggerMode::Level) {
    auto chip = CreateQSpiChipInterface<Type::FT4222>(frequency, Q::ClockPolarity::Low, Q::ClockPhase::Trailing,
                                                      edge, mode, 0, lines);
    peripheral->ClearLog();
    return chip;
  }
};

TEST_F(Ft4222QSpi, QuadReadSendsTheHeaderOnOneLineAndSwapsNibbles) {
  auto qspi = Create(Q::SpiLineNumber::Quad);
  peripheral->QueueReply({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  // The address sits in the first four bytes and the answer overwrites the buffer from byte 0, so
  // the address is gone after the read.
  uint8_t buffer[8] = {0x24, 0x00, 0x00, 0x60};
  qspi->Transfer(nullptr, 0, buffer, 8);
  const auto log = peripheral->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, Transaction::Kind::SpiMulti);
  // The header is 0x07600024, sent low byte first with the bits of each byte reversed: 24, 00, 60,
  // 07 become 24, 00, 06, E0.
  EXPECT_EQ(log[0].singleTx, (std::vector<uint8_t>{0x24, 0x00, 0x06, 0xE0}));
  EXPECT_TRUE(log[0].multiTx.empty());
  EXPECT_EQ(log[0].readCount, 8u);
  EXPECT_EQ(log[0].lines, 4u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8),
            (std::vector<uint8_t>{0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F}));
}

TEST_F(Ft4222QSpi, SingleLineWriteIsOneCallOfHeaderAndReversedData) {
  auto qspi = Create(Q::SpiLineNumber::Single);
  const uint8_t buffer[8] = {0x14, 0x00, 0x00, 0x60, 0x01, 0x80, 0x0F, 0x35};
  // The length counts the data after the four address bytes, so 4 here means that 8 bytes of the
  // buffer are used.
  qspi->Transfer(buffer, 4, nullptr, 0);
  const auto log = peripheral->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, Transaction::Kind::SpiSingle);
  EXPECT_EQ(Bridge::Get().CallCount("FT4222_SPIMaster_SingleWrite"), 1u);
  // Header 0x00600015 goes out as A8, 00, 06, 00. The data bytes are bit-reversed too: 0x35 is
  // 00110101 and becomes 10101100, or 0xAC.
  EXPECT_EQ(log[0].singleTx, (std::vector<uint8_t>{0xA8, 0x00, 0x06, 0x00, 0x80, 0x01, 0xF0, 0xAC}));
}

TEST_F(Ft4222QSpi, SingleLineReadClocksZerosAndReversesWholeWords) {
  auto qspi = Create(Q::SpiLineNumber::Single);
  // The exchange is 4 header bytes plus 6 data bytes. The first four replies arrive while the
  // header is going out and are dropped.
  peripheral->QueueReply({0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  uint8_t buffer[6] = {0x24, 0x00, 0x00, 0x60};
  qspi->Transfer(nullptr, 0, buffer, 6);
  const auto log = peripheral->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].singleTx, (std::vector<uint8_t>{0x24, 0x00, 0x06, 0xC0, 0, 0, 0, 0, 0, 0}));
  // One whole word is converted; the two trailing bytes pass unchanged.
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), (std::vector<uint8_t>{0x80, 0x40, 0xC0, 0x20, 0x05, 0x06}));
}

TEST_F(Ft4222QSpi, ReadRunsBeforeWriteAndEmptyPartsAreSkipped) {
  auto qspi = Create(Q::SpiLineNumber::Dual);
  uint8_t read[8] = {0x10, 0, 0, 0};
  const uint8_t write[8] = {0x20, 0, 0, 0, 1, 2, 3, 4};
  // Non-null buffers with zero lengths send nothing, not even a header.
  qspi->Transfer(write, 0, read, 0);
  EXPECT_TRUE(peripheral->Log().empty());
  peripheral->QueueReply({0x12, 0x34, 0x56, 0x78});
  qspi->Transfer(write, 4, read, 4);
  const auto log = peripheral->Log();
  ASSERT_EQ(log.size(), 2u);
  // The first entry is the read although the write is the first argument; its reply is queued
  // beforehand for that reason.
  EXPECT_EQ(log[0].readCount, 4u);
  EXPECT_EQ(log[0].lines, 2u);
  EXPECT_EQ(log[1].readCount, 0u);
  EXPECT_EQ(log[1].multiTx, (std::vector<uint8_t>{1, 2, 3, 4})) << "dual lines convert nothing";
  EXPECT_EQ(std::vector<uint8_t>(read, read + 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
}

// Address byte 0 gives the low bits, with its lowest two replaced by 01 for a write and 00 for a
// read: 0x16 written becomes 0x15. Bytes 1 and 3 land in bits 8-15 and 16-23, and byte 2 is
// dropped. Bits 24-25 are set for the lengths of 5 and 8, and bit 26 for dual and quad lines. The
// last row shows it together: FF, A5, 00, 5A read as 5 bytes on two lines gives 0x075AA5FC.
TEST(QSpiHeader, FollowsTheAddressBytesLengthDirectionAndLines) {
  struct Case {
    std::vector<uint8_t> address;
    size_t length;
    bool write;
    Q::SpiLineNumber lines;
    uint32_t header;
  };
  const Case cases[] = {
      {{0x24, 0x00, 0x00, 0x60}, 8, false, Q::SpiLineNumber::Quad, 0x07600024},
      {{0x24, 0x00, 0x00, 0x60}, 4, false, Q::SpiLineNumber::Quad, 0x04600024},  // 4 bytes: bits 24-25 clear
      {{0x14, 0x00, 0x00, 0x60}, 4, true, Q::SpiLineNumber::Single, 0x00600015},
      {{0x16, 0x00, 0xFF, 0x60}, 4, true, Q::SpiLineNumber::Single, 0x00600015},  // A0 bit 1 and A2 ignored
      {{0xFF, 0xA5, 0x00, 0x5A}, 5, false, Q::SpiLineNumber::Dual, 0x075AA5FC},
  };
  for (const auto& c : cases) EXPECT_EQ(QSpiHeader(c.address.data(), c.length, c.write, c.lines), c.header);
}

TEST_F(Ft4222QSpi, ClockTableGivesEachBusClockAndAChangeKeepsTheDivisor) {
  // The enumerator names are nominal: Hz940000 really runs at 937500 Hz, while the other rows
  // match their names.
  const std::pair<F, uint32_t> rows[] = {
      {F::Hz940000, 937500},     {F::Hz1250000, 1250000},   {F::Hz2500000, 2500000},   {F::Hz5000000, 5000000},
      {F::Hz6000000, 6000000},   {F::Hz7500000, 7500000},   {F::Hz10000000, 10000000}, {F::Hz12000000, 12000000},
      {F::Hz15000000, 15000000}, {F::Hz20000000, 20000000},
  };
  for (const auto& [frequency, hz] : rows) {
    // Destroyed at the end of each round, so the next frequency is set up on a port that has been
    // released.
    auto qspi = Create(Q::SpiLineNumber::Quad, frequency);
    EXPECT_EQ(Bridge::Get().Bus(Port::A).BusClockHz(), hz);
  }
  auto qspi = Create(Q::SpiLineNumber::Single, F::Hz6000000);
  qspi->SetBusClockFrequency(F::Hz15000000);
  EXPECT_EQ(Bridge::Get().Bus(Port::A).BusClockHz(), 15000000u);
  // The cast makes a frequency with no row in the table. The refused change must leave the earlier
  // 15 MHz in force, as the next check shows.
  EXPECT_EQ(ErrorOf([&] { qspi->SetBusClockFrequency(static_cast<F>(8000000)); }),
            "Wrong QSPI frequency, check BusClockFrequency available values");
  EXPECT_EQ(Bridge::Get().Bus(Port::A).BusClockHz(), 15000000u);
}

TEST_F(Ft4222QSpi, BusSettingsFollowTheArguments) {
  struct Case {
    Q::TriggerEdge edge;
    ChipInterface::TriggerMode mode;
    int trigger;
  };
  // The mode selects between edge and level constants and the edge selects the direction, so four
  // rows cover every combination of the two.
  const Case cases[] = {
      {Q::TriggerEdge::Rising, ChipInterface::TriggerMode::Edge, GPIO_TRIGGER_RISING},
      {Q::TriggerEdge::Falling, ChipInterface::TriggerMode::Edge, GPIO_TRIGGER_FALLING},
      {Q::TriggerEdge::Rising, ChipInterface::TriggerMode::Level, GPIO_TRIGGER_LEVEL_HIGH},
      {Q::TriggerEdge::Falling, ChipInterface::TriggerMode::Level, GPIO_TRIGGER_LEVEL_LOW},
  };
  for (const auto& c : cases) {
    auto qspi = Create(Q::SpiLineNumber::Dual, F::Hz6000000, c.edge, c.mode);
    EXPECT_EQ(qspi->busKind, ChipInterface::BusKind::QSPI);
    const auto bus = Bridge::Get().Bus(Port::A);
    EXPECT_EQ(bus.lines, SPI_IO_DUAL);
    EXPECT_EQ(bus.polarity, CLK_IDLE_LOW);
    EXPECT_EQ(bus.phase, CLK_TRAILING);
    EXPECT_EQ(bus.drivingStrength[0], DS_4MA);
    EXPECT_EQ(bus.drivingStrength[2], DS_4MA);
    EXPECT_EQ(Bridge::Get().Gpio().trigger, c.trigger);
  }
}

TEST_F(Ft4222QSpi, RefusesUnknownClocksAndLineModesWithNothingLeftOpen) {
  // Create itself throws here, so no interface object exists and the constructor has to release
  // what it had opened.
  EXPECT_EQ(ErrorOf([&] { Create(Q::SpiLineNumber::Quad, static_cast<F>(8000000)); }),
            "Wrong QSPI frequency, check BusClockFrequency available values");
  EXPECT_EQ(Bridge::Get().CallCount("FT4222_SetClock"), 0u) << "nothing sent to the port";
  EXPECT_EQ(Bridge::Get().OpenHandleCount(), 0u);
  // An unknown line count is only required to leave no handle open; how far the clock set-up got
  // is not checked.
  EXPECT_EQ(ErrorOf([&] { Create(static_cast<Q::SpiLineNumber>(3)); }), "Invalid Spi mode");
  EXPECT_EQ(Bridge::Get().OpenHandleCount(), 0u);
}

TEST_F(Ft4222QSpi, PartsBeyond16BitSizesAndBridgeFailuresThrow) {
  auto single = Create(Q::SpiLineNumber::Single);
  // The 4 header bytes count towards the 16-bit size: 65532 + 4 = 65536 is one too many, while
  // 65531 + 4 = 65535 just fits.
  std::vector<uint8_t> buffer(65532 + 4);
  EXPECT_EQ(ErrorOf([&] { single->Transfer(nullptr, 0, buffer.data(), 65532); }),
            "Error reading data over FT4222:QSPI");
  EXPECT_NO_THROW(single->Transfer(nullptr, 0, buffer.data(), 65531));
  Bridge::Get().FailNext("FT4222_SPIMaster_SingleWrite", FT4222_IO_ERROR);
  EXPECT_EQ(ErrorOf([&] { single->Transfer(buffer.data(), 4, nullptr, 0); }), "Error writing data over FT4222:QSPI");
  // Releases the port before the quad interface is created on it.
  single.reset();
  auto quad = Create(Q::SpiLineNumber::Quad);
  // On four lines reads and writes go through the same bridge function, so the error text is what
  // tells the two directions apart.
  Bridge::Get().FailNext("FT4222_SPIMaster_MultiReadWrite", FT4222_IO_ERROR);
  EXPECT_EQ(ErrorOf([&] { quad->Transfer(nullptr, 0, buffer.data(), 8); }), "Error reading data over FT4222:QSPI");
  Bridge::Get().FailNext("FT4222_SPIMaster_MultiReadWrite", FT4222_IO_ERROR);
  EXPECT_EQ(ErrorOf([&] { quad->Transfer(buffer.data(), 8, nullptr, 0); }), "Error writing data over FT4222:QSPI");
}

}  // namespace
}  // namespace Halvex::Testing
