/*
 * Checks the grouping of thresholded range-Doppler cells into clusters, and the false alarm
 * thresholds that decide which seeds are accepted. A test runs Configure, then Detect to queue
 * crossings, then Cluster, and reads the result through Clusters or Sizes. Crossings and clusters
 * come from two separate pools owned by the fixture. A test that has queued crossings calls
 * TearDown before it configures again, because Configure replaces the cluster pool while listed
 * records may still belong to it. The last test compares the threshold search with a separately
 * computed binomial tail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Nodes/DSP/ClusteringModule.h"
#include "Nodes/DSP/FalseAlarmCalculator.h"
#include "Nodes/DSP/MemoryPool.h"

namespace {

using CoordPool = MemoryPool_linkedlist<RDMapCoordBase>;
using ClusterPool = MemoryPool_linkedlist<clusteringDetection>;
constexpr unsigned kN = 64;
constexpr unsigned kRangeBins = 200;  // beyond the 188 bins a fixed bucket table would hold

template <typename Pool>
struct PoolDeleter {
  // Pools are made by a static create and must end through the matching destroy, not through the
  // plain delete a default unique_ptr would use.
  void operator()(Pool* pool) const { Pool::destroy(pool); }
};

// 64 Doppler bins of 1 Hz (resolution 1 Hz), 200 range bins of 1 m
// (resolution 1 m) from 0 m, 60 GHz: a Doppler of 10 Hz is -0.025 m/s.
RDMapInfo Map() {
  RDMapInfo map;
  map.binLength = 1.0f;
  map.dopplerSpan = 64.0f;
  map.coherentTime = 1.0f;
  map.dopplerLength = kN;
  // Must agree with dopplerLength: 2^6 = 64.
  map.dopplerLengthLog2 = 6;
  map.rangeBinCount = kRangeBins;
  map.carrierFrequency = 60e9f;
  // Range resolution is the speed of light times the pulse width over 2: 3e8 x (2 / 3e8) / 2 = 1
  // m.
  map.pulseWidth = 2.0f / 3e8f;
  map.setVarMinMax(0.0f, 1e6f, 0.0f, 1e6f);
  return map;
}

struct Cell {
  int row;
  int col;
  float power;  // noise power 1: also the SNR
};

struct Settings {
  unsigned method = 1;
  // With 1 m and 1 Hz resolution these reach one cell to either side, a window of 3 x 3 = 9 cells.
  float epsRange = 1.0f;  // m
  float epsDoppler = 1.0f;  // Hz
  float pfa = 1e-6f;
  // 30 dB lies above every table value: T = 1, every seed forms a cluster.
  float minThreshold_dB = 30.0f;
  // 1000 m and 4096 Hz exceed the whole map of 200 m by 64 Hz, so the region limit has no effect
  // unless a test lowers it.
  float maxRegionRange = 1000.0f;
  float maxRegionDoppler = 4096.0f;
  unsigned maxClusters = 10;
  unsigned clusterPoolSize = 10;
};

class ClusteringTest : public ::testing::Test {
 protected:
  void Configure(const Settings& s = {}) {
    // The counter is static and so shared by every module; the id checks rely on it starting from
    // 0.
    clusteringDetection::clusterIDCounter_ = 0;
    clusterPool.reset(ClusterPool::create(s.clusterPoolSize, MEMORY_SLOW));
    module = std::make_unique<ClusteringModule>();
    module->initialise(&map, 64, kRangeBins);
    module->loadMemoryPool(clusterPool.get());
    module->setEPS(s.epsRange, s.epsDoppler);
    module->setMaxRegion(s.maxRegionRange, s.maxRegionDoppler, 0.0f);
    module->setPfaMax(s.pfa, s.minThreshold_dB, s.method);
    module->setMaxNumClusters(s.maxClusters);
    // Comes after setEPS and setPfaMax, since the tables depend on the window size and the false
    // alarm limit.
    module->calculateThresholds(1, 1);
  }
  // Crossings in the given order (rows non-decreasing).
  void Detect(const std::vector<Cell>& cells) {
    for (const Cell& c : cells) {
      RDMapCoordBase* record = coordPool->take();
      *record = RDMapCoordBase(static_cast<int16_t>(c.row), static_cast<int16_t>(c.col), c.power, 1.0f);
      detections.append(record);
    }
  }
  std::vector<const RDMapCoordBase*> DetectionOrder() const {
    std::vector<const RDMapCoordBase*> order;
    const RDMapCoordBase* c = detections.head;
    // Walks by count instead of up to a null link, so a wrongly linked tail cannot prolong the
    // loop; Cluster checks the tail's link separately.
    for (uint32_t i = 0; i < detections.count; ++i, c = c->next) {
      order.push_back(c);
    }
    return order;
  }
  // Clustering that must keep the detections as they were.
  void Cluster() {
    // Compares record addresses, so the same records must still be linked in the same order. At
    // least one crossing must be queued, because the tail is dereferenced below.
    const auto before = DetectionOrder();
    module->doClustering(detections, clusters);
    EXPECT_EQ(DetectionOrder(), before);
    EXPECT_EQ(detections.tail->next, nullptr);
  }
  std::vector<clusteringDetection*> Clusters() const {
    std::vector<clusteringDetection*> out;
    const clusteringDetection* previous = nullptr;
    for (clusteringDetection* c = clusters.head; c != nullptr; c = c->next) {
      // Checks the backward link of each node during the forward walk, so both directions must
      // agree; the last node seen must then be the tail, or null for an empty list.
      EXPECT_EQ(c->prev, previous);
      previous = c;
      out.push_back(c);
    }
    EXPECT_EQ(out.size(), clusters.count);
    EXPECT_EQ(clusters.tail, previous);
    return out;
  }
  std::vector<uint32_t> Sizes() const {
    std::vector<uint32_t> sizes;
    for (const clusteringDetection* c : Clusters()) {
      sizes.push_back(c->detectionCount);
    }
    return sizes;
  }
  void TearDown() override {
    // Tests also call this between rounds. It leaves both lists empty, so the further run by the
    // test framework finds nothing to return twice.
    while (clusteringDetection* c = clusters.popFront()) {
      clusterPool->giveBack(c);
    }
    coordPool->giveBackAll(detections);
    clusteringDetection::clusterIDCounter_ = 0;
  }

  RDMapInfo map = Map();
  std::unique_ptr<CoordPool, PoolDeleter<CoordPool>> coordPool{CoordPool::create(64, MEMORY_DEFAULT)};
  std::unique_ptr<ClusterPool, PoolDeleter<ClusterPool>> clusterPool;
  std::unique_ptr<ClusteringModule> module;
  SinglyLinkedList_inv_xt<RDMapCoordBase> detections;
  LinkedList_inv_xt<clusteringDetection> clusters;
};

TEST_F(ClusteringTest, BlobsBecomeClustersSortedByRangeBinStrongestSeedFirstWithinABin) {
  Configure();
  ASSERT_EQ(module->thresholdCount(), 1u);
  Detect({
      {10, 20, 100.0f},                                       // formed second
      {30, 50, 400.0f}, {30, 5, 50.0f}, {31, 50, 100.0f}, {31, 51, 50.0f},  // first and fourth
      {195, 40, 80.0f}, {196, 41, 60.0f},                     // last, beyond bin 188
  });
  Cluster();
  const auto out = Clusters();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{1, 3, 1, 2}));
  // Ids follow formation order: strongest seed first.
  EXPECT_EQ(out[0]->id, 1u);
  EXPECT_EQ(out[1]->id, 0u);
  EXPECT_EQ(out[2]->id, 3u);
  EXPECT_EQ(out[3]->id, 2u);
  EXPECT_FLOAT_EQ(out[0]->range, 10.0f);
  // Column 32 is 0 Hz, so column 20 is -12 Hz and column 5, checked below, is -27 Hz.
  EXPECT_NEAR(out[0]->doppler, -12.0f, 1e-4f);
  // The range is the power-weighted mean of the cells: bin 30 with 400 and bin 31 with 100 + 50
  // give 16650 / 550 = 30.27 m.
  EXPECT_NEAR(out[1]->range, (30 * 400.0f + 31 * 150.0f) / 550.0f, 1e-4f);
  EXPECT_NEAR(out[2]->doppler, -27.0f, 1e-4f);
  EXPECT_NEAR(out[3]->range, (195 * 80.0f + 196 * 60.0f) / 140.0f, 1e-3f);
  EXPECT_EQ(clusterPool->freeCount, 6u);
}

TEST_F(ClusteringTest, DopplerWrapsAroundTheEndsOfTheAxis) {
  // The difference first minus second is wrapped into -32 .. 31: 0 - 63 = -63 becomes 1 and 63 - 0
  // becomes -1. Exactly half the axis gives -32 from either side, as 40 - 8 = 32 shows.
  EXPECT_EQ(ClusteringModule::dopplerDistance(0, 63, kN), 1);
  EXPECT_EQ(ClusteringModule::dopplerDistance(63, 0, kN), -1);
  EXPECT_EQ(ClusteringModule::dopplerDistance(0, 32, kN), -32);
  EXPECT_EQ(ClusteringModule::dopplerDistance(40, 8, kN), -32);

  Configure();
  // Columns 0 and 63 are neighbours across the wrap and join; column 61 is two cells from 63 and
  // stays alone.
  Detect({{5, 0, 20.0f}, {5, 63, 30.0f}, {6, 61, 10.0f}});
  Cluster();
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{2, 1}));
}

TEST_F(ClusteringTest, GrowthStopsAtTheMaxRegionOfTheSeed) {
  Settings s;
  s.maxRegionRange = 3.0f;
  Configure(s);
  std::vector<Cell> line;
  for (int row = 10; row <= 20; ++row) {
    // Power falls from 90 at bin 10 to 80 at bin 20, so the strongest cell left is the nearest
    // one. Without the limit all 11 adjacent cells would join into one cluster.
    line.push_back({row, 32, 100.0f - static_cast<float>(row)});
  }
  Detect(line);
  Cluster();
  // Seeds at 10, 14 and 18, each reaching three bins further.
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{4, 4, 3}));
}

TEST_F(ClusteringTest, StopsAtTheClusterLimitOrAnEmptyPoolKeepingWhatItFormed) {
  const std::vector<Cell> blobs{{10, 10, 50.0f}, {40, 10, 90.0f}, {40, 11, 10.0f}, {90, 30, 70.0f}};
  Settings one;
  one.maxClusters = 1;
  Configure(one);
  Detect(blobs);
  Cluster();
  // The seed of power 90 at bin 40 is taken first, with its neighbour. Stopping at the limit does
  // not count as a drop.
  ASSERT_EQ(Sizes(), (std::vector<uint32_t>{2}));
  EXPECT_FLOAT_EQ(Clusters()[0]->range, 40.0f);
  EXPECT_EQ(module->droppedCount(), 0u);
  TearDown();

  Settings small;
  small.clusterPoolSize = 2;
  Configure(small);
  Detect(blobs);
  Cluster();
  // The seeds of 90 and 70 use up the two records, so the seed of 50 at bin 10 is dropped.
  EXPECT_EQ(module->droppedCount(), 1u);
  const auto out = Clusters();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0]->range, 40.0f);
  EXPECT_FLOAT_EQ(out[1]->range, 90.0f);
}

TEST_F(ClusteringTest, WithoutEnoughWindowCellsThereIsNoTableAndMethodOneClustersEverySeed) {
  for (unsigned method : {1u, 2u}) {
    Settings s;
    s.method = method;
    s.epsRange = 0.0f;  // 1 x 3 cells
    Configure(s);
    EXPECT_EQ(module->thresholdCount(), 0u);
    EXPECT_EQ(module->binomialTable(), nullptr);
    EXPECT_EQ(module->cumulativeTable(), nullptr);
    // With no reach in range and one cell in Doppler, none of the three has a neighbour: columns 3
    // and 5 are two apart, and row 4 is out of reach of row 3.
    Detect({{3, 3, 1.0f}, {3, 5, 2.0f}, {4, 3, 1.5f}});
    Cluster();
    // Method 2 has no limit a sum could exceed: no cluster.
    EXPECT_EQ(Sizes(), method == 1 ? (std::vector<uint32_t>{1, 1, 1}) : (std::vector<uint32_t>{})) << method;
    TearDown();
  }
}

TEST_F(ClusteringTest, MethodOneAcceptsVNeighboursThatReachTheThresholdForV) {
  Settings s;
  s.minThreshold_dB = 5.0f;
  Configure(s);
  const unsigned T = module->thresholdCount();
  ASSERT_GE(T, 3u);
  // A 3 x 3 window holds at most 9 cells, so the weak block at the end could not reach T
  // neighbours if T were larger.
  ASSERT_LE(T, 9u);
  const float t1 = module->binomialTable()[0];
  const float t2 = module->binomialTable()[1];
  // The gap keeps t2 * 1.01 below t1, so two such cells can pass only together, by the threshold
  // for two.
  ASSERT_GT(t1, t2 * 1.02f);

  const struct {
    float first, second;
    std::vector<uint32_t> sizes;
  } pairs[] = {
      {t1 * 1.01f, t2 * 1.01f, {2}},
      {t2 * 1.01f, t2 * 1.01f, {2}},
      {t1 * 1.01f, t2 * 0.5f, {1}},  // the weak one is pruned; the seed alone reaches t1
      {t2 * 0.99f, t2 * 0.99f, {}},
  };
  for (const auto& c : pairs) {
    Configure(s);
    Detect({{50, 20, c.first}, {50, 21, c.second}});
    Cluster();
    EXPECT_EQ(Sizes(), c.sizes) << c.first << " " << c.second;
    TearDown();
  }
  // T neighbours pass without any test of their SNR: a 3 x 3 block far below every threshold.
  Configure(s);
  std::vector<Cell> weak;
  for (int i = 0; i < 9; ++i) {
    // Fills rows 60 to 62 and columns 10 to 12 row by row, which keeps the rows non-decreasing as
    // Detect needs.
    weak.push_back({60 + i / 3, 10 + i % 3, 0.1f});
  }
  Detect(weak);
  Cluster();
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{9}));
}

TEST_F(ClusteringTest, MethodTwoSumsNeighbourSnrAgainstTheCumulativeTable) {
  Settings s;
  s.method = 2;
  s.pfa = 1e-6f;
  Configure(s);
  // 3 x 3 cells: 2 ln(9! / ((9 - k)! pfa)), k = 1 .. 9.
  ASSERT_EQ(module->thresholdCount(), 10u);
  double arrangements = 1.0;
  for (int k = 1; k <= 9; ++k) {
    // Builds 9! / (9 - k)! step by step: 9 for k = 1, then 9 x 8 = 72 for k = 2.
    arrangements *= 10 - k;
    EXPECT_NEAR(module->cumulativeTable()[k - 1], 2.0 * std::log(arrangements / 1e-6), 1e-3) << k;
  }
  const float t1 = module->cumulativeTable()[0];  // 2 ln(9e6) = 32.0
  const float t2 = module->cumulativeTable()[1];  // 2 ln(72e6) = 36.2

  // In the third case 28.8 + 10.9 = 39.7 passes the limit of 36.2 for two cells although the seed
  // alone misses 32.0; in the fourth 16.0 + 10.9 = 26.9 does not.
  const struct {
    std::vector<Cell> cells;
    std::vector<uint32_t> sizes;
  } cases[] = {
      {{{50, 20, t1 * 1.01f}}, {1}},
      {{{50, 20, t1 * 0.99f}}, {}},
      {{{50, 20, t1 * 0.9f}, {51, 20, t2 * 0.3f}}, {2}},  // summed past t2
      {{{50, 20, t1 * 0.5f}, {51, 20, t2 * 0.3f}}, {}},
      {{{50, 20, t1 * 1.01f}, {50, 30, t1 * 0.5f}}, {1}},  // too far in Doppler to add up
  };
  for (const auto& c : cases) {
    Configure(s);
    Detect(c.cells);
    Cluster();
    EXPECT_EQ(Sizes(), c.sizes) << c.cells.size() << " " << c.cells[0].power;
    TearDown();
  }
}

TEST_F(ClusteringTest, RangeCorrectionMovesTheRangeByHalfTheExtentTimesTheSpeed) {
  float ranges[2];
  for (unsigned enable : {0u, 1u}) {
    Configure();
    module->setRangeCorrectionParams(enable, 100.0f, 100.0f);
    // Column 42 is 42 - 32 = 10 Hz, and three equal powers put the uncorrected range at the middle
    // bin, 11 m.
    Detect({{10, 42, 10.0f}, {11, 42, 10.0f}, {12, 42, 10.0f}});
    Cluster();
    ASSERT_EQ(clusters.count, 1u);
    ranges[enable] = clusters.head->range;
    TearDown();
  }
  // 10 Hz at 60 GHz is -0.025 m/s: extent 2 m x 0.025 / 2 toward the sensor.
  EXPECT_FLOAT_EQ(ranges[0], 11.0f);
  EXPECT_NEAR(ranges[1] - ranges[0], -0.025f, 1e-5f);
}

TEST_F(ClusteringTest, RefusesCrossingsItCannotBucketAndLeavesTheListsAlone) {
  Configure();
  // The rows decrease, which breaks the order Detect asks for; the refusal must leave the list
  // intact so that TearDown can return its records.
  Detect({{10, 1, 5.0f}, {9, 1, 5.0f}});
  EXPECT_THROW(ClusteringModule().doClustering(detections, clusters), std::logic_error) << "before initialise";
  const auto before = DetectionOrder();
  EXPECT_THROW(module->doClustering(detections, clusters), std::invalid_argument);
  EXPECT_EQ(DetectionOrder(), before);
  EXPECT_TRUE(clusters.empty());
  TearDown();

  Configure();
  // Valid bins are 0 to 199, so row 200 is the first one beyond the buckets.
  Detect({{static_cast<int>(kRangeBins), 1, 5.0f}});
  EXPECT_THROW(module->doClustering(detections, clusters), std::invalid_argument);
  TearDown();

  ClusteringModule narrow;
  // Sized for a single crossing, so the two queued below are refused.
  narrow.initialise(&map, 1, kRangeBins);
  narrow.loadMemoryPool(clusterPool.get());
  Detect({{1, 1, 5.0f}, {2, 1, 5.0f}});
  EXPECT_THROW(narrow.doClustering(detections, clusters), std::invalid_argument);
  EXPECT_EQ(detections.count, 2u);
}

TEST_F(ClusteringTest, EachModuleOwnsItsBuffers) {
  // Two nodes in one flow: the second one stopping must leave the first one working.
  Configure();
  {
    ClusteringModule other;
    // The sizes differ from the fixture's 64 and 200, so buffers shared between modules would be
    // resized here and released by stop, and the clustering below would fail.
    other.initialise(&map, 1000, 500);
    other.stop();
  }
  Detect({{150, 3, 9.0f}, {190, 3, 9.0f}});
  Cluster();
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{1, 1}));
}

// P(at least m of n cells exceed t) for cells that exceed t with probability
// exp(-t / 2), from the binomial recurrence rather than log-gamma.
double TailProbability(double t, int m, int n) {
  const double p = std::exp(-0.5 * t);
  double term = std::pow(1.0 - p, n);  // k = 0
  double below = 0.0;
  for (int k = 0; k < m; ++k) {
    below += term;
    // Ratio of neighbouring binomial terms, P(k + 1) / P(k) = (n - k) / (k + 1) * p / (1 - p). It
    // needs p below 1, hence t above 0.
    term *= (n - k) / (k + 1.0) * p / (1.0 - p);
  }
  return 1.0 - below;
}

TEST(FalseAlarmCalculatorTest, FindsTheFirstTenthDecibelStepMeetingTheLimit) {
  const struct {
    float pfa;
    int minCount;
    unsigned cells;
  } cases[] = {{1e-3f, 1, 9}, {1e-6f, 3, 9}, {1e-6f, 5, 25}, {1e-10f, 8, 49}, {0.5f, 2, 4}};
  for (const auto& c : cases) {
    float expected = std::numeric_limits<float>::infinity();
    // Steps of 0.1 dB from 5 dB to 24 dB, converted to a linear power ratio.
    for (int step = 0; step <= 190; ++step) {
      const double t = std::pow(10.0, (5.0 + 0.1 * step) / 10.0);
      // The limit is compared with the tail in float: tails below half a float step count as 0.
      const double tail = TailProbability(t, c.minCount, static_cast<int>(c.cells));
      // 1 minus a tail below about 3e-8 rounds to 1 in float. The limit of 1e-10 is therefore met
      // at the first step with such a tail, not where the tail itself falls to 1e-10.
      if (c.pfa > 1.0f - static_cast<float>(1.0 - tail)) {
        expected = static_cast<float>(t);
        break;
      }
    }
    const float got = FalseAlarmCalculator::calculateMinThreshold(c.pfa, static_cast<float>(c.minCount), c.cells);
    ASSERT_TRUE(std::isfinite(expected)) << c.minCount;
    EXPECT_NEAR(got, expected, expected * 1e-5f) << c.pfa << " " << c.minCount << " " << c.cells;
  }
  // A limit of 0 is never met.
  EXPECT_EQ(FalseAlarmCalculator::calculateMinThreshold(0.0f, 1.0f, 9), std::numeric_limits<float>::infinity());
  // A count below 0.9 is met only by a limit above 1.
  EXPECT_EQ(FalseAlarmCalculator::calculateMinThreshold(1.0f, 0.5f, 9), std::numeric_limits<float>::infinity());
  // A count of 0 has a tail of 1, which a limit of 1.5 accepts at the first step: 5 dB = 10^0.5 =
  // 3.16.
  EXPECT_FLOAT_EQ(FalseAlarmCalculator::calculateMinThreshold(1.5f, 0.0f, 9), std::pow(10.0f, 0.5f));
}

}  // namespace
