// Driver lifecycle, locking, register access and chip bring-up against the
// emulated chip.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "J5DriverBench.h"

namespace Halvex::Testing {
namespace {

using FtdiSim::J5Chip;
using FtdiSim::J5ChipFaults;

// Over the SPI mailbox a PIF read is exactly three bytes with bit 7 of the address clear. Writes
// set that bit and carry a fourth byte, so they are not counted.
size_t PifReads(const std::vector<BusCall>& log, uint8_t address) {
  size_t reads = 0;
  for (const BusCall& call : log)
    reads += call.out == std::vector<uint8_t>{0x8F, address, 0};
  return reads;
}

// Waits are told apart by length alone, so a count is only meaningful for a duration that one step
// of the tested operation uses.
size_t CountOf(const std::vector<uint32_t>& waits, uint32_t us) {
  return static_cast<size_t>(std::count(waits.begin(), waits.end(), us));
}

TEST(J5DriverStatus, NamesComeFromTheTableAndAnythingElseIsUnknown) {
  const std::pair<int, const char*> cases[] = {
      {-2, "unknown"},
      {-1, "YRX_ERROR_J5DRIVER_UNINITIALIZED"},
      {0, "unknown"},
      {1, "YRX_ERROR_J5DRIVER_NOK"},
      {3, "YRX_ERROR_J5DRIVER_BUSY"},
      {17, "YRX_ERROR_J5DRIVER_ERROR_FRAME_AREA_END_OUT_OF_SCOPE"},
      {29, "YRX_ERROR_J5DRIVER_RX_PLL_LOCK_FAIL"},
      {30, "unknown"},
  };
  // Status 0 has no name of its own, and the values just outside the table, -2 and 30, must not
  // index past its ends.
  for (const auto& [status, name] : cases) EXPECT_STREQ(j5driver_status_name(status), name) << status;
}

class DriverOnBothBuses : public ::testing::TestWithParam<J5Chip::Bus> {};

TEST_P(DriverOnBothBuses, InitBringsTheChipUpWithTheDefaultFrame) {
  J5DriverBench bench(GetParam());
  J5_t* driver = bench.Driver();
  ASSERT_EQ(j5driver_init(driver, true), 0);

  // With `true`, init drives the enable line low and then high, so the chip starts from a known
  // state even if it was already powered.
  EXPECT_EQ(bench.EnableCalls(), (std::vector<bool>{false, true}));
  const J5Chip& chip = bench.Chip();
  EXPECT_TRUE(chip.ProgramRunning());
  EXPECT_EQ(chip.PifRegister(74), 0x62);                 // oscillator switched over
  EXPECT_EQ(chip.PifRegister(114) & 0xC0, 0xC0);         // oscillator and common PLL locked
  // The two registers are ANDed first, so bit 7 survives only if it is set in both.
  EXPECT_EQ(chip.PifRegister(105) & chip.PifRegister(100) & 0x80, 0x80);
  EXPECT_EQ(chip.PifRegister(107), 18);
  EXPECT_EQ(chip.PifRegister(117) & 0x60, 0x40);         // TX power 2
  EXPECT_EQ(chip.PifRegister(15) & 0x01, 0);             // no downconversion
  EXPECT_EQ(chip.PifRegister(27), 3);
  EXPECT_EQ(chip.ActionCount(17), 1u);
  EXPECT_EQ(chip.ActionCount(5), 1u);                    // trigger method 0

  // The results start at -1, so a getter that wrote nothing could not pass for the expected start
  // of 0.
  float start = -1, end = -1;
  uint32_t size = 0;
  j5driver_get_frame_area(driver, &start, &end);
  j5driver_get_frame_read_size(driver, &size);
  EXPECT_FLOAT_EQ(start, 0.0f);
  EXPECT_FLOAT_EQ(end, 9.862375f);
  EXPECT_EQ(size, 4608u);
  EXPECT_EQ(driver->sampler_frequency, 243000000u);
  EXPECT_EQ(driver->bytes_per_counter, 3);
  EXPECT_EQ(driver->iterations, 8);
  EXPECT_EQ(driver->pulses_per_step, 10);
  EXPECT_EQ(driver->dac_max, 2047);
  EXPECT_EQ(bench.lockCalls, bench.unlockCalls);
}

TEST_P(DriverOnBothBuses, EachFaultOfTheChipGivesItsStatus) {
  struct Case {
    const char* name;
    bool J5ChipFaults::*fault;
    int status;
  };
  const Case cases[] = {
      {"oscillator", &J5ChipFaults::oscillator, YRX_ERROR_J5DRIVER_OSC_LOCK_FAIL},
      {"common PLL", &J5ChipFaults::commonPll, YRX_ERROR_J5DRIVER_COMMON_PLL_LOCK_FAIL},
      {"TX PLL", &J5ChipFaults::txPll, YRX_ERROR_J5DRIVER_TX_PLL_LOCK_FAIL},
      {"RX PLL", &J5ChipFaults::rxPll, YRX_ERROR_J5DRIVER_RX_PLL_LOCK_FAIL},
      {"verify", &J5ChipFaults::badVerify, YRX_ERROR_J5DRIVER_8051_VERIFY_FAIL},
      // Over I2C the read-back has no port to drain, so a stuck one changes nothing there.
      {"read-back port", &J5ChipFaults::stuckFifo,
       GetParam() == J5Chip::Bus::Spi ? YRX_ERROR_J5DRIVER_SRAM_FIFO_TIMEOUT_FAIL : 0},
      {"acknowledge", &J5ChipFaults::nack, GetParam() == J5Chip::Bus::I2c ? YRX_ERROR_J5DRIVER_NOK : 0},
  };
  // Each case gets a fresh bench, so no register or program state carries over from the previous
  // fault.
  for (const Case& c : cases) {
    J5DriverBench bench(GetParam(), Fault(c.fault));
    EXPECT_EQ(j5driver_init(bench.Driver(), true), c.status) << c.name;
    // The early exits must release their locks as well. One missing unlock on a failure path would
    // unbalance these counts.
    EXPECT_EQ(bench.lockCalls, bench.unlockCalls) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(J5Driver, DriverOnBothBuses, ::testing::Values(J5Chip::Bus::Spi, J5Chip::Bus::I2c),
                         [](const auto& info) { return info.param == J5Chip::Bus::Spi ? "Spi" : "I2c"; });

TEST(J5DriverLocking, WithoutALockObjectNothingIsLocked) {
  // The last argument makes the bench pass a null lock object. The driver must then skip both
  // callbacks, not call them with null.
  J5DriverBench bench(J5Chip::Bus::Spi, {}, false);
  ASSERT_EQ(j5driver_init(bench.Driver(), true), 0);
  EXPECT_EQ(j5driver_set_pif_register(bench.Driver(), 66, 3), 0);
  EXPECT_EQ(bench.lockCalls, 0u);
  EXPECT_EQ(bench.unlockCalls, 0u);
}

TEST(J5DriverLocking, ARefusingLockStopsEveryOperationBeforeTheBus) {
  J5DriverBench bench(J5Chip::Bus::Spi);
  bench.PowerUp();
  // Set only after power-up, so the chip is able to answer and the empty log below can only be due
  // to the lock.
  bench.lockFails = true;
  J5_t* driver = bench.Driver();
  uint8_t value = 0;
  EXPECT_EQ(j5driver_init(driver, true), YRX_ERROR_J5DRIVER_BUSY);
  EXPECT_EQ(j5driver_set_pif_register(driver, 44, 1), YRX_ERROR_J5DRIVER_BUSY);
  EXPECT_EQ(j5driver_get_pif_register(driver, 44, &value), YRX_ERROR_J5DRIVER_BUSY);
  EXPECT_EQ(j5driver_setup_plls(driver, 3), YRX_ERROR_J5DRIVER_BUSY);
  EXPECT_EQ(j5driver_ldo_enable_all(driver), YRX_ERROR_J5DRIVER_BUSY);
  EXPECT_TRUE(bench.Log().empty());
  // The lock is taken before the enable line is touched, so a refused init cannot power-cycle a
  // chip that another operation is using.
  EXPECT_TRUE(bench.EnableCalls().empty());
  EXPECT_EQ(bench.unlockCalls, 0u);
}

TEST_F(BroughtUp, AnInnerLockRefusedMidwayEndsTheOperationThere) {
  // A known starting value makes a stray write visible. Had the segment write gone through, 3
  // shifted to bit 4 would have turned 0x0F into 0x3F.
  ASSERT_EQ(j5driver_set_pif_register(driver, 52, 0x0F), 0);
  // Outer lock and the read's lock granted, the write's refused.
  const unsigned granted = bench.lockCalls + 2;
  bench.refuseLock = [&] { return bench.lockCalls > granted; };
  EXPECT_EQ(j5driver_set_pif_segment(driver, 52, 0xF0, 3), YRX_ERROR_J5DRIVER_BUSY);
  EXPECT_EQ(bench.Chip().PifRegister(52), 0x0F);
  // Attempts minus refusals gives the locks that were granted, and exactly those must be released.
  // The outer lock is among them although the inner one failed.
  EXPECT_EQ(bench.lockCalls - bench.refusedLocks, bench.unlockCalls);

  // A refused lock around a PLL's status read counts as that PLL not locking.
  const std::pair<size_t, int> plls[] = {{1, YRX_ERROR_J5DRIVER_TX_PLL_LOCK_FAIL},
                                         {2, YRX_ERROR_J5DRIVER_RX_PLL_LOCK_FAIL}};
  for (const auto& [calibrations, status] : plls) {
    bench.ClearLog();
    // Refuses locks while exactly this many 1,500 us waits have been logged, which places the
    // refusal after the first or the second calibration. ClearLog at the top of the loop restarts
    // that count. The explicit capture is needed because C++17 does not let a lambda capture a
    // structured binding by name alone.
    bench.refuseLock = [&, calibrations = calibrations] { return CountOf(bench.Waits(), 1500) == calibrations; };
    EXPECT_EQ(j5driver_setup_plls(driver, 3), status);
    EXPECT_EQ(bench.lockCalls - bench.refusedLocks, bench.unlockCalls);
  }
}

TEST(J5DriverLifecycle, CreateMakesThreeTimersAndDestroyReleasesThem) {
  auto bench = std::make_unique<J5DriverBench>(J5Chip::Bus::Spi);
  J5_t* driver = bench->Driver();
  // The timers are members of the driver record, so their addresses identify them, and the
  // comparison also fixes the order of creation and release.
  const std::vector<const J5DriverTimer*> timers{&driver->frame_ready_poll_timer, &driver->sweep_timer,
                                                 &driver->notify_timer};
  EXPECT_EQ(bench->createdTimers, timers);
  EXPECT_TRUE(bench->Log().empty()) << "creating the driver leaves the chip alone";
  j5driver_destroy(driver);
  EXPECT_EQ(bench->destroyedTimers, timers);
}

TEST(J5DriverLifecycle, SecondInitStartsOverButKeepsTheModes) {
  J5DriverBench bench(J5Chip::Bus::Spi);
  J5_t* driver = bench.Driver();
  ASSERT_EQ(j5driver_init(driver, true), 0);
  // These three modes must survive the second init, while the frame area and downconversion set
  // after them must return to their defaults. All are given values that differ from what a fresh
  // init leaves, so either mistake would show.
  ASSERT_EQ(j5driver_set_frame_ready_strategy(driver, 3), 0);
  ASSERT_EQ(j5driver_set_sweep_trigger_method(driver, 1), 0);
  ASSERT_EQ(j5driver_set_sweep_trigger_control(driver, 4), 0);
  ASSERT_EQ(j5driver_set_frame_area(driver, 1.0f, 3.0f), 0);
  ASSERT_EQ(j5driver_set_downconversion(driver, true), 0);

  bench.ClearLog();
  // With `false` the enable line is left alone. The chip keeps its power, and only the driver's
  // setup is run again.
  ASSERT_EQ(j5driver_init(driver, false), 0);
  EXPECT_TRUE(bench.EnableCalls().empty());
  EXPECT_EQ(CountOf(bench.Waits(), 10), 0u);
  float start = -1, end = -1;
  bool downconversion = true;
  j5driver_get_frame_area(driver, &start, &end);
  j5driver_get_downconversion(driver, &downconversion);
  EXPECT_FLOAT_EQ(start, 0.0f);
  EXPECT_FLOAT_EQ(end, 9.862375f);
  EXPECT_FALSE(downconversion);
  EXPECT_EQ(bench.Chip().PifRegister(27), 3);
  EXPECT_EQ(driver->frame_ready_strategy, 3);
  EXPECT_EQ(driver->sweep_trigger_method, 1);
  EXPECT_EQ(driver->sweep_trigger_control, 4);
  EXPECT_EQ(driver->coefficients_a, nullptr);
}


TEST_F(BroughtUp, OscillatorThatNeverSettlesIsStillSwitchedOver) {
  bench.Chip().SetFaults(Fault(&J5ChipFaults::oscillator));
  ASSERT_EQ(j5driver_set_pif_register(driver, 74, 0x00), 0);  // restart it
  bench.ClearLog();
  // Polling gives up after 100 status reads with a 1 ms wait for each, about 100 ms of simulated
  // time.
  EXPECT_EQ(j5driver_init_clock(driver), YRX_ERROR_J5DRIVER_OSC_LOCK_FAIL);
  EXPECT_EQ(PifReads(bench.Log(), 114), 100u);
  EXPECT_EQ(CountOf(bench.Waits(), 1000), 100u);
  const auto writes = PifWrites(bench.Log());
  ASSERT_FALSE(writes.empty());
  // The switch-over is still the last write after the timeout. The failure is reported through the
  // status only and does not cut the sequence short.
  EXPECT_EQ(writes.back(), std::make_pair(uint8_t{74}, uint8_t{0x62}));
}

TEST_F(BroughtUp, ExternalLoadCapsChooseTheOtherOscillatorValues) {
  ASSERT_EQ(j5driver_set_external_load_caps(driver, true), 0);
  ASSERT_EQ(j5driver_set_pif_register(driver, 74, 0x00), 0);
  bench.ClearLog();
  ASSERT_EQ(j5driver_init_clock(driver), 0);
  const auto writes = PifWrites(bench.Log());
  // The oscillator is brought up in three writes that each add to the one before: 0x44, then bit 1
  // for 0x46, then bit 5 for 0x66. Without external load caps the last value is 0x62, so the
  // option accounts for bit 2.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].second, 0x44);
  EXPECT_EQ(writes[1].second, 0x46);
  EXPECT_EQ(writes[2].second, 0x66);
}

TEST_F(BroughtUp, CommonPllGetsOneHundredAndOneReads) {
  bench.Chip().SetFaults(Fault(&J5ChipFaults::commonPll));
  EXPECT_EQ(j5driver_setup_plls(driver, 3), YRX_ERROR_J5DRIVER_COMMON_PLL_LOCK_FAIL);
  // Unlike the oscillator's 100 polls, this loop makes 101, each with a 50 us wait, so it gives up
  // after 5,050 us.
  EXPECT_EQ(PifReads(bench.Log(), 114), 101u);
  EXPECT_EQ(CountOf(bench.Waits(), 50), 101u);
}

TEST_F(BroughtUp, PllTableSetsTheSamplerFrequency) {
  struct Row {
    int setting;
    uint8_t n, d, b;
    uint32_t sampler;
  };
  // In each row the sampler frequency is 27 MHz times n divided by d. For setting 6 that is 27 *
  // 39 / 5 = 210.6 MHz, and for setting 8 it is 27 * 41 / 5 = 221.4 MHz. Note that b does not
  // enter: settings 4 and 3 differ only there and share 243 MHz.
  const Row rows[] = {{4, 18, 2, 4, 243000000}, {6, 39, 5, 4, 210600000}, {7, 40, 5, 4, 216000000},
                      {8, 41, 5, 4, 221400000}, {3, 18, 2, 3, 243000000}};
  for (const Row& row : rows) {
    ASSERT_EQ(j5driver_set_tx_center_frequency(driver, row.setting), 0) << row.setting;
    int setting = 0;
    j5driver_get_tx_center_frequency(driver, &setting);
    EXPECT_EQ(setting, row.setting);
    EXPECT_EQ(driver->sampler_frequency, row.sampler);
    // The product needs 64 bits: 96 * 243,000,000 is 23,328,000,000, far beyond the range of
    // uint32_t.
    EXPECT_EQ(driver->sampler_frequency_rf, 96ull * row.sampler);
    EXPECT_EQ(bench.Chip().PifRegister(107), row.n);
    // The divider d sits in bits 3 to 5 of register 109, and b in bits 4 to 6 of register 101, so
    // other bits of those registers do not disturb the check.
    EXPECT_EQ((bench.Chip().PifRegister(109) >> 3) & 7, row.d);
    EXPECT_EQ((bench.Chip().PifRegister(101) >> 4) & 7, row.b);
  }
}

TEST_F(BroughtUp, InvalidTxCentreFrequencyOnlyPowersThePllsDown) {
  // Start from a setting other than the default, so the checks at the end can tell a kept value
  // from one that was reset.
  ASSERT_EQ(j5driver_set_tx_center_frequency(driver, 8), 0);
  bench.ClearLog();
  EXPECT_EQ(j5driver_setup_plls(driver, 5), YRX_ERROR_J5DRIVER_INVALID_TX_CENTER_FREQUENCY);
  EXPECT_EQ(j5driver_set_tx_center_frequency(driver, 5), YRX_ERROR_J5DRIVER_INVALID_TX_CENTER_FREQUENCY);
  std::vector<uint8_t> written;
  for (const auto& write : PifWrites(bench.Log())) written.push_back(write.first);
  // Both rejected calls make the same three power-down writes and stop before any divider is
  // written. The PLLs are therefore off afterwards, although the driver still reports the last
  // valid setting and its frequency.
  EXPECT_EQ(written, (std::vector<uint8_t>{97, 102, 106, 97, 102, 106}));
  EXPECT_EQ(driver->sampler_frequency, 221400000u);
  int setting = 0;
  j5driver_get_tx_center_frequency(driver, &setting);
  EXPECT_EQ(setting, 8);
}

TEST_F(BroughtUp, SegmentsShiftTheValueByTheMasksLowestBit) {
  ASSERT_EQ(j5driver_set_pif_register(driver, 52, 0xFF), 0);
  ASSERT_EQ(j5driver_set_pif_segment(driver, 52, 0x30, 5), 0);
  // The mask 0x30 starts at bit 4, so 5 becomes 0x50. Bit 6 of that lies outside the mask and is
  // still ORed in, giving 0xCF | 0x50 = 0xDF. Callers must pass a value that fits the field.
  EXPECT_EQ(bench.Chip().PifRegister(52), (0xFF & 0xCF) | 0x50);  // the value is not masked
  uint8_t value = 0;
  ASSERT_EQ(j5driver_get_pif_segment(driver, 52, 0x30, &value), 0);
  // Reading does apply the mask: 0xDF & 0x30 is 0x10, which shifts down to 1, not the 5 that was
  // written.
  EXPECT_EQ(value, 1);
  // A zero mask has no lowest bit to shift by. The call must still succeed and leave the register
  // at 0xDF.
  ASSERT_EQ(j5driver_set_pif_segment(driver, 52, 0x00, 0x0F), 0);
  EXPECT_EQ(bench.Chip().PifRegister(52), 0xDF);
}

TEST_F(BroughtUp, IrqPinIsABitOfSoftwareRegisterTwenty) {
  ASSERT_EQ(j5driver_set_irq_pin(driver, 4), 0);
  EXPECT_EQ(bench.Chip().SoftwareRegister(20), 16);
  // Pin 9 has no bit in an 8-bit register, so the register is cleared and no pin is selected. The
  // call still reports success.
  ASSERT_EQ(j5driver_set_irq_pin(driver, 9), 0);
  EXPECT_EQ(bench.Chip().SoftwareRegister(20), 0);
  // Select a real pin first, so that the zero after -1 comes from a write and is not left over
  // from pin 9.
  ASSERT_EQ(j5driver_set_irq_pin(driver, 2), 0);
  ASSERT_EQ(j5driver_set_irq_pin(driver, -1), 0);
  EXPECT_EQ(bench.Chip().SoftwareRegister(20), 0);
}

TEST_F(BroughtUp, SuppliesThatComeUpAtOnceNeedNoKick) {
  ASSERT_EQ(j5driver_ldo_enable_all(driver), 0);
  std::vector<uint8_t> controls;
  for (const auto& [address, value] : PifWrites(bench.Log())) {
    EXPECT_NE(address, 121);
    EXPECT_NE(address, 124);
    // Register 116 is written along the way as well, so it is left out to show only the order of
    // the supply controls.
    if (address != 116) controls.push_back(address);
  }
  EXPECT_EQ(controls, (std::vector<uint8_t>{120, 118, 122, 123}));
  // One status read per supply is enough when each comes up on the first attempt.
  EXPECT_EQ(PifReads(bench.Log(), 126), 4u);
  bench.ClearLog();
  ASSERT_EQ(j5driver_ldo_enable(driver, 0x08 | 0x01), 0);  // AVDD TX and DVDD RX, in the fixed order
  controls.clear();
  for (const auto& [address, value] : PifWrites(bench.Log()))
    if (address != 116) controls.push_back(address);
  EXPECT_EQ(controls, (std::vector<uint8_t>{118, 123}));
}

TEST_F(BroughtUp, SupplyThatNeverComesUpIsKickedSixteenTimesAndSwitchedOffAgain) {
  bench.Chip().SetFaults(Fault(&J5ChipFaults::supplies));
  EXPECT_EQ(_j5driver_enable_dvdd_tx(driver), YRX_ERROR_J5DRIVER_LDO_ENABLE_FAIL);
  EXPECT_EQ(PifReads(bench.Log(), 126), 16u);
  std::vector<uint32_t> expectedWaits;
  // Each attempt waits twice, and the wait grows by 1 ms per attempt: 0, 0, 1000, 1000 and so on
  // up to 15000 us. A supply that stays down therefore costs 240 ms in total.
  for (uint32_t attempt = 0; attempt < 16; ++attempt) expectedWaits.insert(expectedWaits.end(), 2, attempt * 1000);
  EXPECT_EQ(bench.Waits(), expectedWaits);
  // After the last attempt the control bit is set again to switch the supply off, and register 116
  // returns to 0, so the failure leaves nothing half enabled.
  EXPECT_EQ(bench.Chip().PifRegister(120) & 0x40, 0x40);
  EXPECT_EQ(bench.Chip().PifRegister(116), 0);
  EXPECT_EQ(j5driver_ldo_enable_all(driver), YRX_ERROR_J5DRIVER_LDO_ENABLE_FAIL);
}

TEST_F(BroughtUp, FirmwareOperationsReachTheLoader) {
  uint32_t id = 0;
  ASSERT_EQ(j5driver_get_sample_id(driver, &id), 0);
  EXPECT_EQ(id, J5Chip::kSampleId);
  EXPECT_EQ(j5driver_verify_firmware(driver, j5_firmware_spi, J5_FIRMWARE_SPI_SIZE), 0);
  std::vector<uint8_t> other(j5_firmware_spi, j5_firmware_spi + J5_FIRMWARE_SPI_SIZE);
  // Flipping one bit of a copy is enough to fail the comparison with the image already in the
  // chip.
  other[7] ^= 1;
  EXPECT_EQ(j5driver_verify_firmware(driver, other.data(), J5_FIRMWARE_SPI_SIZE),
            YRX_ERROR_J5DRIVER_8051_VERIFY_FAIL);
  // The same altered image now passes, because this call loads it before comparing. Byte 7 of the
  // chip's memory then confirms that the new image replaced the built-in one.
  ASSERT_EQ(j5driver_upload_firmware_custom_verify_and_boot(driver, other.data(), J5_FIRMWARE_SPI_SIZE), 0);
  EXPECT_EQ(bench.Chip().Memory(7), other[7]);
}

}  // namespace
}  // namespace Halvex::Testing
