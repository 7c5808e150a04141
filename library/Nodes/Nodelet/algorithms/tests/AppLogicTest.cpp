/*
 * Drives two presence state machines through tables of short call sequences and checks the result
 * after each call. Both enter on M[0] hits within N[0] calls and leave on M[1] empty calls within
 * N[1]. The first takes its hits from the detection bin and makes far targets approach; the
 * occupancy variant takes them from the detection flag and widens the range by a margin. A case
 * keeps one context for all its calls, so their order matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "NodeletTestSupport.h"
#include "Nodes/Nodelet/algorithms/app_logic.h"

namespace {

using NodeletTest::Config;
using NodeletTest::Sample;

struct AppLogicCase {
  const char* name;
  // Index 0 is the entering pair, index 1 the leaving pair: {2, 3}, {3, 4} enters on 2 detections
  // in 3 calls and leaves on 3 empty calls in 4.
  uint8_t m[2], n[2];
  uint8_t nearBin, approachBins;
  std::vector<uint8_t> detectionBins;  // one call each
  std::vector<uint8_t> presence;       // expected detection after each call
};

// Leaving drops the entering history: with 2 of 3, bins 5, 5, 0, 5 end absent although two of the
// last three calls were detections. In the last case two empty calls fill N[0] = 2 and drop the
// latched bin 15, so 13 latches anew and only 11, two bins nearer, enters.
TEST(AppLogic, EntersAndLeavesByMOfNWithTheApproachTest) {
  const AppLogicCase cases[] = {
      {"enter on the second, leave on the third empty", {2, 3}, {3, 4}, 30, 0, {5, 5, 0, 0, 0}, {0, 1, 1, 1, 0}},
      {"a detection among the empty calls delays leaving", {2, 3}, {3, 4}, 30, 0, {5, 5, 0, 7, 0, 0, 0},
       {0, 1, 1, 1, 1, 0, 0}},
      {"entering again needs new detections", {2, 1}, {3, 1}, 30, 0, {5, 5, 0, 5, 5}, {0, 1, 0, 0, 1}},
      {"N[0] of 0 never enters", {1, 1}, {0, 1}, 30, 0, {5, 5, 5, 5}, {0, 0, 0, 0}},
      {"N[0] of 33 never enters", {1, 1}, {33, 1}, 30, 0, {5, 5, 5, 5}, {0, 0, 0, 0}},
      {"far target must approach", {1, 1}, {4, 4}, 10, 2, {15, 14, 13}, {0, 0, 1}},
      {"near zone needs no approach", {1, 1}, {4, 4}, 10, 2, {9}, {1}},
      {"the first bin needs no approach", {1, 1}, {4, 4}, 0, 2, {1}, {1}},
      {"the last bin is far", {1, 1}, {4, 4}, 30, 0, {20, 20}, {0, 1}},
      {"an empty window drops the far latch", {1, 1}, {2, 4}, 10, 2, {15, 0, 0, 13, 11}, {0, 0, 0, 0, 1}},
  };
  for (const AppLogicCase& c : cases) {
    Config config;
    std::copy(std::begin(c.m), std::end(c.m), config->M);
    std::copy(std::begin(c.n), std::end(c.n), config->N);
    config->AppLogicNearBin = c.nearBin;
    config->AppLogicApproachBins = c.approachBins;
    config->detector.FirstRangeBin = 1;
    config->detector.LastRangeBin = 20;
    app_logic_context_t ctx{};
    app_logic_set_parameters(&ctx, config.get());
    for (size_t call = 0; call < c.detectionBins.size(); ++call) {
      app_logic_prepare_frame(&ctx, config.get());
      nodelet_sample_t sample = Sample(0);
      // Bin 0 means an empty call. The flag and the power are the same in every call, so the bin
      // alone decides.
      sample.detection_bin = c.detectionBins[call];
      sample.detection_power = 1234;
      app_logic_process(&ctx, config.get(), &sample);
      EXPECT_EQ(+sample.detection, c.presence[call]) << c.name << ", call " << call;
      EXPECT_EQ(+sample.detection_bin, 0) << c.name;
      EXPECT_EQ(+sample.detection_power, 0u) << c.name;
    }
  }
}

struct Detection {
  uint8_t detection, bin;
};

struct OccupancyCase {
  const char* name;
  uint8_t m[2], n[2];
  std::vector<Detection> calls;
  std::vector<uint8_t> output;    // detection after each call
  std::vector<uint8_t> presence;  // the context's state after each call
};

// State and output use different ranges: bin 22 enters presence but reports 0, being past
// LastRangeBin. Here leaving keeps the window, so with 2 of 3 the calls hit, hit, miss, hit are
// present again at the last one.
TEST(AppLogicOccupancy, CountsHitsWithinTheMarginButReportsOnlyInRange) {
  // FirstRangeBin 2, LastRangeBin 20, margin 3: hits are detections at 2 .. 23.
  const OccupancyCase cases[] = {
      {"margin hit enters silently", {1, 2}, {1, 3}, {{1, 22}, {1, 10}, {0, 0}, {0, 0}}, {0, 1, 0, 0}, {1, 1, 1, 0}},
      {"outside the margin is no hit", {1, 1}, {1, 1}, {{1, 24}, {1, 1}, {0, 9}}, {0, 0, 0}, {0, 0, 0}},
      {"enter after M of N", {2, 1}, {3, 1}, {{1, 5}, {0, 5}, {1, 6}, {1, 7}}, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {"history is not refilled", {2, 1}, {3, 1}, {{1, 5}, {1, 5}, {0, 0}, {1, 5}}, {0, 1, 0, 1}, {0, 1, 0, 1}},
      {"N of 13 counts nothing", {1, 1}, {13, 1}, {{1, 5}, {1, 5}}, {0, 0}, {0, 0}},
  };
  for (const OccupancyCase& c : cases) {
    Config config;
    std::copy(std::begin(c.m), std::end(c.m), config->AppLogicOccupancyM);
    std::copy(std::begin(c.n), std::end(c.n), config->AppLogicOccupancyN);
    config->AppLogicOccupancyRangeMargin = 3;
    config->detector.FirstRangeBin = 2;
    config->detector.LastRangeBin = 20;
    app_logic_occupancy_context_t ctx{};
    std::fill(std::begin(ctx.history), std::end(ctx.history), 1);  // cleared by set-parameters
    app_logic_occupancy_set_parameters(&ctx, config.get());
    for (size_t call = 0; call < c.calls.size(); ++call) {
      nodelet_sample_t sample = Sample(9, 100, -100);
      sample.detection = c.calls[call].detection;
      sample.detection_bin = c.calls[call].bin;
      sample.detection_power = 4321;
      nodelet_sample_t expected = sample;
      // The byte comparison shows that bin, power and I/Q pass through; only the flag may differ
      // from the input.
      expected.detection = c.output[call];
      app_logic_occupancy_process(&ctx, config.get(), &sample);
      EXPECT_TRUE(NodeletTest::SameBytes(sample, expected)) << c.name << ", call " << call;
      EXPECT_EQ(ctx.presence, c.presence[call]) << c.name << ", call " << call;
    }
  }
}

// 250 + 10 is 260, which in 8 bits would wrap to 4 and turn bin 255 away, so the limit must be
// formed in a wider type.
TEST(AppLogicOccupancy, MarginReachesBeyondTheLastByteValue) {
  Config config;
  config->AppLogicOccupancyM[0] = 1;
  config->AppLogicOccupancyN[0] = 1;
  config->AppLogicOccupancyRangeMargin = 10;
  config->detector.LastRangeBin = 250;
  app_logic_occupancy_context_t ctx{};
  app_logic_occupancy_set_parameters(&ctx, config.get());
  nodelet_sample_t sample = Sample(0);
  sample.detection = 1;
  sample.detection_bin = 255;
  app_logic_occupancy_process(&ctx, config.get(), &sample);
  EXPECT_EQ(ctx.presence, 1);
}

}  // namespace
