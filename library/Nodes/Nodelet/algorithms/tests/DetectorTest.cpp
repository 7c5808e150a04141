/*
 * Feeds single frames bin by bin to two detectors and checks what the sample carries after each
 * bin. The plain detector follows rising power and reports a peak once the power falls or the
 * range ends; the occupancy detector reports the bin at which M of the last N threshold tests have
 * succeeded. Both hold their result for the rest of the frame, so prepare_frame has to run before
 * bin 0 to clear it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "NodeletTestSupport.h"
#include "Nodes/Nodelet/algorithms/detector.h"

namespace {

using NodeletTest::Config;
using NodeletTest::Sample;

struct IQ {
  int16_t i, q;
};

// What a sample carries out of a detector.
struct Out {
  uint8_t detection, bin;
  uint32_t power;
  bool operator==(const Out& other) const {
    return detection == other.detection && bin == other.bin && power == other.power;
  }
};

// The casts make the byte fields print as numbers; a uint8_t sent to a stream prints as a
// character.
std::ostream& operator<<(std::ostream& out, const Out& value) {
  return out << "{" << int(value.detection) << ", bin " << int(value.bin) << ", " << value.power << "}";
}

struct DetectorCase {
  const char* name;
  std::vector<IQ> bins;  // bins 0 .. n-1 of one frame
  std::vector<uint16_t> thresholds;
  uint8_t first, last;
  std::vector<Out> expected;
};

// The threshold gates a rise, not the fall that ends a peak. Powers 80, 5 against 40, 1000 report
// bin 0 at bin 1, because 5 is below 80. Powers 80, 90, 5 against 40, 100, 40 report nothing: 90
// climbs past 80 but misses its own threshold, which drops the candidate.
TEST(Detector, ReportsTheFirstPeakAboveThresholdForTheRestOfTheFrame) {
  // Powers: (1,2) 5, (1,7) 50, (4,8) 80, (5,6) 61, (9,3) 90, (1,3) 10.
  const DetectorCase cases[] = {
      {"peak passed", {{1, 2}, {1, 7}, {4, 8}, {5, 6}, {0, 0}}, {40, 40, 40, 40, 40}, 0, 23,
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 2, 80}, {1, 2, 80}}},
      {"first rise at the last bin", {{1, 2}, {1, 2}, {4, 8}, {0, 0}}, {40, 40, 40, 40}, 0, 2,
       {{0, 0, 0}, {0, 0, 0}, {1, 2, 80}, {1, 2, 80}}},
      {"climb below the next threshold", {{4, 8}, {9, 3}, {1, 2}}, {40, 100, 40}, 0, 23,
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"equal power moves the peak", {{1, 2}, {1, 2}, {4, 8}, {8, 4}, {1, 3}}, {40, 40, 40, 40, 40}, 0, 23,
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 3, 80}}},
      {"peaks outside the range", {{9, 3}, {1, 2}, {1, 2}, {9, 3}, {1, 2}}, {40, 40, 40, 40, 40}, 2, 3,
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 3, 90}, {1, 3, 90}}},
      {"a lower power below threshold still passes the peak", {{4, 8}, {1, 2}}, {40, 1000}, 0, 23,
       {{0, 0, 0}, {1, 0, 80}}},
  };
  for (const DetectorCase& c : cases) {
    Config config;
    config->detector.FirstRangeBin = c.first;
    config->detector.LastRangeBin = c.last;
    std::copy(c.thresholds.begin(), c.thresholds.end(), config->detector.detector_thresholds);
    // The setup calls below must clear these values, since every case expects no detection at bin
    // 0.
    detector_context_t ctx{2, 999, 9};  // left from an earlier frame
    detector_set_parameters(&ctx, config.get());
    detector_prepare_frame(&ctx, config.get());
    for (size_t bin = 0; bin < c.bins.size(); ++bin) {
      nodelet_sample_t sample = Sample(static_cast<uint8_t>(bin), c.bins[bin].i, c.bins[bin].q);
      sample.detection = 7;  // always rewritten
      detector_process(&ctx, config.get(), &sample);
      EXPECT_EQ(+sample.power, uint32_t(c.bins[bin].i * c.bins[bin].i + c.bins[bin].q * c.bins[bin].q));
      // The outer parentheses keep the commas inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ((Out{sample.detection, sample.detection_bin, sample.detection_power}), c.expected[bin])
          << c.name << ", bin " << bin;
    }
  }
}

// A non-zero shift does not shift the power, it cuts it to 16 bits: 200 * 200 * 2 = 80000, less
// 65536, leaves 14464. Against the threshold 65535 only the full value starts a candidate (state
// 1). Detection stays 0 both times, as no later bin has ended the peak.
TEST(Detector, SampleShiftKeepsTheLow16BitsOfThePower) {
  for (uint8_t shift : {0, 1}) {
    Config config;
    config->StaticRemovalSampleShift = shift;
    config->detector.LastRangeBin = 23;
    config.Thresholds(65535);
    detector_context_t ctx{};
    detector_prepare_frame(&ctx, config.get());
    nodelet_sample_t sample = Sample(0, 200, 200);
    detector_process(&ctx, config.get(), &sample);
    EXPECT_EQ(+sample.power, shift ? 14464u : 80000u);
    EXPECT_EQ(+sample.detection, 0);
    EXPECT_EQ(ctx.state, shift ? 0u : 1u);
  }
}

// The result stays at the bin that completed the count: bin 8 has power 162 but still reports bin
// 7 with 89. LastRangeBin is 0 in this configuration, yet bins 5 to 7 are tested, so it does not
// bound this detector.
TEST(DetectorOccupancy, DetectsAtTheMthSuccessOfTheLastNTests) {
  Config config;
  config->DetectorOccupancyM = 2;
  config->DetectorOccupancyN = 3;
  config->detector.FirstRangeBin = 5;
  config.Thresholds(40);
  detector_occupancy_context_t ctx{};
  // Frame 1: bins 0 .. 4 are not tested (above threshold or not); bins 5, 6,
  // 7 test 1, 0, 1 and bin 7 is detected; bin 8 repeats it.
  const std::vector<IQ> frame = {{9, 3}, {9, 3}, {9, 3}, {9, 3}, {9, 3}, {4, 8}, {1, 2}, {8, 5}, {9, 9}};
  for (int repeat = 0; repeat < 2; ++repeat) {  // the frame start clears the window and the latch
    detector_occupancy_prepare_frame(&ctx, config.get());
    for (size_t bin = 0; bin < frame.size(); ++bin) {
      nodelet_sample_t sample = Sample(static_cast<uint8_t>(bin), frame[bin].i, frame[bin].q);
      // Marker values: before a detection this detector leaves the three fields alone, where the
      // plain one rewrites them.
      sample.detection_power = 0x01020304;
      sample.detection_bin = 0xEE;
      sample.detection = 0xDD;
      detector_occupancy_process(&ctx, config.get(), &sample);
      EXPECT_EQ(+sample.power, uint32_t(frame[bin].i * frame[bin].i + frame[bin].q * frame[bin].q));
      const Out out{sample.detection, sample.detection_bin, sample.detection_power};
      if (bin < 7) {
        EXPECT_EQ(out, (Out{0xDD, 0xEE, 0x01020304})) << "untouched at bin " << bin;
      } else {
        EXPECT_EQ(out, (Out{1, 7, 89})) << "bin " << bin;
      }
    }
  }
}

TEST(DetectorOccupancy, WindowForgetsTestsOlderThanN) {
  Config config;
  config->DetectorOccupancyM = 2;
  config->DetectorOccupancyN = 2;
  config.Thresholds(40);
  detector_occupancy_context_t ctx{};
  detector_occupancy_prepare_frame(&ctx, config.get());
  // Tests 1, 0, 1, 0, 0, 1, 1: never two within two until the last pair.
  const std::vector<IQ> frame = {{9, 3}, {0, 0}, {9, 3}, {0, 0}, {0, 0}, {9, 3}, {8, 5}};
  for (size_t bin = 0; bin < frame.size(); ++bin) {
    nodelet_sample_t sample = Sample(static_cast<uint8_t>(bin), frame[bin].i, frame[bin].q);
    detector_occupancy_process(&ctx, config.get(), &sample);
    EXPECT_EQ(+sample.detection, bin == 6 ? 1 : 0) << "bin " << bin;
  }
  // The context latches the bin that completed the pair, with its power 8 * 8 + 5 * 5 = 89, not
  // the first bin of the pair.
  EXPECT_EQ(ctx.detected_bin, 6);
  EXPECT_EQ(ctx.detected_power, 89u);
}

}  // namespace
