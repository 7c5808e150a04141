/*
 * Checks two ways of reducing range bins: a running mean over groups of neighbouring bins, and an
 * 11-tap filter centred on each kept bin. Both are fed one sample per call and leave the result so
 * far in that sample, so the caller takes the value after the last call of a group. The context
 * carries the sum between those calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "NodeletTestSupport.h"
#include "Nodes/Nodelet/algorithms/range_decimation.h"

namespace {

using NodeletTest::Config;
using NodeletTest::Sample;

// With factor 4 the sums 1, 3, 6, 11 leave 0, 0, 1, 2. Division truncates toward zero, so -11
// gives -2, not -3.
TEST(RangeDecimation, EveryCallLeavesTheRunningSumOverTheFactor) {
  struct Case {
    uint8_t factor;
    std::vector<int16_t> i, q;
    std::vector<int16_t> expectedI, expectedQ;
  };
  const Case cases[] = {
      {1, {5, -7, 32767}, {-32768, 0, 3}, {5, -7, 32767}, {-32768, 0, 3}},
      {4, {1, 2, 3, 5}, {-1, -2, -3, -5}, {0, 0, 1, 2}, {0, 0, -1, -2}},  // mean 11/4 = 2, -11/4 = -2
      {2, {32767, 32767}, {-32768, -32768}, {16383, 32767}, {-16384, -32768}},  // the sum needs 17 bits
  };
  for (const Case& c : cases) {
    Config config;
    config->DecimFactor = c.factor;
    range_decimation_context_t ctx{1000, -1000};  // a stale sum restarts at the group's first bin
    for (size_t k = 0; k < c.i.size(); ++k) {
      // Starting at a multiple of the factor makes k = 0 the first bin of a group, which is what
      // discards the stale sum.
      nodelet_sample_t sample = Sample(static_cast<uint8_t>(c.factor * 3 + k), c.i[k], c.q[k]);
      range_decimation_process(&ctx, config.get(), &sample);
      EXPECT_EQ(+sample.i, c.expectedI[k]) << "factor " << int(c.factor) << " call " << k;
      EXPECT_EQ(+sample.q, c.expectedQ[k]) << "factor " << int(c.factor) << " call " << k;
    }
  }
}

// Drives the occupancy filter over one frame the way the flow node does:
// taps 0 .. 10 over input bins g*D + tap - 5, skipping bins outside the frame.
std::vector<int16_t> FilterFrame(const rw_config_t* config, const std::vector<int16_t>& input) {
  // One context serves all output bins without a reset. With factor 4, output bin 1 begins at tap
  // 1, because tap 0 would be bin -1, so a new sum must start even when tap 0 is never sent.
  range_decimation_occupancy_context_t ctx{};
  std::vector<int16_t> output;
  const int factor = config->DecimFactor;
  for (int g = 0; g < config->RangeBins / factor; ++g) {
    nodelet_sample_t sample = Sample(0);
    for (int tap = 0; tap <= 10; ++tap) {
      const int bin = factor * g + tap - 5;
      if (bin < 0 || bin >= config->RangeBins) {
        continue;
      }
      sample.range_bin = static_cast<uint8_t>(bin);
      sample.detection_bin = static_cast<uint8_t>(tap);
      sample.i = input[bin];
      sample.q = static_cast<int16_t>(-input[bin]);
      range_decimation_occupancy_process(&ctx, config, &sample);
    }
    EXPECT_EQ(+sample.q, -sample.i) << "output bin " << g;
    output.push_back(sample.i);
  }
  return output;
}

// Tap 5 falls on input bin g * D, and 16 / 16 is a gain of 1, so the output is input bins 0, 4, 8
// and so on, unchanged.
TEST(RangeDecimationOccupancy, CentredTapAloneSelectsEveryDecimatedBin) {
  Config config;
  config->DecimFactor = 4;
  config->RangeBins = 24;
  config->NormFactor = 16;
  config->DecimFilter[5] = 16;
  std::vector<int16_t> input;
  for (int bin = 0; bin < 24; ++bin) {
    input.push_back(static_cast<int16_t>(bin * 100 - 1000));
  }
  EXPECT_EQ(FilterFrame(config.get(), input), (std::vector<int16_t>{-1000, -600, -200, 200, 600, 1000}));
}

TEST(RangeDecimationOccupancy, MatchesTheTruncatedFirSumAtTheFrameEdges) {
  Config config;
  config->DecimFactor = 4;
  config->RangeBins = 18;
  config->NormFactor = 7;
  const int8_t taps[11] = {-3, 5, 12, -20, 64, 127, 64, -20, 12, 5, -128};
  std::memcpy(config->DecimFilter, taps, sizeof taps);
  std::vector<int16_t> input;
  for (int bin = 0; bin < 18; ++bin) {
    input.push_back(static_cast<int16_t>((bin * 7919) % 2001 - 1000));
  }
  std::vector<int16_t> expected;
  for (int g = 0; g < 18 / 4; ++g) {
    // The tap magnitudes add up to 460, so with inputs up to 1000 the sum can reach 460000 and
    // needs 32 bits. Clipped sums are still divided by the full 7.
    int32_t sum = 0;
    for (int tap = 0; tap <= 10; ++tap) {
      const int bin = 4 * g + tap - 5;
      if (bin >= 0 && bin < 18) {
        sum += taps[tap] * input[bin];
      }
    }
    expected.push_back(static_cast<int16_t>(sum / 7));
  }
  EXPECT_EQ(FilterFrame(config.get(), input), expected);
}

}  // namespace
