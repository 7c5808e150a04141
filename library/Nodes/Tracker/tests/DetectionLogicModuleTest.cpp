#include <gtest/gtest.h>

#include <stdexcept>

#include "Nodes/Tracker/DetectionLogicModule.h"
#include "TrackerTestSupport.h"

namespace {

using tracker_testing::PoolFixture;
using tracker_testing::RangeBinLength;

// Ten bins of 0.5 m from 1 m.
class DetectionLogicModuleTest : public ::testing::Test, protected PoolFixture {
 protected:
  DetectionLogicModuleTest() { logic.initialize(); }
  ~DetectionLogicModuleTest() override { DetectionLogicModule::stationary_speed_lim_ = 0.0f; }

  RangeBinLength bins{0.5f};
  DetectionLogicModule logic{10, 1.0f};
};

TEST_F(DetectionLogicModuleTest, SpeedZones) {
  const std::pair<float, uint32_t> noLimit[] = {{0.0f, 2}, {-0.01f, 0}, {0.3f, 2}};
  for (const auto& [speed, zone] : noLimit) {
    EXPECT_EQ(DetectionLogicModule::findTargetDirection(speed), zone) << speed;
  }
  DetectionLogicModule::stationary_speed_lim_ = 0.2f;
  const std::pair<float, uint32_t> withLimit[] = {{0.0f, 1}, {-0.19f, 1}, {-0.2f, 0}, {0.2f, 2}};
  for (const auto& [speed, zone] : withLimit) {
    EXPECT_EQ(DetectionLogicModule::findTargetDirection(speed), zone) << speed;
  }
}

TEST_F(DetectionLogicModuleTest, PowerGoesToTheBinOfItsRangeAndZone) {
  auto list = List(Detection(1, 2.0f, -0.5f),   // bin 2, approaching
                   Detection(2, 2.1f, -0.5f),   // bin 2 as well
                   Detection(3, 0.0f, 0.5f),    // below the offset: bin 0, leaving
                   Detection(4, 50.0f, 0.5f));  // beyond the last bin: the last bin
  logic.runDetectionLogic(list);
  EXPECT_EQ(logic.powerSums[0][2], 20.0f);
  EXPECT_EQ(logic.powerSums[2][0], 10.0f);
  EXPECT_EQ(logic.powerSums[2][9], 10.0f);
  EXPECT_EQ(logic.getPowerSum(0, 0, 9), 20.0f);

  // Bins of 2 m +- 0.5 m are 1 .. 3; a window reaching beyond the map ends at
  // the last bin, one wholly beyond it is empty.
  EXPECT_EQ(logic.getPowerSumAroundRange(0, 2.0f, 0.5f), 20.0f);
  EXPECT_EQ(logic.getPowerSumAroundRange(2, 5.5f, 0.5f), 10.0f);
  EXPECT_EQ(logic.getPowerSumAroundRange(2, 30.0f, 0.5f), 0.0f);
  EXPECT_EQ(logic.getPowerSumAroundRange(1, 2.0f, 0.5f), 0.0f);
  EXPECT_EQ(logic.getPowerSum(3, 0, 9), 0.0f);
  EXPECT_EQ(logic.getPowerSum(0, 5, 4), 0.0f);

  // Rebuilt from scratch each frame.
  auto second = List(Detection(5, 3.0f, -0.5f));
  logic.runDetectionLogic(second);
  EXPECT_EQ(logic.getPowerSum(0, 0, 9), 10.0f);
}

TEST_F(DetectionLogicModuleTest, NoBinsOrNoInitialisationRefusesADetection) {
  auto list = List(Detection(1, 2.0f, -0.5f));
  DetectionLogicModule none(0, 1.0f);
  none.initialize();
  EXPECT_THROW(none.runDetectionLogic(list), std::out_of_range);
  DetectionLogicModule uninitialised(10, 1.0f);
  EXPECT_THROW(uninitialised.runDetectionLogic(list), std::out_of_range);
  LinkedList_inv_xt<clusteringDetection> empty;
  EXPECT_NO_THROW(none.runDetectionLogic(empty));
}

}  // namespace
