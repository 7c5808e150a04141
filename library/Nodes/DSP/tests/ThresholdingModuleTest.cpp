#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/DSP/ThresholdingModule.h"

namespace {

using CoordPool = MemoryPool_linkedlist<RDMapCoordBase>;
constexpr unsigned kN = 64;

struct PoolDeleter {
  void operator()(CoordPool* pool) const { CoordPool::destroy(pool); }
};
using PoolPtr = std::unique_ptr<CoordPool, PoolDeleter>;

// (range bin, centred Doppler index, power) of every listed crossing, in list order.
struct Crossing {
  int row;
  int col;
  float power;
  bool operator==(const Crossing& o) const { return row == o.row && col == o.col && power == o.power; }
};
std::ostream& operator<<(std::ostream& os, const Crossing& c) {
  return os << "(" << c.row << ", " << c.col << ", " << c.power << ")";
}

std::vector<Crossing> Listed(const SinglyLinkedList_inv_xt<RDMapCoordBase>& list) {
  std::vector<Crossing> out;
  const RDMapCoordBase* c = list.head;
  for (uint32_t i = 0; i < list.count; ++i, c = c->next) {
    out.push_back({c->getRow(), c->getCol(), c->getPower()});
  }
  return out;
}

// Transform-order position of a centred Doppler index.
unsigned Cell(unsigned centred) { return (centred + kN / 2) % kN; }

// A module over 20 range bins of 1 m, a 10 dB threshold, the whole Doppler axis.
class ThresholdingTest : public ::testing::Test {
 protected:
  void Configure(unsigned maxPerBin, unsigned maxDetections, unsigned poolSize = 64) {
    if (pool) {
      module.clean_detection_vect();
    }
    pool.reset(CoordPool::create(poolSize, MEMORY_DEFAULT));
    module.setRangeBins(0, 19, 1.0f);
    module.setDopplerBins(kN, 0, 0, 0, kN - 1);
    module.setStride(1, 1);
    module.loadMemoryPool(pool.get());
    module.init({10.0f}, {0.0f}, maxPerBin, maxDetections, 0.0f);
  }
  // Power 1 everywhere except the given centred cells; noise 1.
  void SetRow(std::initializer_list<std::pair<unsigned, float>> cells) {
    power.assign(kN, 1.0f);
    noise.assign(kN, 1.0f);
    for (const auto& [centred, p] : cells) {
      power[Cell(centred)] = p;
    }
  }

  PoolPtr pool;
  ThresholdingModule module;
  std::vector<float> power;
  std::vector<float> noise;
};

TEST(ThresholdingVectorTest, OneValueForEveryBinOrBreakpointsInterpolatedAboveTheFirstBin) {
  ThresholdingModule single;
  single.setRangeBins(0, 9, 1.0f);
  single.init({20.0f}, {3.0f}, 1, 1, 0.0f);
  ASSERT_EQ(single.thresholds().size(), 10u);
  for (float t : single.thresholds()) {
    EXPECT_FLOAT_EQ(t, 100.0f);
  }

  const struct {
    float offset;
    unsigned bin;
    float dB;
  } cases[] = {
      {0.0f, 3, 15.0f},    // between the breakpoints
      {0.0f, 0, 22.5f},    // extrapolated below the first
      {0.0f, 7, 5.0f},     // extrapolated above the last
      {1.0f, 2, 15.0f},    // the map starts at 1 m: bin 2 lies at 3 m
      {1.0f, 0, 20.0f},
  };
  for (const auto& c : cases) {
    ThresholdingModule module;
    module.setRangeBins(0, 9, 1.0f);
    module.init({20.0f, 10.0f}, {1.0f, 5.0f}, 1, 1, c.offset);
    EXPECT_NEAR(10.0f * std::log10(module.thresholds().at(c.bin)), c.dB, 1e-4f) << c.offset << " " << c.bin;
  }
  EXPECT_FLOAT_EQ(RDMapCoordInterp::rangeBinDistance_baseband_, 1.0f);
}

TEST_F(ThresholdingTest, ExaminesTheDopplerWindowOutsideTheNotchWithItsStride) {
  const struct {
    unsigned start, notchLow, notchHigh, end, stride;
    std::vector<int> skipped;  // of start..end, on the stride
  } cases[] = {
      {0, 30, 34, 63, 1, {31, 32, 33}},
      {0, 30, 30, 63, 1, {}},           // equal notch ends skip nothing
      {0, 34, 30, 63, 1, {}},  // reversed ends become 29 and 30: nothing lies strictly between
      {10, 0, 0, 20, 2, {}},
      {0, 0, 0, 63, 0, {}},             // stride 0 steps by 1
      // Windows and notches on either side of the centring's wrap (centred 32)
      // and across it, with runs longer and shorter than the scan's blocks.
      {5, 40, 50, 60, 1, {41, 42, 43, 44, 45, 46, 47, 48, 49}},
      {20, 31, 33, 45, 1, {32}},
      {29, 35, 37, 38, 1, {36}},
  };
  for (const auto& c : cases) {
    Configure(kN, 1000);
    module.setDopplerBins(kN, c.start, c.notchLow, c.notchHigh, c.end);
    module.setStride(1, c.stride);
    power.assign(kN, 100.0f);
    noise.assign(kN, 1.0f);
    ASSERT_EQ(module.runThresholding(power.data(), noise.data(), 5), 0);
    std::vector<int> expected;
    const unsigned step = c.stride == 0 ? 1 : c.stride;
    for (unsigned col = c.start; col <= c.end; col += step) {
      if (std::find(c.skipped.begin(), c.skipped.end(), static_cast<int>(col)) == c.skipped.end()) {
        expected.push_back(static_cast<int>(col));
      }
    }
    std::vector<int> examined;
    for (const Crossing& x : Listed(module.detectionList)) {
      examined.push_back(x.col);
    }
    std::sort(examined.begin(), examined.end());
    EXPECT_EQ(examined, expected) << c.start << " " << c.notchLow << " " << c.notchHigh << " " << c.stride;
    module.clean_detection_vect();
  }
}

TEST_F(ThresholdingTest, CellsAreReadInTransformOrderAndCrossUnlessBelowTheThreshold) {
  Configure(kN, 1000);
  power.assign(kN, 1.0f);
  noise.assign(kN, 1.0f);
  power[0] = 10.0f;                // zero Doppler: centred index 32; exactly the threshold crosses
  power[1] = 9.99f;                // just below
  power[40] = 5.0f;                // noise 0: infinite ratio
  noise[40] = 0.0f;
  noise[63] = std::numeric_limits<float>::quiet_NaN();  // NaN ratio
  ASSERT_EQ(module.runThresholding(power.data(), noise.data(), 2), 0);
  const auto listed = Listed(module.detectionList);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], (Crossing{2, 32, 10.0f}));
  EXPECT_EQ(listed[1], (Crossing{2, 8, 5.0f}));
  EXPECT_EQ(listed[2], (Crossing{2, 31, 1.0f}));
}

TEST_F(ThresholdingTest, KeepsTheStrongestPerRangeBinAndPerMapStrongestFirst) {
  Configure(3, 10);
  SetRow({{5, 20.0f}, {9, 50.0f}, {12, 30.0f}, {40, 40.0f}, {60, 15.0f}});
  EXPECT_EQ(module.runThresholding(power.data(), noise.data(), 0), 0);
  EXPECT_EQ(Listed(module.detectionList),
            (std::vector<Crossing>{{0, 9, 50.0f}, {0, 40, 40.0f}, {0, 12, 30.0f}}));
  // A per-bin cap beyond the row's cells keeps them all (and reserves no more than a row).
  Configure(std::numeric_limits<unsigned>::max(), 10);
  module.runThresholding(power.data(), noise.data(), 0);
  EXPECT_EQ(module.detectionList.count, 5u);
  // With 8 listed, only two places are left for the next bin.
  Configure(8, 10);
  for (unsigned bin = 0; bin < 2; ++bin) {
    SetRow({{1, 11.0f}, {2, 12.0f}, {3, 13.0f}, {4, 14.0f}});
    module.runThresholding(power.data(), noise.data(), bin);
  }
  ASSERT_EQ(module.detectionList.count, 8u);
  SetRow({{1, 11.0f}, {2, 99.0f}, {3, 13.0f}, {4, 50.0f}, {5, 12.0f}});
  EXPECT_EQ(module.runThresholding(power.data(), noise.data(), 7), 0);
  const auto listed = Listed(module.detectionList);
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed[8], (Crossing{7, 2, 99.0f}));
  EXPECT_EQ(listed[9], (Crossing{7, 4, 50.0f}));
  // The map is full.
  EXPECT_EQ(module.runThresholding(power.data(), noise.data(), 8), ThresholdingModule::kNoCapacity);
  // Dropped records went back to the pool; the list holds the rest.
  EXPECT_EQ(pool->freeCount + module.detectionList.count, pool->capacity);
  module.clean_detection_vect();
  EXPECT_TRUE(module.detectionList.empty());
  EXPECT_EQ(pool->freeCount, pool->capacity);
}

TEST_F(ThresholdingTest, StatusesForBinsOutsideTheRangeTheStrideAndNoCapacity) {
  Configure(4, 10);
  module.setRangeBins(2, 19, 1.0f);
  module.setStride(2, 1);
  SetRow({{3, 20.0f}});
  EXPECT_EQ(module.runThresholding(power.data(), noise.data(), 1), ThresholdingModule::kOutsideRangeBins);
  EXPECT_EQ(module.runThresholding(power.data(), noise.data(), 20), ThresholdingModule::kOutsideRangeBins);
  EXPECT_EQ(module.runThresholding(power.data(), noise.data(), 3), ThresholdingModule::kSkippedByStride);
  EXPECT_TRUE(module.detectionList.empty());
  EXPECT_EQ(module.runThresholding(power.data(), noise.data(), 4), 0);
  EXPECT_EQ(module.detectionList.count, 1u);

  Configure(0, 10);
  EXPECT_EQ(module.runThresholding(power.data(), noise.data(), 4), ThresholdingModule::kNoCapacity);
}

TEST_F(ThresholdingTest, AnEmptyPoolEndsTheRowAndKeepsWhatItHad) {
  Configure(10, 10, 5);
  SetRow({{1, 11.0f}, {2, 12.0f}, {3, 13.0f}, {4, 14.0f}, {5, 15.0f}, {6, 16.0f}, {7, 17.0f}});
  EXPECT_EQ(module.runThresholding(power.data(), noise.data(), 3), ThresholdingModule::kPoolExhausted);
  EXPECT_EQ(module.detectionList.count, 5u);
  EXPECT_EQ(Listed(module.detectionList).front(), (Crossing{3, 5, 15.0f}));
  EXPECT_EQ(module.exhaustedCount(), 1u);
}

TEST(ThresholdingSetupTest, RefusesADopplerLengthThatIsNotAPowerOfTwo) {
  ThresholdingModule module;
  EXPECT_THROW(module.setDopplerBins(48, 0, 0, 0, 47), std::invalid_argument);
  EXPECT_THROW(module.setDopplerBins(0, 0, 0, 0, 0), std::invalid_argument);
}

TEST(ThresholdingSetupTest, EachModuleOwnsItsHeap) {
  // Modules come and go with their nodes; one leaving must not take another's buffers.
  PoolPtr pool(CoordPool::create(8, MEMORY_DEFAULT));
  ThresholdingModule kept;
  kept.setRangeBins(0, 3, 1.0f);
  kept.setDopplerBins(kN, 0, 0, 0, kN - 1);
  kept.loadMemoryPool(pool.get());
  kept.init({0.0f}, {0.0f}, 4, 8, 0.0f);
  {
    ThresholdingModule gone;
    gone.setRangeBins(0, 3, 1.0f);
    gone.init({0.0f}, {0.0f}, 2, 8, 0.0f);
  }
  std::vector<float> power(kN, 2.0f), noise(kN, 1.0f);
  EXPECT_EQ(kept.runThresholding(power.data(), noise.data(), 1), 0);
  EXPECT_EQ(kept.detectionList.count, 4u);
  kept.clean_detection_vect();
}

}  // namespace
