#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "NodeletTestSupport.h"
#include "Nodes/Nodelet/algorithms/presence_chain.h"

namespace {

constexpr int kInputBins = 96;

// One radar frame [2, 96] of a room: static clutter with a little noise in
// every frame, and from frame 30 to 69 a person walking from input bin 20 to
// bin 40 (decimated bins 5 to 10), the phase turning as the distance changes.
std::vector<int16_t> SceneFrame(int frame, uint32_t& noise) {
  std::vector<int16_t> radar(2 * kInputBins);
  const bool walking = frame >= 30 && frame < 70;
  const double centre = 20.0 + (frame - 30) * 0.5;
  for (int bin = 0; bin < kInputBins; ++bin) {
    double i = 1500.0 * std::cos(0.37 * bin);
    double q = (bin % 7 < 3 ? 1500.0 : 750.0) * std::sin(0.37 * bin);
    if (walking && std::abs(bin - centre) <= 2.0) {
      i += 400.0 * std::cos(0.6 * frame);
      q += 400.0 * std::sin(0.6 * frame);
    }
    noise = noise * 1664525u + 1013904223u;
    radar[bin] = static_cast<int16_t>(std::lround(i) + int(noise >> 29) - 4);
    radar[kInputBins + bin] = static_cast<int16_t>(std::lround(q) + int((noise >> 26) & 7) - 4);
  }
  return radar;
}

TEST(PresenceChain, SceneGoesAbsentPresentAbsent) {
  NodeletTest::Config config;
  config->RangeBins = kInputBins;
  config->DecimFactor = 4;
  config->StaticRemovalInitFrames = 3;
  config->StaticRemovalWeightFactor = 8;
  config->IIRInitFilter = 2;
  config->IIRWeightA = 4;
  config->IIRWeightB = 2;
  config->detector.FirstRangeBin = 1;
  config->detector.LastRangeBin = 22;
  config.Thresholds(20000);
  config->AppLogicOccupancyM[0] = 3;
  config->AppLogicOccupancyN[0] = 6;
  config->AppLogicOccupancyM[1] = 12;
  config->AppLogicOccupancyN[1] = 12;
  config->AppLogicOccupancyRangeMargin = 1;

  presence_chain_t chain;
  presence_chain_init(&chain, config.get());
  uint32_t noise = 12345;
  std::vector<int> presence, bins;
  for (int frame = 0; frame < 120; ++frame) {
    presence.push_back(presence_chain_process_frame(&chain, config.get(), SceneFrame(frame, noise).data()));
    bins.push_back(chain.last.detection_bin);
  }
  for (int frame = 3; frame < 30; ++frame) {
    EXPECT_EQ(presence[frame], 0) << "clutter only, frame " << frame;
  }
  for (int frame = 34; frame < 70; ++frame) {
    EXPECT_EQ(presence[frame], 1) << "walking, frame " << frame;
    EXPECT_NEAR(bins[frame], 5 + (frame - 30) / 8.0, 1.5) << "frame " << frame;
  }
  for (int frame = 100; frame < 120; ++frame) {
    EXPECT_EQ(presence[frame], 0) << "clutter again, frame " << frame;
  }
  std::vector<int> runs;
  for (int frame = 3; frame < 120; ++frame) {
    if (runs.empty() || runs.back() != presence[frame]) {
      runs.push_back(presence[frame]);
    }
  }
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 0}));
}

}  // namespace
