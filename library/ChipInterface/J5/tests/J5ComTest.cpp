// The command layer against the emulated chip: what goes over the bus, and
// what the chip makes of it.
#include <gtest/gtest.h>

#include "ChipInterface/J5/J5Status.h"
#include "J5ChipBench.h"

namespace Halvex::Testing {
namespace {

using FtdiSim::J5Chip;
using Kind = BusCall::Kind;

// Over SPI a register write is a two-byte transfer: the register number with bit 7 set, then the
// value. Register 0x19 therefore goes out as 0x99. I2C messages are logged with other kinds and do
// not match.
bool IsRegisterWrite(const BusCall& call, uint8_t reg) {
  return call.kind == Kind::Transfer && call.out.size() == 2 && call.out[0] == (reg | 0x80);
}
bool IsRegisterWrite(const BusCall& call, uint8_t reg, uint8_t value) {
  return IsRegisterWrite(call, reg) && call.out[1] == value;
}
// A read sends only the register number with bit 7 clear, so the length and the first byte both
// tell it apart from a write.
bool IsRegisterRead(const BusCall& call, uint8_t reg) {
  return call.kind == Kind::Transfer && call.out.size() == 1 && call.out[0] == reg;
}
// Counts matches in the half-open range from `from` up to but not including `to`, adding each bool
// as 0 or 1. The type of the function pointer also selects the overload of IsRegisterWrite that
// ignores the value.
size_t Count(const std::vector<BusCall>& log, size_t from, size_t to, bool (*match)(const BusCall&, uint8_t),
             uint8_t reg) {
  size_t n = 0;
  for (size_t i = from; i < to; ++i) n += match(log[i], reg);
  return n;
}

class BothBuses : public ::testing::TestWithParam<J5Chip::Bus> {};

TEST_P(BothBuses, PingAnswersOnlyWhenThePoweredChipIsThere) {
  J5ChipBench bench(GetParam());
  J5Com_t* com = bench.Com();
  EXPECT_EQ(com->ping(com), YRX_ERROR_J5DRIVER_NOK);  // not powered: idle bus or no acknowledge
  bench.PowerUp();
  EXPECT_EQ(com->ping(com), 0);
}

TEST_P(BothBuses, RegistersReachTheChipAndReadBack) {
  J5ChipBench bench(GetParam());
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  ASSERT_EQ(com->upload_firmware_default(com), 0);
  // Each pass writes different values, for example 0x22 with polling and then 0x21 without it. A
  // write lost in the second pass would leave the first pass's value behind and fail the check.
  for (uint8_t check : {1, 0}) {
    com->check_flag = check;
    SCOPED_TRACE(check ? "mailbox status polled" : "no polling");
    uint8_t value = 0;
    ASSERT_EQ(com->set_pif_register(com, 44, 0x21 + check), 0);
    EXPECT_EQ(bench.Chip().PifRegister(44), 0x21 + check);
    ASSERT_EQ(com->get_pif_register(com, 44, &value), 0);
    EXPECT_EQ(value, 0x21 + check);
    ASSERT_EQ(com->set_xif_register(com, 1, 0x5A + check), 0);
    EXPECT_EQ(bench.Chip().XifRegister(1), 0x5A + check);
    ASSERT_EQ(com->get_xif_register(com, 1, &value), 0);
    EXPECT_EQ(value, 0x5A + check);
    ASSERT_EQ(com->set_sw_register(com, 19, 0x33 + check), 0);
    EXPECT_EQ(bench.Chip().SoftwareRegister(19), 0x33 + check);
    ASSERT_EQ(com->get_sw_register(com, 19, &value), 0);
    EXPECT_EQ(value, 0x33 + check);
    // The same chip serves both passes, so the action is checked as an increase by one and not as
    // an absolute count.
    const unsigned actions = bench.Chip().ActionCount(17);
    ASSERT_EQ(com->set_sw_action(com, 17), 0);
    EXPECT_EQ(bench.Chip().ActionCount(17), actions + 1);
  }
}

TEST_P(BothBuses, SampleIdIsAssembledFirstByteLeastSignificant) {
  J5ChipBench bench(GetParam());
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  uint32_t id = 0;
  ASSERT_EQ(com->get_sample_id(com, &id), 0);
  EXPECT_EQ(id, J5Chip::kSampleId);
}

TEST_P(BothBuses, FrameCounterFollowsTheChipsSweeps) {
  J5ChipBench bench(GetParam());
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  ASSERT_EQ(com->upload_firmware_default(com), 0);
  // Each software action 2 starts one sweep, and the 2 ms advance gives it time to finish before
  // the next is requested. Nothing happens in simulated time unless the clock is moved.
  for (int sweep = 0; sweep < 3; ++sweep) {
    ASSERT_EQ(com->set_sw_action(com, 2), 0);
    bench.Host().Advance(2000);
  }
  ASSERT_EQ(bench.Chip().FrameCounter(), 3u);
  uint32_t counter = 0;
  // The bench's own I2C record counts frames in software, which would not show what the chip
  // counted. A second record is therefore set up with counter mode 0. It borrows the bench's user
  // pointer and callbacks, so its traffic still reaches the same emulated chip.
  if (GetParam() == J5Chip::Bus::Spi) {
    ASSERT_EQ(com->read_frame_counter(com, &counter), 0);
  } else {
    J5Com_t registerMode{};
    j5_com_init_i2c(&registerMode, com->user, 0, {com->wait_us, nullptr, com->write, com->read, com->set_enable});
    ASSERT_EQ(registerMode.read_frame_counter(&registerMode, &counter), 0);
  }
  EXPECT_EQ(counter, 3u);
}

TEST_P(BothBuses, SlotsTheBusDoesNotOfferAnswerTwoWithoutTraffic) {
  J5ChipBench bench(GetParam());
  J5Com_t* com = bench.Com();
  uint8_t bytes[4] = {};
  std::vector<int> results;
  if (GetParam() == J5Chip::Bus::Spi) {
    results = {com->write_to_i2c_register(com, 1, bytes, 2), com->read_from_i2c_register(com, bytes, 2)};
  } else {
    results = {com->set_spi_register(com, 1, 2), com->get_spi_register(com, 1, bytes),
               com->write_to_spi_register(com, 1, bytes, 2), com->read_from_spi_register(com, 1, bytes, 2)};
  }
  for (int result : results) EXPECT_EQ(result, YRX_ERROR_J5DRIVER_NOT_SUPPORTED);
  // The chip was not powered up either, so an attempt to reach it would have left an entry here.
  // The refusal has to come from the command layer itself.
  EXPECT_TRUE(bench.Log().empty());
}

INSTANTIATE_TEST_SUITE_P(J5Com, BothBuses, ::testing::Values(J5Chip::Bus::Spi, J5Chip::Bus::I2c),
                         [](const auto& info) { return info.param == J5Chip::Bus::Spi ? "Spi" : "I2c"; });

TEST(J5ComSpi, PingNeedsExactlyTheLinkPattern) {
  J5ChipBench bench(J5Chip::Bus::Spi);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  ASSERT_EQ(com->ping(com), 0);
  ASSERT_EQ(bench.Log().size(), 2u);
  EXPECT_TRUE(IsRegisterRead(bench.Log()[0], 0x01));
  EXPECT_TRUE(IsRegisterRead(bench.Log()[1], 0x00));
  // Calls are numbered by their position in the log. The successful ping used 0 and 1, so index 2
  // is the first read of the next ping. A failed call is still logged, which is why the size grows
  // to three.
  bench.FailCall(2);
  EXPECT_EQ(com->ping(com), 1);
  EXPECT_EQ(bench.Log().size(), 3u);  // a failed first read ends the test
}

TEST(J5ComSpi, BuiltInUploadIsOneWritePerByteThenTheEndAndTheReadBack) {
  J5ChipBench bench(J5Chip::Bus::Spi);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  ASSERT_EQ(com->upload_firmware_default(com), 0);
  const auto& log = bench.Log();
  // Preamble (address low, high, write mode), 2,068 data bytes, end.
  ASSERT_GT(log.size(), 3u + J5_FIRMWARE_SPI_SIZE + 1);
  EXPECT_TRUE(IsRegisterWrite(log[0], 0x19, 0x00));
  EXPECT_TRUE(IsRegisterWrite(log[1], 0x18, 0x00));
  EXPECT_TRUE(IsRegisterWrite(log[2], 0x17, 0x01));
  // The address is set once, in the preamble. After that only data bytes are written to register
  // 0x13, so the chip has to advance the address itself, and a missing or repeated byte would
  // shift the rest of the image.
  for (size_t i = 0; i < J5_FIRMWARE_SPI_SIZE; ++i)
    ASSERT_TRUE(IsRegisterWrite(log[3 + i], 0x13, j5_firmware_spi[i])) << i;
  EXPECT_TRUE(IsRegisterWrite(log[3 + J5_FIRMWARE_SPI_SIZE], 0x1A, 0x00));
  // Read-back: idle at address 0, one status read, read-back mode, every byte, idle again.
  const size_t verify = 4 + J5_FIRMWARE_SPI_SIZE;
  EXPECT_EQ(Count(log, verify, log.size(), IsRegisterRead, 0x15), J5_FIRMWARE_SPI_SIZE);
  EXPECT_TRUE(IsRegisterWrite(log.back(), 0x17, 0x00));
  // With 2,068 image bytes the upload takes calls 0 to 2,071. The read-back adds three writes, one
  // status read, one mode write, 2,068 data reads and the closing write, which makes 4,146 calls
  // in all.
  EXPECT_EQ(log.size(), verify + 3 + 1 + 1 + J5_FIRMWARE_SPI_SIZE + 1);
  EXPECT_TRUE(bench.Chip().ProgramRunning());
  EXPECT_EQ(bench.Chip().Memory(J5_FIRMWARE_SPI_SIZE - 1), j5_firmware_spi[J5_FIRMWARE_SPI_SIZE - 1]);
}

TEST(J5ComSpi, UploadFailingMidwayStillEndsTheLoadAndVerifies) {
  J5ChipBench bench(J5Chip::Bus::Spi);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  // Three preamble writes come first, so call 1000 carries image byte 997. That byte never reaches
  // the chip, and the ones after it are not sent.
  bench.FailCall(1000);
  EXPECT_EQ(com->upload_firmware_default(com), YRX_ERROR_J5DRIVER_8051_VERIFY_FAIL);
  const auto& log = bench.Log();
  ASSERT_TRUE(IsRegisterWrite(log[1001], 0x1A, 0x00)) << "the end write follows the failed byte at once";
  EXPECT_EQ(Count(log, 1001, log.size(), IsRegisterWrite, 0x13), 0u);
  // The verification still reads the full image after the broken load, and its mismatch status is
  // what the caller gets, not the status 1 of the failed write.
  EXPECT_EQ(Count(log, 1001, log.size(), IsRegisterRead, 0x15), J5_FIRMWARE_SPI_SIZE);
}

TEST(J5ComSpi, CustomUploadStopsAtTheFirstFailureWithoutEndOrVerify) {
  J5ChipBench bench(J5Chip::Bus::Spi);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  const uint8_t image[5] = {0x02, 1, 2, 3, 4};
  // Calls 0 to 2 are the preamble and call 3 is the first image byte, so index 4 hits the second
  // byte. The five log entries include the failed call, and nothing follows it.
  bench.FailCall(4);
  EXPECT_EQ(com->upload_firmware_custom(com, image, 5), 1);
  EXPECT_EQ(bench.Log().size(), 5u);
  bench.ClearLog();
  // Index 4 is still marked to fail, but an empty image makes only calls 0 to 2 and so does not
  // reach it.
  EXPECT_EQ(com->upload_firmware_custom(com, image, 0), 0);
  EXPECT_EQ(bench.Log().size(), 3u);  // the preamble alone
}

TEST(J5ComSpi, VerifyReadsEveryByteAfterAMismatch) {
  J5ChipBench bench(J5Chip::Bus::Spi, Fault(&FtdiSim::J5ChipFaults::badVerify));
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  // The custom upload does not read the image back, so it succeeds despite the fault. The mismatch
  // appears only when verification is requested separately.
  ASSERT_EQ(com->upload_firmware_custom(com, j5_firmware_spi, J5_FIRMWARE_SPI_SIZE), 0);
  bench.ClearLog();
  EXPECT_EQ(com->verify_firmware(com, j5_firmware_spi, J5_FIRMWARE_SPI_SIZE), YRX_ERROR_J5DRIVER_8051_VERIFY_FAIL);
  EXPECT_EQ(Count(bench.Log(), 0, bench.Log().size(), IsRegisterRead, 0x15), J5_FIRMWARE_SPI_SIZE);
  // The mode register is put back to idle on the mismatch path too, so a failed verification does
  // not leave the chip in read-back mode.
  EXPECT_TRUE(IsRegisterWrite(bench.Log().back(), 0x17, 0x00));
}

TEST(J5ComSpi, StuckReadBackPortGivesUpAfterThirtyThreeDiscards) {
  J5ChipBench bench(J5Chip::Bus::Spi, Fault(&FtdiSim::J5ChipFaults::stuckFifo));
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  EXPECT_EQ(com->verify_firmware(com, j5_firmware_spi, J5_FIRMWARE_SPI_SIZE),
            YRX_ERROR_J5DRIVER_SRAM_FIFO_TIMEOUT_FAIL);
  const auto& log = bench.Log();
  // One status read comes first and another follows each discarded byte, so 33 discards go with 34
  // status reads.
  EXPECT_EQ(Count(log, 0, log.size(), IsRegisterRead, 0x14), 34u);
  EXPECT_EQ(Count(log, 0, log.size(), IsRegisterRead, 0x15), 33u);
  // Register 0x17 must not receive the read-back mode while stale bytes remain in the port. The 33
  // reads of 0x15 counted above are all discards, not image data.
  for (const BusCall& call : log) EXPECT_FALSE(IsRegisterWrite(call, 0x17, 0x02));
  uint32_t id = 0;
  // Reading the sample id depends on the same drained port, so it gives up with the same status.
  EXPECT_EQ(com->get_sample_id(com, &id), YRX_ERROR_J5DRIVER_SRAM_FIFO_TIMEOUT_FAIL);
}

TEST(J5ComSpi, FrameDataAndBurstWriteRespectTheirLimits) {
  J5ChipBench bench(J5Chip::Bus::Spi);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  // With polling off, a frame read makes exactly two bus calls, one for the command and one for
  // the data, which keeps the log easy to check.
  com->check_flag = 0;
  uint8_t* data = nullptr;
  EXPECT_EQ(com->read_frame_data(com, 0, &data), 0);  // no buffer: only an empty read
  EXPECT_EQ(com->read_frame_data(com, 1, &data), YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL);
  bench.GiveReadBuffer(16);
  bench.ClearLog();
  // Over SPI the buffer must be larger than the requested length: 16 bytes of buffer allow a read
  // of 15 but not of 16. The refusal comes before the command is sent, so no frame request is left
  // half done.
  EXPECT_EQ(com->read_frame_data(com, 16, &data), YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL);
  EXPECT_TRUE(bench.Log().empty());
  ASSERT_EQ(com->read_frame_data(com, 15, &data), 0);
  EXPECT_EQ(data, com->read_buffer);
  ASSERT_EQ(bench.Log().size(), 2u);
  EXPECT_EQ(bench.Log()[0].out, (std::vector<uint8_t>{0x8F, 0x9D, 0x00, 0xFF}));
  EXPECT_EQ(bench.Log()[1].inLength, 15u);

  bench.ClearLog();
  std::vector<uint8_t> bytes(39, 0x42);
  EXPECT_EQ(com->write_to_spi_register(com, 0x30, bytes.data(), 39), YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL);
  EXPECT_TRUE(bench.Log().empty());
  // The limit counts data bytes only. 38 of them plus the leading register byte make the 39-byte
  // message below, and register 0x30 appears there with its write bit set, as 0xB0.
  ASSERT_EQ(com->write_to_spi_register(com, 0x30, bytes.data(), 38), 0);
  ASSERT_EQ(bench.Log().size(), 1u);
  EXPECT_EQ(bench.Log()[0].out.size(), 39u);
  EXPECT_EQ(bench.Log()[0].out[0], 0xB0);
}

// Compares the whole message, so one that merely starts with the expected bytes does not match.
bool IsMessage(const BusCall& call, std::vector<uint8_t> bytes) {
  return call.kind == Kind::Write && call.out == bytes;
}

TEST(J5ComI2c, BuiltInUploadGoesInEightByteBlocksThenReadBackAndStart) {
  J5ChipBench bench(J5Chip::Bus::I2c);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  ASSERT_EQ(com->upload_firmware_default(com), 0);
  const auto& log = bench.Log();
  // Rounds up, so a partly filled last block counts as a full one. Block 158 starts at offset 157
  // * 8 = 1,256, which is 0x04E8 in the pointer message checked below.
  constexpr size_t blocks = (J5_FIRMWARE_I2C_SIZE + 7) / 8;
  ASSERT_EQ(blocks, 158u);
  // Each block takes two messages, one to set the pointer and one for the data. Then come one
  // pointer write for the read-back, one read per image byte and the start message.
  ASSERT_EQ(log.size(), 2 * blocks + 1 + J5_FIRMWARE_I2C_SIZE + 1);
  const BusCall& last = log[2 * blocks - 1];
  EXPECT_TRUE(IsMessage(log[2 * blocks - 2], {0x01, 0x04, 0xE8}));  // offset 1,256
  ASSERT_EQ(last.out.size(), 10u);
  // Two header bytes precede the data, so index 8 holds the seventh data byte. The image ends
  // there, and the eighth place is a padding zero.
  EXPECT_EQ(last.out[8], j5_firmware_i2c[J5_FIRMWARE_I2C_SIZE - 1]);
  EXPECT_EQ(last.out[9], 0x00);
  EXPECT_TRUE(IsMessage(log[2 * blocks], {0x01, 0x00, 0x00}));
  EXPECT_TRUE(IsMessage(log.back(), {0x03}));
  // Every write is followed by the 200 us settle time; the start by 1 ms more.
  EXPECT_EQ(std::count(bench.Waits().begin(), bench.Waits().end(), 200u), static_cast<long>(2 * blocks + 2));
  EXPECT_EQ(bench.Waits().back(), 1000u);
  EXPECT_TRUE(bench.Chip().ProgramRunning());
}

TEST(J5ComI2c, ImageBeyondTheSixteenBitPointerIsRefusedWithoutTraffic) {
  J5ChipBench bench(J5Chip::Bus::I2c);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  // A 16-bit pointer can address 65,536 bytes and this image has 65,537. Sent anyway, its last
  // byte would need an offset that does not fit the pointer message.
  const std::vector<uint8_t> image(0x10001, 0x02);
  EXPECT_EQ(com->upload_firmware_custom(com, image.data(), static_cast<uint32_t>(image.size())),
            YRX_ERROR_J5DRIVER_NOK);
  EXPECT_TRUE(bench.Log().empty());
}

TEST(J5ComI2c, ShortLastBlockIsPaddedWithZeros) {
  J5ChipBench bench(J5Chip::Bus::I2c);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  const uint8_t image[9] = {0x02, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(com->upload_firmware_custom(com, image, 9), 0);
  const auto& log = bench.Log();
  // Nine bytes make two blocks of two messages each. This upload neither reads back nor starts the
  // program, so nothing follows them.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(IsMessage(log[0], {0x01, 0x00, 0x00}));
  EXPECT_TRUE(IsMessage(log[1], {0x02, 0x08, 0x02, 1, 2, 3, 4, 5, 6, 7}));
  // The pointer is sent again with the new offset before each block, not left to advance from the
  // previous one.
  EXPECT_TRUE(IsMessage(log[2], {0x01, 0x00, 0x08}));
  EXPECT_TRUE(IsMessage(log[3], {0x02, 0x08, 8, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(J5ComI2c, MismatchIsReportedAndTheProgramNotStarted) {
  J5ChipBench bench(J5Chip::Bus::I2c, Fault(&FtdiSim::J5ChipFaults::badVerify));
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  EXPECT_EQ(com->upload_firmware_custom_verify_and_boot(com, j5_firmware_i2c, J5_FIRMWARE_I2C_SIZE),
            YRX_ERROR_J5DRIVER_8051_VERIFY_FAIL);
  // The one-byte message 0x03 starts the program. It must not appear after a failed comparison, or
  // the chip would run an image that does not match.
  for (const BusCall& call : bench.Log()) EXPECT_FALSE(IsMessage(call, {0x03}));
  EXPECT_FALSE(bench.Chip().ProgramRunning());
}

TEST(J5ComI2c, EmptyImageIsStartedAtOnce) {
  J5ChipBench bench(J5Chip::Bus::I2c);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  // A null image is accepted with length 0. The pointer is still set for the read-back, but with
  // no bytes to compare the start follows directly.
  EXPECT_EQ(com->upload_firmware_custom_verify_and_boot(com, nullptr, 0), 0);
  ASSERT_EQ(bench.Log().size(), 2u);
  EXPECT_TRUE(IsMessage(bench.Log()[0], {0x01, 0x00, 0x00}));
  EXPECT_TRUE(IsMessage(bench.Log()[1], {0x03}));
  // The first call left two log entries, so the second sets its pointer with call 2 and sends the
  // start as call 3.
  bench.FailCall(3);
  EXPECT_EQ(com->upload_firmware_custom_verify_and_boot(com, nullptr, 0), 1);  // the start's own status
}

TEST(J5ComI2c, SoftwareCounterCountsSuccessfulFrameReadsOnly) {
  J5ChipBench bench(J5Chip::Bus::I2c);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  ASSERT_EQ(com->upload_firmware_default(com), 0);
  uint8_t* data = nullptr;
  EXPECT_EQ(com->read_frame_data(com, 8, &data), YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL);
  // Over I2C the buffer may be filled completely: 8 bytes of buffer serve a read of 8, whereas the
  // SPI path needs room for one more.
  bench.GiveReadBuffer(8);
  uint32_t before = 0, after = 0;
  // Only the difference between two readings is checked, so the test does not depend on where the
  // software counter starts.
  ASSERT_EQ(com->read_frame_counter(com, &before), 0);
  ASSERT_EQ(com->read_frame_data(com, 8, &data), 0);
  ASSERT_EQ(com->read_frame_data(com, 8, &data), 0);
  bench.FailCall(bench.Log().size() + 1);  // the read after the action
  EXPECT_EQ(com->read_frame_data(com, 8, &data), 1);
  ASSERT_EQ(com->read_frame_counter(com, &after), 0);
  // The third read had already sent its action when the data transfer failed. The chip therefore
  // swept three times, while the software counter gained only two.
  EXPECT_EQ(after - before, 2u);
  EXPECT_EQ(bench.Chip().FrameCounter(), 3u);  // each read made the chip sweep
}

TEST(J5ComI2c, RegisterWriteIsLimitedToThirtyTwoBytes) {
  J5ChipBench bench(J5Chip::Bus::I2c);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  std::vector<uint8_t> bytes(33, 7);
  EXPECT_EQ(com->write_to_i2c_register(com, 0x40, bytes.data(), 33), YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL);
  EXPECT_TRUE(bench.Log().empty());
  // The register byte is not part of the limit: 32 data bytes make a 33-byte message.
  ASSERT_EQ(com->write_to_i2c_register(com, 0x40, bytes.data(), 32), 0);
  ASSERT_EQ(bench.Log().size(), 1u);
  EXPECT_EQ(bench.Log()[0].out.size(), 33u);
}

TEST(J5ComI2c, NoAcknowledgeIsABusFailure) {
  J5ChipBench bench(J5Chip::Bus::I2c, Fault(&FtdiSim::J5ChipFaults::nack));
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  uint8_t value = 0;
  EXPECT_EQ(com->ping(com), YRX_ERROR_J5DRIVER_NOK);
  EXPECT_EQ(com->get_pif_register(com, 44, &value), YRX_ERROR_J5DRIVER_NOK);
}

// The firmware timer at 17 Hz runs at its measured 17.04938 Hz; each frame
// raises the interrupt line, which stays up until software action 11.
TEST(J5ChipFrames, FramesRaiseTheInterruptUntilAcknowledged) {
  J5ChipBench bench(J5Chip::Bus::Spi);
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  ASSERT_EQ(com->upload_firmware_default(com), 0);
  // The results of these writes are not checked here. A lost one would show in the frame rate
  // expected below.
  for (auto [reg, value] : {std::pair<uint8_t, uint8_t>{6, 0}, {0, 17}, {1, 0}}) com->set_sw_register(com, reg, value);
  com->set_sw_action(com, 0);
  EXPECT_DOUBLE_EQ(bench.Chip().FrameRateHz(), 17.04938);
  const uint64_t period = 58653;  // microseconds of one frame at 17.04938 Hz, rounded down
  // Frames come only from tasks that fall due while the clock moves, so one period of 58,653 us is
  // just enough for the first.
  bench.Host().Advance(period);
  EXPECT_EQ(bench.Chip().FrameCounter(), 1u);
  EXPECT_FALSE(bench.Host().InterruptLine()) << "no signalling before action 7";
  com->set_sw_action(com, 7);
  bench.Host().Advance(period);
  EXPECT_EQ(bench.Chip().FrameCounter(), 2u);
  EXPECT_TRUE(bench.Host().InterruptLine());
  EXPECT_EQ(bench.Chip().ReplacedFrames(), 1u);  // frame 1 was never read
  // The line is still high from frame 2. It has to drop here, or the later check could not tell a
  // new frame's signal from the old one.
  com->set_sw_action(com, 11);
  EXPECT_FALSE(bench.Host().InterruptLine());
  // Brings the three advances to one second in total. Seventeen frames need about 997,104 us and
  // an eighteenth would need about 1,055,757, so the counter must stop at 17.
  bench.Host().Advance(1000000 - 2 * period);
  EXPECT_EQ(bench.Chip().FrameCounter(), 17u);
  EXPECT_TRUE(bench.Host().InterruptLine());
  // Action 1 stops the timer, so another full second adds no frame.
  com->set_sw_action(com, 1);
  bench.Host().Advance(1000000);
  EXPECT_EQ(bench.Chip().FrameCounter(), 17u);
}

TEST(J5ChipFrames, NoInterruptFaultKeepsTheLineLow) {
  J5ChipBench bench(J5Chip::Bus::Spi, Fault(&FtdiSim::J5ChipFaults::noInterrupt));
  bench.PowerUp();
  J5Com_t* com = bench.Com();
  ASSERT_EQ(com->upload_firmware_default(com), 0);
  com->set_sw_action(com, 7);
  com->set_sw_action(com, 2);
  bench.Host().Advance(5000);
  // The sweep itself must have completed. Otherwise a low line would only show that there was no
  // frame to signal.
  EXPECT_EQ(bench.Chip().FrameCounter(), 1u);
  EXPECT_FALSE(bench.Host().InterruptLine());
}

}  // namespace
}  // namespace Halvex::Testing
