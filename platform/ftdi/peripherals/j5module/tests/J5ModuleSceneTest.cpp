// The room of the emulated module: a person who stands still breathes and
// sways, so their echo keeps turning, yet stays in the bins they stand in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "J5ModuleScene.h"

using namespace Halvex::Emulation;

namespace {

TEST(ModuleRoomTest, AStandingPersonBreathesAndSwaysInsideTheirBins) {
  for (const auto& [scene, start] : {std::pair{ModuleScene::Stand, 0.0}, std::pair{ModuleScene::Walk, 7.0}}) {
    for (const uint32_t seed : {0u, 1u, 77u}) {
      const ModuleRoom room(scene, seed);
      double lowest = 1e9, highest = -1e9;
      double sumI = 0, sumSquaresI = 0;
      const int frames = 40;  // the 4 s the walker stands
      for (int frame = 0; frame < frames; ++frame) {
        const double seconds = start + frame / 10.0;
        const double distance = *room.PersonDistanceCm(seconds);
        lowest = std::min(lowest, distance);
        highest = std::max(highest, distance);
        const double i = room.RadarSample(frame, seconds, 12).i;
        sumI += i;
        sumSquaresI += i * i;
      }
      EXPECT_GT(highest - lowest, 0.3) << "seed " << seed << ": the chest moves";
      EXPECT_LT(highest - lowest, 3.0) << "seed " << seed << ": by a few millimetres and a slow sway";
      EXPECT_EQ(std::floor(lowest / ModuleRoom::kRadarBinCm), std::floor(highest / ModuleRoom::kRadarBinCm));
      EXPECT_EQ(std::floor(lowest / ModuleRoom::kDecimatedBinCm),
                std::floor(highest / ModuleRoom::kDecimatedBinCm));
      // What static removal needs: the echo's phase turns from frame to frame.
      const double spread = std::sqrt(sumSquaresI / frames - (sumI / frames) * (sumI / frames));
      EXPECT_GT(spread, 2000.0) << "seed " << seed;
    }
  }
  // The seed sets the motion; the same seed repeats it.
  const auto at2s = [](uint32_t seed) { return *ModuleRoom(ModuleScene::Stand, seed).PersonDistanceCm(2.0); };
  EXPECT_NE(at2s(1), at2s(2));
  EXPECT_EQ(at2s(1), at2s(1));
}

}  // namespace
