// Unpacking, normalisation, downconversion and frames read from the emulated chip.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "J5DriverBench.h"

namespace Halvex::Testing {
namespace {

using FtdiSim::J5Chip;

// A driver object with the default sweep's normalisation, touching no chip.
class Unpacking : public ::testing::Test {
 protected:
  // These fields give 8 iterations * 10 pulses = 80 counts per DAC step, and a counter normalises
  // to counter / 1024 / 80 - 1. The constants are derived once from the fields, so the update has
  // to come after the assignments.
  void SetUp() override {
    driver.bytes_per_counter = 3;
    driver.dac_min = 0;
    driver.dac_max = 2047;
    driver.iterations = 8;
    driver.pulses_per_step = 10;
    driver.iq_split = true;
    _update_normalization_constants(&driver);
  }
  // Zero-initialised, so fields that SetUp does not name, such as first_bin_offset, start at 0.
  J5_t driver{};
};

TEST_F(Unpacking, PlainCountersAreLittleEndianAndNormalised) {
  const uint8_t bytes[] = {0x01, 0x00, 0x80, 0x02, 0x00, 0x00};
  int32_t counters[2] = {};
  ASSERT_EQ(_j5driver_unpack_frame(&driver, counters, 2, bytes, sizeof bytes), 0);
  // The top bit of the three bytes is set, yet the result stays positive: plain counters are
  // unsigned, and nothing is sign-extended.
  EXPECT_EQ(counters[0], (1 << 23) + 1);
  EXPECT_EQ(counters[1], 2);
  float values[2] = {};
  ASSERT_EQ(_j5driver_unpack_and_normalize_frame(&driver, values, 2, bytes, sizeof bytes), 0);
  EXPECT_FLOAT_EQ(values[0], static_cast<float>(((1 << 23) + 1) / 1024.0 / 80.0 - 1.0));
  driver.first_bin_offset = 1;  // the normalised read skips the bins before the area
  ASSERT_EQ(_j5driver_unpack_and_normalize_frame(&driver, values, 1, bytes, sizeof bytes), 0);
  EXPECT_FLOAT_EQ(values[0], static_cast<float>(2 / 1024.0 / 80.0 - 1.0));
  // One skipped bin plus two wanted values need 3 * 3 = 9 bytes, but there are six.
  EXPECT_EQ(_j5driver_unpack_and_normalize_frame(&driver, values, 2, bytes, sizeof bytes),
            YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL);
}

TEST_F(Unpacking, DownconvertedValuesAreSignedOverTheirWidth) {
  driver.bytes_per_counter = 6;
  // Without the split, the values stay in the order in which they arrive.
  driver.iq_split = false;
  const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  // The 7s show that both entries are written, including the one that becomes 0.
  int32_t values[2] = {7, 7};
  ASSERT_EQ(_j5driver_unpack_downconverted_frame(&driver, values, 2, bytes, sizeof bytes), 0);
  EXPECT_EQ(values[0], -1);
  EXPECT_EQ(values[1], 0);  // 2^40 keeps only its low 32 bits
}

TEST_F(Unpacking, SplitPutsAllIBeforeAllQAndNegatesQ) {
  driver.bytes_per_counter = 1;
  // Scales of 1 replace those from SetUp, so the floats equal the raw bytes apart from their sign.
  driver.downconversion_scale = 1.0f;
  driver.normalization_scale = 1.0f;
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};  // I0 Q0 I1 Q1 I2 Q2
  int32_t counters[6] = {};
  ASSERT_EQ(_j5driver_unpack_downconverted_frame(&driver, counters, 6, bytes, 6), 0);
  // The plain unpacker reorders the values but keeps the sign of Q; the sign change belongs to the
  // normalising one below.
  EXPECT_EQ(std::vector<int32_t>(counters, counters + 6), (std::vector<int32_t>{1, 3, 5, 2, 4, 6}));
  float values[6] = {};
  ASSERT_EQ(_j5driver_unpack_and_normalize_downconverted_frame(&driver, values, 6, bytes, 6), 0);
  EXPECT_EQ(std::vector<float>(values, values + 6), (std::vector<float>{1, 3, 5, -2, -4, -6}));
}

TEST_F(Unpacking, WidthsAndSizesTheUnpackersCannotTakeAreRefused) {
  uint8_t bytes[64] = {};
  int32_t counters[4] = {};
  float values[4] = {};
  EXPECT_EQ(_j5driver_unpack_frame(&driver, nullptr, 4, bytes, 64), YRX_ERROR_J5DRIVER_NOK);
  // Four counters of three bytes need 12, so 11 is one short.
  EXPECT_EQ(_j5driver_unpack_frame(&driver, counters, 4, bytes, 11), YRX_ERROR_J5DRIVER_BUFFER_TO_SMALL);
  // Five bytes are too wide for a plain counter but fit a downconverted value, which may have up
  // to six; seven is too wide for both.
  driver.bytes_per_counter = 5;
  EXPECT_EQ(_j5driver_unpack_frame(&driver, counters, 4, bytes, 64), YRX_ERROR_J5DRIVER_UNPACK_FRAME_TO_LARGE_COUNTER);
  EXPECT_EQ(_j5driver_unpack_and_normalize_frame(&driver, values, 4, bytes, 64),
            YRX_ERROR_J5DRIVER_UNPACK_FRAME_TO_LARGE_COUNTER);
  EXPECT_EQ(_j5driver_unpack_downconverted_frame(&driver, counters, 4, bytes, 64), 0);
  driver.bytes_per_counter = 7;
  EXPECT_EQ(_j5driver_unpack_downconverted_frame(&driver, counters, 4, bytes, 64),
            YRX_ERROR_J5DRIVER_UNPACK_FRAME_TO_LARGE_COUNTER);
  EXPECT_EQ(_j5driver_unpack_and_normalize_downconverted_frame(&driver, values, 4, bytes, 64),
            YRX_ERROR_J5DRIVER_UNPACK_FRAME_TO_LARGE_COUNTER);
  EXPECT_EQ(_get_mask(3), 0xFFFFFFu);
  // A width without a mask gives 0 instead of a shifted value.
  EXPECT_EQ(_get_mask(5), 0u);
}

TEST_F(Unpacking, TwentyZeroFramesAreReportedOnce) {
  // Counters of half scale normalise to zero with the default constants.
  const uint8_t zero[3 * 4] = {0x00, 0x40, 0x01, 0x00, 0x40, 0x01, 0x00, 0x40, 0x01, 0x00, 0x40, 0x01};
  // The first counter is 0x015000 = 86,016, which normalises to 86,016 / 81,920 - 1 = 0.05. The
  // other three are 0 and normalise to -1.
  const uint8_t signal[3 * 4] = {0x00, 0x50, 0x01};
  // The output pointer is null, and the zero frames are still counted. 0x014000 = 81,920 = 1024 *
  // 80, so these counters normalise to exactly 0.
  for (int frame = 0; frame < 19; ++frame) _j5driver_unpack_and_normalize_frame(&driver, nullptr, 4, zero, 12);
  EXPECT_FALSE(j5driver_has_read_too_many_zero_frames(&driver));
  _j5driver_unpack_and_normalize_frame(&driver, nullptr, 4, signal, 12);  // a frame with signal starts over
  for (int frame = 0; frame < 20; ++frame) _j5driver_unpack_and_normalize_frame(&driver, nullptr, 4, zero, 12);
  EXPECT_TRUE(j5driver_has_read_too_many_zero_frames(&driver));
  // Asking clears the report, so a caller has to act on the first true.
  EXPECT_FALSE(j5driver_has_read_too_many_zero_frames(&driver));
}

using OnChip = BroughtUp;

TEST_F(OnChip, AReadLocationThatReadsNothingIsAFailureNotAFrame) {
  // The setter accepts this location; the failure shows up in the two read calls.
  ASSERT_EQ(j5driver_set_frame_read_location(driver, 2), 0);
  std::vector<float> values(16);
  std::vector<int32_t> counters(16);
  uint32_t counter = 0;
  EXPECT_EQ(j5driver_read_frame_normalized(driver, &counter, values.data(), 16), YRX_ERROR_J5DRIVER_NOK);
  EXPECT_EQ(j5driver_read_frame(driver, &counter, counters.data(), 16), YRX_ERROR_J5DRIVER_NOK);
}

TEST_F(OnChip, DownconversionUploadsTheSetsOfTheTxFrequency) {
  // The magnitudes in each of the two tables add up to 280, which is where the scale of 1 / 280
  // checked below comes from.
  const int8_t u[32] = {0, 0, -2, 3, -2, -4, 11, -14, 7, 10, -25, 28, -12, -13, 31, -30,
                        12, 10, -21, 18, -7, -4, 8, -5, 2, 0, -1, 0, 0, 0, 0, 0};
  const int8_t v[32] = {0, -1, 0, 2, -5, 8, -4, -7, 18, -21, 10, 12, -30, 31, -13, -12,
                        28, -25, 10, 7, -14, 11, -4, -2, 3, -2, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(j5driver_set_tx_center_frequency(driver, 8), 0);
  // Clearing here leaves only the writes made by switching downconversion on.
  bench.ClearLog();
  ASSERT_EQ(j5driver_set_downconversion(driver, true), 0);
  std::vector<std::pair<uint8_t, uint8_t>> coefficients;
  for (const auto& write : PifWrites(bench.Log()))
    if (write.first == 16 || write.first == 17 || write.first == 20 || write.first == 21) coefficients.push_back(write);
  ASSERT_EQ(coefficients.size(), 128u);
  // The upload goes through registers 16, 20, 17 and 21 in this order, 32 writes to each. The
  // values are cut to six bits in two's complement, so -30 is sent as 0x22.
  const std::pair<uint8_t, const int8_t*> order[] = {{16, v}, {20, u}, {17, v}, {21, u}};
  for (int set = 0; set < 4; ++set)
    for (int k = 0; k < 32; ++k)  // entry 31 first
      ASSERT_EQ(coefficients[32 * set + k],
                std::make_pair(order[set].first, static_cast<uint8_t>(order[set].second[31 - k] & 0x3F)))
          << set << " " << k;
  EXPECT_FLOAT_EQ(driver->downconversion_scale, 1.0f / 280);

  int8_t a[32], b[32], c[32], d[32];
  ASSERT_EQ(j5driver_get_filter_coefficients(driver, a, b, c, d, 32), 0);
  // Reading back gives the signed values in table order, not the reversed six-bit form that was
  // uploaded.
  EXPECT_EQ(std::vector<int8_t>(a, a + 32), std::vector<int8_t>(u, u + 32));
  EXPECT_EQ(j5driver_set_filter_coefficients(driver, a, b, c, d, 31), YRX_ERROR_J5DRIVER_NOK);
  ASSERT_EQ(j5driver_set_tx_center_frequency(driver, 3), 0);
  // Downconversion is still on, so a new TX frequency swaps the sets and their scale without
  // another call.
  EXPECT_FLOAT_EQ(driver->downconversion_scale, 1.0f / 306);
  ASSERT_EQ(j5driver_set_tx_center_frequency(driver, 4), 0);
  EXPECT_FLOAT_EQ(driver->downconversion_scale, 1.0f / 316);
}

TEST_F(OnChip, CustomCoefficientsStayUntilTheNextInit) {
  // The sets differ on purpose: the magnitudes add up to 5 in a and to 2 in b. The expected scale
  // of 0.5 is 1 / 2, so it comes from b.
  int8_t a[32] = {5}, b[32] = {1, -1}, c[32] = {}, d[32] = {};
  ASSERT_EQ(j5driver_set_filter_coefficients(driver, a, b, c, d, 32), 0);
  ASSERT_EQ(j5driver_set_downconversion(driver, true), 0);
  // This compares addresses: the active set is the driver's custom one, even though downconversion
  // was switched on after it was stored.
  EXPECT_EQ(driver->coefficients_a, driver->custom_a);
  EXPECT_FLOAT_EQ(driver->downconversion_scale, 0.5f);
  ASSERT_EQ(j5driver_init(driver, false), 0);
  int8_t out[4][32];
  ASSERT_EQ(j5driver_get_filter_coefficients(driver, out[0], out[1], out[2], out[3], 32), 0);
  EXPECT_EQ(out[0][0], 0) << "nothing is active after init";
}

// A sweep that ends between the counter read and the data read: the data are
// still those of the frame the counter names, the new frame comes with the
// next read. Over I2C the counter comes from the chip's registers.
class CounterAndDataOnChip : public ::testing::TestWithParam<J5Chip::Bus> {};

// The reads go to the com layer directly because the test needs to let time pass between the
// counter and the data, which a single driver call would not allow.
TEST_P(CounterAndDataOnChip, TheDataReadDeliversTheFrameWhoseCounterWasRead) {
  J5DriverBench bench(GetParam());
  J5_t* driver = bench.Driver();
  J5Com_t* com = bench.Com();
  if (GetParam() == J5Chip::Bus::I2c)
    j5_com_init_i2c(com, com->user, 0, {com->wait_us, com->transfer, com->write, com->read, com->set_enable});
  // The bus has to be chosen before init, which already talks to the chip through it.
  ASSERT_EQ(j5driver_init(driver, true), 0);
  bench.GiveReadBuffer(8192);
  ASSERT_EQ(j5driver_set_fps(driver, 17.0f), 0);
  uint32_t size = 0;
  j5driver_get_frame_read_size(driver, &size);
  // 100 ms is longer than one frame period at 17 Hz, so at least one frame is complete and the
  // counter is above 0.
  bench.Host().Advance(100000);

  uint32_t counter = 0;
  uint8_t* bytes = nullptr;
  ASSERT_EQ(com->read_frame_counter(com, &counter), 0);
  ASSERT_GT(counter, 0u);
  while (bench.Chip().FrameCounter() == counter) bench.Host().Advance(1000);
  ASSERT_EQ(com->read_frame_data(com, size, &bytes), 0);
  // Copied because the next read sets bytes again, and both frames are compared at the end.
  const std::vector<uint8_t> held(bytes, bytes + size);
  // The chip has finished a newer frame by now, but the latched one still has the counter that was
  // read.
  EXPECT_EQ(bench.Chip().LatchedFrame().counter, counter);

  uint32_t next = 0;
  ASSERT_EQ(j5driver_read_frame_bytes(driver, size, &bytes, &next), 0);
  // Exactly one step: the frame that ended between the two reads is not lost.
  EXPECT_EQ(next, counter + 1);
  EXPECT_NE(std::vector<uint8_t>(bytes, bytes + size), held) << "the first read delivered the newer frame";
}

INSTANTIATE_TEST_SUITE_P(J5Frames, CounterAndDataOnChip, ::testing::Values(J5Chip::Bus::Spi, J5Chip::Bus::I2c),
                         [](const auto& info) { return info.param == J5Chip::Bus::Spi ? "Spi" : "I2c"; });

// Strongest bin of a frame's change against the first frame: the magnitude of
// I/Q pairs, or the energy of four bins (about one turn of the echo) of counters.
size_t StrongestChange(const std::vector<float>& frame, const std::vector<float>& reference, bool iq) {
  // One strength per bin, so the index of the maximum is a bin number. frame and reference must
  // have the same length. If several bins tie, the first one wins.
  std::vector<double> strength;
  if (iq) {
    const size_t bins = frame.size() / 2;
    for (size_t b = 0; b < bins; ++b)
      strength.push_back(std::hypot(frame[b] - reference[b], frame[b + bins] - reference[b + bins]));
  } else {
    for (size_t b = 0; b < frame.size(); ++b) {
      double energy = 0;
      // The window runs from b - 2 to b + 1 and is cut off at both ends; b is unsigned, so b - 2
      // would wrap around for the first two bins.
      for (size_t k = b >= 2 ? b - 2 : 0; k < std::min(frame.size(), b + 2); ++k)
        energy += (frame[k] - reference[k]) * (frame[k] - reference[k]);
      strength.push_back(energy);
    }
  }
  return static_cast<size_t>(std::max_element(strength.begin(), strength.end()) - strength.begin());
}

// Frames paced by the chip's timer at 17 Hz: the walking person of the scene
// shows where the scene puts them, in both frame formats.
class SceneOnChip : public ::testing::TestWithParam<bool> {};

TEST_P(SceneOnChip, DecodedFramesShowThePersonWhereTheSceneIs) {
  const bool downconversion = GetParam();
  J5DriverBench bench(J5Chip::Bus::Spi);
  J5_t* driver = bench.Driver();
  ASSERT_EQ(j5driver_init(driver, true), 0);
  bench.GiveReadBuffer(8192);
  ASSERT_EQ(j5driver_set_downconversion(driver, downconversion), 0);
  ASSERT_EQ(j5driver_set_fps(driver, 17.0f), 0);
  uint32_t bins = 0;
  j5driver_get_frame_bin_count(driver, &bins);
  // A downconverted frame delivers two floats per bin, and the buffers and the read call count
  // floats, not bins.
  const uint32_t count = downconversion ? 2 * bins : bins;
  float start = 0, end = 0, binLength = 0;
  j5driver_get_frame_area(driver, &start, &end);
  j5driver_get_bin_length(driver, &binLength);

  std::vector<float> reference(count), frame(count);
  uint32_t counter = 0, previous = 0;
  // 60 ms is just over one frame period, enough for the first frame.
  bench.Host().Advance(60000);
  ASSERT_EQ(j5driver_read_frame_normalized(driver, &previous, reference.data(), count), 0);
  // The reference is only useful if the person is not in it; otherwise the difference would also
  // show where they stood at the start.
  ASSERT_FALSE(bench.Chip().Scene().PersonRange(bench.Chip().LatchedFrame().seconds));
  for (double at : {4.0, 9.0, 15.0, 24.0}) {
    // The time comes from the frame that was read last, so the step to the next moment is measured
    // in the scene's own time.
    const double now = bench.Chip().LatchedFrame().seconds;
    bench.Host().Advance(static_cast<uint64_t>((at - now) * 1e6));
    ASSERT_EQ(j5driver_read_frame_normalized(driver, &counter, frame.data(), count), 0);
    EXPECT_GT(counter, previous);
    previous = counter;
    // The true range is taken at the time of the latched frame rather than the current host time,
    // since the person keeps walking after the sweep.
    const auto person = bench.Chip().Scene().PersonRange(bench.Chip().LatchedFrame().seconds);
    ASSERT_TRUE(person) << at;
    // Index 0 is the first bin of the applied area, because the normalised read drops the bins
    // before it.
    const double found = start + StrongestChange(frame, reference, downconversion) * binLength;
    // One bin of about 5.1 cm for I/Q, but two bins of about 0.64 cm for counters, where the
    // four-bin energy window blurs the peak.
    EXPECT_NEAR(found, *person, downconversion ? binLength : 2 * binLength) << "at " << at << " s";
  }
  // One frame period on, the counter has stepped by one.
  bench.Host().Advance(58700);
  uint32_t next = 0;
  ASSERT_EQ(j5driver_read_frame_normalized(driver, &next, frame.data(), count), 0);
  EXPECT_EQ(next, counter + 1);
}

INSTANTIATE_TEST_SUITE_P(J5Frames, SceneOnChip, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Downconverted" : "Counters"; });

}  // namespace
}  // namespace Halvex::Testing
