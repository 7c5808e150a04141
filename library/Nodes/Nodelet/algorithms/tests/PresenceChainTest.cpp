/*
 * Runs the complete chain on whole radar frames and checks only its end result: presence and the
 * last detected bin. One chain object lives through all frames of a test, since its stages carry
 * state from frame to frame. The frames must therefore be fed in order, starting after
 * presence_chain_init.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Nodes/Nodelet/algorithms/presence_chain.h"
#include "Nodes/Nodelet/testing/RoomScene.h"

namespace {

TEST(PresenceChain, SceneGoesAbsentPresentAbsent) {
  // Clutter only, someone walking in frames 30 .. 69, clutter only again.
  NodeletScene::Room room(30, 70);
  rw_config_t config;
  NodeletScene::ConfigureChain(config);
  presence_chain_t chain;
  presence_chain_init(&chain, &config);
  std::vector<int> presence, bins;
  for (int frame = 0; frame < 120; ++frame) {
    presence.push_back(presence_chain_process_frame(&chain, &config, room.Frame(frame).data()));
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
  // The frames around the two changes are not checked singly above. Collapsing equal neighbours to
  // 0, 1, 0 leaves their exact timing open but rules out flicker.
  std::vector<int> runs;
  for (int frame = 3; frame < 120; ++frame) {
    if (runs.empty() || runs.back() != presence[frame]) {
      runs.push_back(presence[frame]);
    }
  }
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 0}));
}

TEST(PresenceChain, AFactorOfZeroDecimatesNothing) {
  rw_config_t config;
  NodeletScene::ConfigureChain(config);
  config.DecimFactor = 0;
  presence_chain_t chain;
  presence_chain_init(&chain, &config);
  const std::vector<int16_t> radar(2 * config.RangeBins, 1000);
  EXPECT_EQ(presence_chain_process_frame(&chain, &config, radar.data()), 0);
  EXPECT_EQ(chain.last.range_bin, NODELET_MAX_BINS - 1) << "every bin a sample, up to the state's limit";
}

}  // namespace
