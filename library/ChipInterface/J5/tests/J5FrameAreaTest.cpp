// Frame area arithmetic and the sweep parameters that depend on it.
#include <gtest/gtest.h>

#include "J5DriverBench.h"

namespace Halvex::Testing {
namespace {

using FtdiSim::J5Chip;

// Checks how a requested range turns into wait counts, RAM lines and sweep lengths, first on bare
// records and then through the emulated chip. DefaultRecord supplies the clocks and the PRF
// divisor for the record tests, which call j5driver_calculate_frame_area and compare the fields it
// fills in. The tests on FrameAreaOnChip go through the driver's setters and then compare the
// chip's PIF registers, the driver's getters and its cached fields. The DAC tests at the end
// depend on the trigger method, because a sweep has to finish before a level can be measured.
J5FrameArea DefaultRecord(bool downconversion) {
  J5FrameArea area{};
  area.prf_div = 16;
  area.downconversion = downconversion;
  area.sampler_frequency = 243000000;
  area.sampler_frequency_rf = 23328000000ull;
  return area;
}

// start_um and end_um are the request, in micrometres. The numbers after them are what the
// calculation must leave in the record; the applied limits are positions of whole bins, so they
// can differ from the request.
struct AreaCase {
  const char* name;
  bool downconversion;
  int start_um, end_um;
  int rx_wait, tx_wait, first_line, last_line, first_bin_offset, trailing_bins;
  int applied_start_um, applied_end_um;
  uint32_t coarse_mframes, mframes;
};

// In the one to three metre row, w = rx_wait - tx_wait = 1 coarse step of 616,856 um, which is 96
// bins. The first bin is 14 * 4 + 3 = 59, so the start is 616,856 + 59 * 6,425 = 995,931. The last
// bin is 92 * 4 + 3 = 371, which gives 3,000,531.
TEST(J5FrameArea, CalculationMatchesTheWorkedCases) {
  const AreaCase cases[] = {
      // 1,539 bins wanted, 1,536 available.
      {"default", false, 0, 9876543, 1, 1, 0, 383, 0, 0, 0, 9862375, 16, 128},
      {"downconverted", true, 0, 9876543, 1, 2, 12, 191, 0, 0, -56, 9200544, 16, 128},
      {"one to three metres", false, 1000000, 3000000, 2, 1, 14, 92, 3, 0, 995931, 3000531, 4, 31},
      // Two bins: the start falls between bins 23 and 24 of the coarse step.
      {"start equal to end", false, 2000000, 2000000, 4, 1, 5, 6, 3, 3, 1998343, 2004768, 1, 3},
  };
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.name);
    J5FrameArea area = DefaultRecord(c.downconversion);
    ASSERT_EQ(j5driver_calculate_frame_area(c.start_um, c.end_um, &area), 0);
    EXPECT_EQ(area.rx_wait, c.rx_wait);
    EXPECT_EQ(area.tx_wait, c.tx_wait);
    EXPECT_EQ(area.rx_ram_first_line, c.first_line);
    EXPECT_EQ(area.rx_ram_last_line, c.last_line);
    EXPECT_EQ(area.first_bin_offset, c.first_bin_offset);
    EXPECT_EQ(area.trailing_bins, c.trailing_bins);
    EXPECT_EQ(area.start_um, c.applied_start_um);
    EXPECT_EQ(area.end_um, c.applied_end_um);
    EXPECT_EQ(area.rx_mframes_coarse, c.coarse_mframes);
    EXPECT_EQ(area.rx_mframes, c.mframes);
  }
}

// The signed step count w is split over two registers: from zero up it goes into rx_wait as w + 1,
// below zero into tx_wait as 1 - w, and the other wait stays at 1. Clamping still counts as
// success.
TEST(J5FrameArea, WaitsAreClampedToWhatTheRegistersHold) {
  J5FrameArea far = DefaultRecord(false);
  // 300 m is about 486 coarse steps of 0.617 m, well past the limit of 254.
  ASSERT_EQ(j5driver_calculate_frame_area(300000000, 300000000, &far), 0);
  EXPECT_EQ(far.rx_wait, 255);  // w clamped to 254
  EXPECT_EQ(far.tx_wait, 1);
  J5FrameArea near = DefaultRecord(false);
  // Ten metres before the offset would need w of about -16.
  near.offset_um = 10000000;  // a start far before the offset
  ASSERT_EQ(j5driver_calculate_frame_area(0, 1000000, &near), 0);
  EXPECT_EQ(near.rx_wait, 1);
  EXPECT_EQ(near.tx_wait, 7);  // w clamped to -6
}

TEST(J5FrameArea, DegenerateInputsGiveOneBinOrAnError) {
  // The whole area lies before the earliest start the waits can reach.
  J5FrameArea behind = DefaultRecord(false);
  // w = -6 reaches back about 3.7 m, but with this offset even the end of the area lies 19 m too
  // early.
  behind.offset_um = 20000000;
  ASSERT_EQ(j5driver_calculate_frame_area(0, 1000000, &behind), 0);
  // No PRF window left for the first bin.
  J5FrameArea no_window = DefaultRecord(false);
  no_window.prf_div = 0;
  ASSERT_EQ(j5driver_calculate_frame_area(500000, 1000000, &no_window), 0);
  for (const J5FrameArea& area : {behind, no_window}) {
    // A single line with equal limits is the smallest area, so code that subtracts first from last
    // never gets a negative count here.
    EXPECT_EQ(area.rx_ram_last_line, area.rx_ram_first_line);
    EXPECT_EQ(area.rx_mframes_coarse, 1u);
    EXPECT_EQ(area.start_um, area.end_um);
  }

  J5FrameArea unclocked = DefaultRecord(false);
  unclocked.sampler_frequency = 0;
  EXPECT_EQ(j5driver_calculate_frame_area(0, 1000000, &unclocked), YRX_ERROR_J5DRIVER_NOK);
  // The record is rebuilt so that just one of the two frequencies is zero in each call.
  unclocked = DefaultRecord(false);
  unclocked.sampler_frequency_rf = 0;
  EXPECT_EQ(j5driver_calculate_frame_area(0, 1000000, &unclocked), YRX_ERROR_J5DRIVER_NOK);
}

TEST(J5FrameArea, StartAfterEndIsRefusedWithoutTouchingTheRecord) {
  J5FrameArea area = DefaultRecord(false);
  // 77 is a marker: it survives only if the limits are checked before the waits are written.
  area.rx_wait = 77;
  EXPECT_EQ(j5driver_calculate_frame_area(3000000, 1000000, &area), YRX_ERROR_J5DRIVER_ERROR_FRAME_AREA_END_OUT_OF_SCOPE);
  EXPECT_EQ(area.rx_wait, 77);
}

using FrameAreaOnChip = BroughtUp;

// The same one to three metre request as in the worked cases, now given in metres, so the
// registers must hold that row's numbers.
TEST_F(FrameAreaOnChip, AppliedAreaProgramsTheChipAndTheReadSize) {
  ASSERT_EQ(j5driver_set_frame_area(driver, 1.0f, 3.0f), 0);
  const J5Chip& chip = bench.Chip();
  EXPECT_EQ(chip.PifRegister(66), 2);
  EXPECT_EQ(chip.PifRegister(67), 1);
  EXPECT_EQ(chip.PifRegister(45), 4);
  EXPECT_EQ(chip.PifRegister(14), 31);
  // Line numbers go up to 383 and need nine bits. Registers 23 and 24 hold the upper eight, and
  // register 25 holds the lowest bit of the first line in bit 1 and of the last line in bit 0.
  EXPECT_EQ(chip.PifRegister(23) << 1 | (chip.PifRegister(25) >> 1 & 1), 14);
  EXPECT_EQ(chip.PifRegister(24) << 1 | (chip.PifRegister(25) & 1), 92);
  uint32_t size = 0, bins = 0;
  j5driver_get_frame_read_size(driver, &size);
  j5driver_get_frame_bin_count(driver, &bins);
  // The read size covers whole lines from the first one: 79 lines * 4 bins * 3 bytes = 948. The
  // bin count leaves out the three bins before the area: 316 - 3 = 313.
  EXPECT_EQ(size, 948u);
  EXPECT_EQ(bins, 313u);
  float start = 0, end = 0;
  j5driver_get_frame_area(driver, &start, &end);
  EXPECT_FLOAT_EQ(start, 0.995931f);
  EXPECT_FLOAT_EQ(end, 3.000531f);

  // A refused area keeps the chip and the applied area; only the request is remembered.
  bench.ClearLog();
  EXPECT_EQ(j5driver_set_frame_area(driver, 3.0f, 1.0f), YRX_ERROR_J5DRIVER_ERROR_FRAME_AREA_END_OUT_OF_SCOPE);
  j5driver_get_frame_area(driver, &start, &end);
  EXPECT_FLOAT_EQ(start, 0.995931f);
  EXPECT_EQ(driver->requested_area_start, 3.0f);
  EXPECT_EQ(chip.PifRegister(66), 2);
  j5driver_get_frame_read_size(driver, &size);
  EXPECT_EQ(size, 948u);
}

TEST_F(FrameAreaOnChip, DownconversionReappliesTheAreaWithSixBytesPerCounter) {
  ASSERT_EQ(j5driver_set_downconversion(driver, true), 0);
  uint32_t size = 0, bins = 0;
  j5driver_get_frame_read_size(driver, &size);
  j5driver_get_frame_bin_count(driver, &bins);
  EXPECT_EQ(size, 2160u);
  EXPECT_EQ(bins, 180u);
  EXPECT_EQ(bench.Chip().PifRegister(27), 6);
  EXPECT_EQ(bench.Chip().PifRegister(67), 2);
  float length = 0;
  j5driver_get_bin_length(driver, &length);
  // A downconverted bin spans eight fine bins of 6.4256 mm.
  EXPECT_NEAR(length, 0.0514, 0.0001);
}

TEST_F(FrameAreaOnChip, FloatVariantAgreesWithTheIntegerOneAndWritesNothing) {
  J5FrameArea area{};
  // Only the divisor is filled in; unlike DefaultRecord, this record carries no sampler
  // frequencies.
  area.prf_div = 16;
  ASSERT_EQ(j5driver_calculate_frame_area_float(driver, &area, 1.0f, 3.0f), 0);
  EXPECT_TRUE(bench.Log().empty());
  EXPECT_EQ(area.rx_wait, 2);
  EXPECT_EQ(area.rx_ram_first_line, 14);
  EXPECT_EQ(area.rx_ram_last_line, 92);
  EXPECT_EQ(area.first_bin_offset, 3);
  // The float form keeps the fine bin's fraction of a micrometre.
  EXPECT_NEAR(area.start_m, 0.995931, 1e-4);
  // The fine bin is about 6,425.59 um, not 6,425. Over 371 bins the lost fraction adds up to some
  // 220 um, hence a wider tolerance than at the start, where 59 bins add about 35 um.
  EXPECT_NEAR(area.end_m, 3.000531, 3e-4);
  EXPECT_EQ(area.rx_mframes_coarse, 4u);
}

TEST_F(FrameAreaOnChip, FarAwayAreasKeepASaneReadSize) {
  // An offset beyond the requested end leaves one bin, not a negative size.
  ASSERT_EQ(j5driver_set_frame_area_offset(driver, 20.0f), 0);
  uint32_t size = 0, bins = 0;
  j5driver_get_frame_read_size(driver, &size);
  j5driver_get_frame_bin_count(driver, &bins);
  // The single line is trimmed by its trailing bins, so one three-byte counter remains instead of
  // a full line of twelve bytes.
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(bins, 1u);
  ASSERT_EQ(j5driver_set_frame_area_offset(driver, 0.0f), 0);

  // Metres whose micrometres no int holds saturate to the clamped waits.
  ASSERT_EQ(j5driver_set_frame_area(driver, 1e7f, 1e7f), 0);
  EXPECT_EQ(bench.Chip().PifRegister(66), 255);

  J5FrameArea area{};
  area.prf_div = 16;
  ASSERT_EQ(j5driver_calculate_frame_area_float(driver, &area, 0.0f, 1e30f), 0);
  EXPECT_EQ(area.rx_ram_last_line, 383);  // the whole window, as for any end past it
}

TEST_F(FrameAreaOnChip, FrameLengthIsBoundByThePrfDivisor) {
  ASSERT_EQ(j5driver_set_frame_length(driver, 20), 0);
  // The requested 20 is cut to the PRF divisor of 16, and register 14 follows with 16 * 8 = 128.
  EXPECT_EQ(bench.Chip().PifRegister(45), 16);
  EXPECT_EQ(bench.Chip().PifRegister(14), 128);
  uint32_t size = 0;
  j5driver_get_frame_read_size(driver, &size);
  // 16 coarse frames of 96 bins at three bytes make 4,608 bytes, the whole window.
  EXPECT_EQ(size, 3u * 16 * 96);
  bench.ClearLog();
  // A length that is too low is refused rather than raised, unlike one that is too high.
  EXPECT_EQ(j5driver_set_frame_length(driver, 3), YRX_ERROR_J5DRIVER_FRAME_LENGTH_TO_LOW);
  EXPECT_TRUE(bench.Log().empty());
}

TEST_F(FrameAreaOnChip, ArgumentsOutOfRangeAreRefusedBeforeTheChip) {
  EXPECT_EQ(j5driver_set_bytes_per_counter(driver, 0), YRX_ERROR_J5DRIVER_NOK);
  EXPECT_EQ(j5driver_set_prf_div(driver, 3), YRX_ERROR_J5DRIVER_PRF_DIV_TOO_SMALL);
  EXPECT_EQ(j5driver_set_tx_power(driver, 4), YRX_ERROR_J5DRIVER_INVALID_TX_POWER_SETTING);
  EXPECT_EQ(j5driver_set_tx_power(driver, -1), YRX_ERROR_J5DRIVER_INVALID_TX_POWER_SETTING);
  EXPECT_EQ(j5driver_set_dac_min(driver, 2048), YRX_ERROR_J5DRIVER_NOK);
  // One check covers the five refusals above, since a single bus call from one of them would leave
  // an entry in the log.
  EXPECT_TRUE(bench.Log().empty());
  int bytes = 0;
  j5driver_get_bytes_per_counter(driver, &bytes);
  EXPECT_EQ(bytes, 3);
}

TEST_F(FrameAreaOnChip, TwoRegisterValuesRoundTrip) {
  ASSERT_EQ(j5driver_set_dac_min(driver, 1234), 0);
  ASSERT_EQ(j5driver_set_dac_max(driver, 1999), 0);
  ASSERT_EQ(j5driver_set_pulses_per_step(driver, 0x1234), 0);
  uint16_t dacMin = 0, dacMax = 0, pulses = 0;
  j5driver_get_dac_min(driver, &dacMin);
  j5driver_get_dac_max(driver, &dacMax);
  j5driver_get_pulses_per_step(driver, &pulses);
  EXPECT_EQ(dacMin, 1234);
  EXPECT_EQ(dacMax, 1999);
  EXPECT_EQ(pulses, 0x1234);
  // The DAC limits are 11 bits wide. For 1234, register 51 holds the low three bits, 2, and
  // register 50 the upper eight, 154.
  EXPECT_EQ(bench.Chip().PifRegister(51), 1234 & 7);
  EXPECT_EQ(driver->dac_min, 1234);
  ASSERT_EQ(j5driver_set_tx_power(driver, 3), 0);
  int power = 0;
  j5driver_get_tx_power(driver, &power);
  EXPECT_EQ(power, 3);
}

TEST_F(FrameAreaOnChip, AutomaticDacWindowCentresOnTheMeasuredLevel) {
  ASSERT_EQ(j5driver_set_sweep_trigger_method(driver, 1), 0);  // sweeps by software action
  bench.GiveReadBuffer(0);
  EXPECT_EQ(j5driver_set_dac_auto(driver, 400), YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL) << "no read buffer";
  // A failed measurement must leave the old window in place.
  EXPECT_EQ(driver->dac_max, 2047);
  // One byte more than the 4,608 of the default frame.
  bench.GiveReadBuffer(4609);
  ASSERT_EQ(j5driver_set_dac_auto(driver, 400), 0);
  // The scene sits around mid-scale 1024.
  EXPECT_NEAR(driver->dac_min, 824, 12);
  // The argument is the width of the window, so a level of 1024 gives about 824 to 1224.
  EXPECT_EQ(driver->dac_max - driver->dac_min, 400);
  EXPECT_EQ(driver->sweep_trigger_control, 1);
  uint16_t dacMin = 0;
  j5driver_get_dac_min(driver, &dacMin);
  EXPECT_EQ(dacMin, driver->dac_min);
  EXPECT_EQ(j5driver_set_dac_auto(driver, 2048), YRX_ERROR_J5DRIVER_NOK);
}

// The chip measures against registers the driver's cache does not know of, so
// the driver sees the level the window must follow: about 100 when the chip's
// own DAC minimum sits at 924, about 1,920 when it sums 15 iterations, not 8.
TEST_F(FrameAreaOnChip, AutomaticDacWindowStaysInsideTheDacRange) {
  ASSERT_EQ(j5driver_set_sweep_trigger_method(driver, 1), 0);
  // Writing the raw registers bypasses the cached dac_min. 924 is split as 115 * 8 + 4.
  ASSERT_EQ(j5driver_set_pif_register(driver, 50, 924 >> 3), 0);
  ASSERT_EQ(j5driver_set_pif_register(driver, 51, 924 & 7), 0);
  ASSERT_EQ(j5driver_set_dac_auto(driver, 400), 0);
  // Centring on 100 would give -100 to 300; the window is shifted up to start at 0 and keeps its
  // width of 400.
  EXPECT_EQ(driver->dac_min, 0);
  EXPECT_EQ(driver->dac_max, 400);

  // The first half left the window at 0 to 400, so the full range is put back before the next
  // measurement.
  ASSERT_EQ(j5driver_set_dac_min(driver, 0), 0);
  ASSERT_EQ(j5driver_set_dac_max(driver, 2047), 0);
  ASSERT_EQ(j5driver_set_pif_register(driver, 53, 15), 0);
  ASSERT_EQ(j5driver_set_dac_auto(driver, 400), 0);
  // Centring on 1,920 would end at 2,120; the window is shifted down to end at 2,047.
  EXPECT_EQ(driver->dac_min, 1647);
  EXPECT_EQ(driver->dac_max, 2047);
}

TEST_F(FrameAreaOnChip, AutomaticDacWindowGivesUpWhenNoSweepEverEnds) {
  // Trigger method 0 asks the host, whose trigger starts nothing, and no timer runs.
  EXPECT_EQ(j5driver_set_dac_auto(driver, 400), YRX_ERROR_J5DRIVER_FRAME_READY_TIMEOUT);
  EXPECT_EQ(driver->dac_max, 2047);
  // The trigger control reads 1 after the timeout too, as it does after a successful measurement.
  EXPECT_EQ(driver->sweep_trigger_control, 1);
}

}  // namespace
}  // namespace Halvex::Testing
