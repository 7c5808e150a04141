/*
 * Tests how PriorityLogicModule scores detections, tracks and presence entries. Detection and
 * track scores add the weight of the mode to terms from calculateWeight, w * (1 + min(x, max) /
 * max), with the maxima taken from static settings that the tests change. The weight vector is
 * read by position, so its length and order are part of the contract.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "Nodes/Tracker/BasicTrackEntry.h"
#include "Nodes/Tracker/PriorityLogicModule.h"
#include "Nodes/Tracker/TrackEntry.h"
#include "TrackerTestSupport.h"

namespace {

using tracker_testing::PoolFixture;

// The process-wide settings start from their defaults in every test.
class PriorityLogicModuleTest : public ::testing::Test, protected PoolFixture {
 protected:
  // Runs after a failed assertion too, so changed settings do not leak into the next test. A test
  // that changes another static setting has to restore it here.
  void TearDown() override {
    PriorityLogicModule::priority_max_range_ = 1.0f;
    PriorityLogicModule::priority_max_rad_speed_ = 1.0f;
    PriorityLogicModule::priority_max_snr_ = 1.0f;
    PriorityLogicModule::priority_max_acc_llr_ = 1.0f;
    PriorityLogicModule::priorityPrecision_ = 1.0f;
    PriorityLogicModule::enableRoundPriorityWeight_ = false;
  }
};

TEST_F(PriorityLogicModuleTest, WeightTerm) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, w, max, expected;
  };
  const Case cases[] = {
      {3.0f, 5e-5f, 4.0f, 0.0f},  // below 1e-4: nothing
      {3.0f, -2.0f, 4.0f, 0.0f},  {4.0f, 2.0f, 4.0f, 4.0f},   // x at max: 2w
      {9.0f, 2.0f, 4.0f, 4.0f},   {2.0f, 2.0f, 4.0f, 3.0f},   {-4.0f, 2.0f, 4.0f, 0.0f},
      {3.0f, 2.0f, nan, nan},     // min takes x, x / NaN is NaN
  };
  for (const Case& c : cases) {
    const float term = PriorityLogicModule::calculateWeight(c.x, c.w, c.max);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(term));
    } else {
      EXPECT_FLOAT_EQ(term, c.expected) << c.x << " " << c.w << " " << c.max;
    }
  }
}

TEST_F(PriorityLogicModuleTest, DetectionAndTrackWeightsSumTheirTerms) {
  PriorityLogicModule::priority_max_range_ = 4.0f;
  PriorityLogicModule::priority_max_snr_ = 20.0f;
  PriorityLogicModule::priority_max_acc_llr_ = 10.0f;
  // Mode weights, then range, speed (off), SNR and LLR.
  const std::vector<float> w{1.0f, 2.0f, 3.0f, 1.0f, 0.0f, 2.0f, 0.5f};
  clusteringDetection* d = Detection(1, 2.0f, -0.5f);  // SNR 10
  // Walk-fast brings 3, range 1 * (1 + 2/4) = 1.5 and SNR 2 * (1 + 10/20) = 3.
  EXPECT_FLOAT_EQ(PriorityLogicModule::calculateDetectionPriorityWeight(*d, mht::WALK_FAST, w),
                  3.0f + 1.5f + 3.0f);

  trackEntry track(1, pool);
  track.addDetection(d, 1);
  track.setBestNode(5);
  track.getNode(5).state << 2.0f, -0.5f, 0.0f;
  track.getNode(5).accLLR = 5.0f;
  // Still-fast brings 2, and the LLR term adds 0.5 * (1 + 5/10) = 0.75.
  const float expected = 2.0f + 1.5f + 3.0f + 0.75f;
  EXPECT_FLOAT_EQ(PriorityLogicModule::calculateTrackPriorityWeight(track, mht::STILL_FAST, w), expected);
  // The flat copy weighs the same.
  EXPECT_FLOAT_EQ(
      PriorityLogicModule::calculateTrackPriorityWeight(Halvex::Algorithms::BasicTrackEntry(track), mht::STILL_FAST, w),
      expected);
  // A prediction node counts an SNR of 0, which still earns the weight itself.
  track.setBestNode(2);
  // The copied node keeps range and LLR, so only the SNR term drops, from 3 to 2.
  track.getNode(2) = track.getNode(5);
  EXPECT_FLOAT_EQ(PriorityLogicModule::calculateTrackPriorityWeight(track, mht::STILL_FAST, w), 6.25f);

  PriorityLogicModule::enableRoundPriorityWeight_ = true;
  // 6.25 / 0.5 = 12.5 goes to 13 steps; rounding half to even would give 6.0.
  PriorityLogicModule::priorityPrecision_ = 0.5f;
  EXPECT_FLOAT_EQ(PriorityLogicModule::calculateTrackPriorityWeight(track, mht::STILL_FAST, w), 6.5f);  // 6.25 rounds up
}

TEST_F(PriorityLogicModuleTest, ShortWeightVectorsAreRefused) {
  clusteringDetection* d = Detection(1, 2.0f, -0.5f);
  trackEntry track(1, pool);
  const std::vector<float> six(6, 1.0f);
  // A detection needs six weights: three modes, range, speed and SNR. A track reads the LLR weight
  // as a seventh.
  EXPECT_NO_THROW(PriorityLogicModule::calculateDetectionPriorityWeight(*d, mht::WALK_FAST, six));
  EXPECT_THROW(PriorityLogicModule::calculateDetectionPriorityWeight(*d, mht::WALK_FAST, std::vector<float>(5, 1.0f)),
               std::out_of_range);
  EXPECT_THROW(PriorityLogicModule::calculateTrackPriorityWeight(track, mht::WALK_FAST, six), std::out_of_range);
  pool->giveBack(d);
}

TEST_F(PriorityLogicModuleTest, PresenceWeightAddsTheExtraWeightForState2) {
  std::vector<float> w(18, 0.0f);
  w[12] = 1.5f;
  w[17] = 4.0f;
  Halvex::Algorithms::Presence3FilterRecord record{2};
  Halvex::Algorithms::Presence3FilterEntry entry{2, &record};
  // Tag 2 picks w[12] and state 2 adds w[17]: 1.5 + 4 = 5.5.
  EXPECT_FLOAT_EQ(PriorityLogicModule::calculatePresence3PriorityWeight(entry, w), 5.5f);
  record.state = 1;
  EXPECT_FLOAT_EQ(PriorityLogicModule::calculatePresence3PriorityWeight(entry, w), 1.5f);
  entry.tag = 8;
  EXPECT_THROW(PriorityLogicModule::calculatePresence3PriorityWeight(entry, w), std::out_of_range);
  // Tag 2 reads index 12, an offset of 10, so tag 8 lands one past the 18 weights. The largest tag
  // would wrap to index 9 in 32-bit arithmetic, inside the vector, and must still be refused.
  entry.tag = std::numeric_limits<uint32_t>::max();
  EXPECT_THROW(PriorityLogicModule::calculatePresence3PriorityWeight(entry, w), std::out_of_range);
}

}  // namespace
