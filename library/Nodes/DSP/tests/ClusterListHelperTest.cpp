/*
 * Checks how the cluster arrays of a fast and a slow map become pooled records. The fixture
 * configures one helper with both maps, and Extract writes an array into a slot, reads it back and
 * passes it to extractRDType, which fills lists[1] with fast clusters and lists[0] with slow ones.
 * Slow clusters wait in helper.held and reach lists[0] as copies when a fast frame follows. The
 * lists and the held records share one pool, so the tests hand the lists back with GiveBack and
 * compare freeCount to find lost records.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/tests/ParameterHelperTestSet.h"
#include "Nodes/DSP/ClusterListHelper.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kFast = 570001842;
constexpr uint32_t kSlow = 3925276641;
const ParameterSection kSections[] = {{0, "Fast"_id}, {0, "Slow"_id}};
const frameConfig kGeometry{true, 100, 0.0f, 0.05f, 1};

// Range-Doppler and clustering settings of one map in its own section.
void AddMap(TestParameterSet& set, uint32_t section, uint32_t semantic, int32_t maxClusters) {
  set.Set(480405427, "FPS"_id, FloatValue({20.0f}))
      .Set(section, 119246322, UInt32Value({semantic}))
      .Set(section, 233638754, Int32Value({1}))
      .Set(section, 3247439718, Int32Value({64}))
      .Set(section, 3525455930, Int32Value({64}))
      .Set(section, 267609822, UInt32Value({semantic}))
      .Set(section, 1019563164, Int32Value({maxClusters}))
      .Set(section, 2996374832, FloatValue({0.0f}))
      .Set(section, 2827318714, FloatValue({1.0f}))
      .Set(section, 3572423741, FloatValue({0.0f}))
      .Set(section, 3738816835, FloatValue({1.0f}));
}

// Row k of a cluster array: id, range k + 1, Doppler -k, ..., power 10 k, noise 1.
std::vector<float> Rows(std::size_t count, float firstId) {
  std::vector<float> values;
  for (std::size_t k = 0; k < count; ++k) {
    const float f = static_cast<float>(k);
    // Ten values per row, matching the {rows, 10} shape of WriteClusters. Rows(2, 7) gives ids 7
    // and 8, ranges 1 and 2, and powers 0 and 10.
    values.insert(values.end(), {firstId + f, f + 1.0f, -f, 0.0f, 0.01f, 0.02f, 0.0f, 10.0f * f, 1.0f, 0.0f});
  }
  return values;
}

// The row count is passed apart from the values, so a test can promise more or fewer rows than the
// data hold; the unchecked writer is what lets such a mismatch into the slot.
void WriteClusters(SignalFrame& slot, uint32_t array, const std::vector<float>& values, uint16_t rows) {
  WriteUncheckedArray(slot, SIGNAL_SEMANTIC_CLUSTER, array, {rows, 10}, values);
}

std::vector<unsigned> Ids(const ClusterList& list) {
  std::vector<unsigned> ids;
  for (const clusteringDetection* record = list.head; record != nullptr; record = record->next) {
    ids.push_back(record->id);
  }
  return ids;
}

class ClusterListHelperTest : public ::testing::Test {
 protected:
  ClusterListHelperTest() {
    TestParameterSet set;
    AddMap(set, "Fast"_id, kFast, fastClusters);
    AddMap(set, "Slow"_id, kSlow, slowClusters);
    // The settings must arrive before initialise, which builds the geometries and sizes the pool
    // from them; without them the pool stays at capacity 0.
    helper.update(set.Finish());
    helper.initialise(kGeometry, true);
  }

  // Hands every listed record back to the pool.
  void GiveBack() {
    // Leaves helper.held alone, so after this call freeCount is the capacity less the held slow
    // clusters.
    for (ClusterList& list : lists) {
      helper.pool->giveBackAll(list);
    }
  }

  // The flag in the result is false for a fast frame that the tracker steps on, and true for a
  // slow frame or one without a cluster array.
  std::pair<RDType, bool> Extract(uint32_t array, const std::vector<float>& values, uint16_t rows) {
    WriteClusters(slot, array, values, rows);
    return helper.extractRDType(ReadSignalFrame(slot), lists);
  }

  int32_t fastClusters = 20;
  int32_t slowClusters = 10;
  // kFast is listed twice, yet the first test expects two rdHelpers: a repeated semantic must not
  // get a second geometry.
  ClusterListHelper helper{{kFast, kSlow, kFast}, kSections};
  std::vector<ClusterList> lists = std::vector<ClusterList>(2);
  SignalFrame slot;
};

TEST_F(ClusterListHelperTest, PoolHoldsTheFastCountAndTwiceTheSlowCount) {
  // 20 fast + 2 x 10 slow = 40: during a fast frame the slow clusters exist twice, as held records
  // and as copies in lists[0].
  EXPECT_EQ(helper.pool->capacity, 40u);
  EXPECT_EQ(helper.pool->freeCount, 40u);
  EXPECT_EQ(helper.rdHelpers.size(), 2u);
  EXPECT_EQ(helper.mapInfos.at(RD_FAST).pdTypeIndex, 1u);
  EXPECT_EQ(helper.mapInfos.at(RD_SLOW).pdTypeIndex, 0u);
  EXPECT_FLOAT_EQ(helper.mapInfos.at(RD_SLOW).dopplerSpan, 20.0f);
}

TEST_F(ClusterListHelperTest, SlowClustersAreHeldAndCopiedIntoEveryFastFrame) {
  const auto slow = Extract(ARRAY_SEMANTIC_CLUSTER_PD0, Rows(3, 100), 3);
  EXPECT_EQ(slow, std::make_pair(RD_SLOW, true));
  // A slow frame puts nothing in the output lists; its clusters show up with the next fast frame.
  EXPECT_TRUE(lists[0].empty());
  EXPECT_TRUE(lists[1].empty());
  EXPECT_EQ(Ids(helper.held), (std::vector<unsigned>{100, 101, 102}));

  for (int frame = 0; frame < 3; ++frame) {
    const auto fast = Extract(ARRAY_SEMANTIC_CLUSTER_PD1, Rows(2, 7), 2);
    EXPECT_EQ(fast, std::make_pair(RD_FAST, false));
    EXPECT_EQ(Ids(lists[1]), (std::vector<unsigned>{7, 8}));
    EXPECT_EQ(Ids(lists[0]), (std::vector<unsigned>{100, 101, 102}));
    // Row 1 is checked because row 0 has Doppler and power 0, which a field left unset could also
    // show.
    const clusteringDetection& second = *lists[1].head->next;
    EXPECT_FLOAT_EQ(second.range, 2.0f);
    EXPECT_FLOAT_EQ(second.doppler, -1.0f);
    EXPECT_FLOAT_EQ(second.varRange, 0.01f);
    EXPECT_FLOAT_EQ(second.varDoppler, 0.02f);
    EXPECT_FLOAT_EQ(second.power, 10.0f);
    EXPECT_FLOAT_EQ(second.noisePower, 1.0f);
    // Records point at the helper's own map entries, so the addresses are compared, not the
    // contents.
    EXPECT_EQ(second.map, &helper.mapInfos.at(RD_FAST));
    EXPECT_EQ(lists[0].head->map, &helper.mapInfos.at(RD_SLOW));
    EXPECT_NE(lists[0].head, helper.held.head);  // copies, not the held records
    GiveBack();
    // 40 records less the 3 still held. The same number after each of the three frames shows that
    // the copies do not pile up.
    EXPECT_EQ(helper.pool->freeCount, 37u);
  }

  // A slow array with data but no rows still drops the held clusters.
  EXPECT_EQ(Extract(ARRAY_SEMANTIC_CLUSTER_PD0, Rows(1, 0), 0), std::make_pair(RD_SLOW, true));
  EXPECT_TRUE(helper.held.empty());
  EXPECT_EQ(helper.pool->freeCount, 40u);
  EXPECT_EQ(Extract(ARRAY_SEMANTIC_CLUSTER_PD1, Rows(1, 7), 1), std::make_pair(RD_FAST, false));
  EXPECT_TRUE(lists[0].empty());
  GiveBack();
}

// A node reading a fast and then a slow slot in one cycle: the step uses
// the earlier slow frame's copies, and the held list is the new frame alone.
TEST_F(ClusterListHelperTest, ASlowFrameAfterAFastOneInTheSameCycleReplacesTheHeldClusters) {
  Extract(ARRAY_SEMANTIC_CLUSTER_PD0, Rows(10, 100), 10);
  for (unsigned cycle = 0; cycle < 4; ++cycle) {
    const unsigned first = 100 + 10 * cycle;
    // This takes the last free records: 20 fast + 10 held + 10 copies = 40. The slow frame that
    // follows can fill the held list only with records the old held list gives up, so those must
    // be released first.
    EXPECT_EQ(Extract(ARRAY_SEMANTIC_CLUSTER_PD1, Rows(20, 0), 20), std::make_pair(RD_FAST, false));
    EXPECT_EQ(Extract(ARRAY_SEMANTIC_CLUSTER_PD0, Rows(10, first + 10), 10), std::make_pair(RD_SLOW, true));
    EXPECT_EQ(lists[0].count, 10u);
    EXPECT_EQ(lists[0].head->id, first);
    EXPECT_EQ(helper.held.count, 10u);
    EXPECT_EQ(helper.held.head->id, first + 10);
    GiveBack();
    EXPECT_EQ(helper.pool->freeCount, 30u);
  }
}

// A map without clusters is an empty list the tracker steps on (presence
// ends, tracks age); a frame without a cluster array is not tracked.
TEST_F(ClusterListHelperTest, EmptyMapsAreTrackedAndFramesWithoutClusterArraysAreNot) {
  Extract(ARRAY_SEMANTIC_CLUSTER_PD0, Rows(2, 100), 2);
  EXPECT_EQ(Extract(ARRAY_SEMANTIC_CLUSTER_PD1, {}, 0), std::make_pair(RD_FAST, false));
  EXPECT_TRUE(lists[1].empty());
  EXPECT_EQ(Ids(lists[0]), (std::vector<unsigned>{100, 101})) << "with the held slow clusters";
  GiveBack();
  // An array id that is neither cluster array: even the two held slow clusters are not copied, so
  // both lists stay empty.
  EXPECT_EQ(Extract(0x1234, Rows(2, 0), 2), std::make_pair(RD_FAST, true));
  EXPECT_TRUE(lists[0].empty());
  EXPECT_TRUE(lists[1].empty());

  // An empty slow map gives the held clusters back.
  EXPECT_EQ(Extract(ARRAY_SEMANTIC_CLUSTER_PD0, {}, 0), std::make_pair(RD_SLOW, true));
  EXPECT_TRUE(helper.held.empty());
  EXPECT_EQ(helper.pool->freeCount, 40u);

  WriteArray<int32_t>(slot, 1, 1, SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1, {1, 10}, std::vector<int32_t>(10));
  try {
    helper.extractRDType(ReadSignalFrame(slot), lists);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Semantic has bad datatype.");
  }
}

TEST_F(ClusterListHelperTest, RowsAreBoundedByTheDataAndByThePool) {
  // The shape promises 5 rows; the data hold 2 and a half.
  auto values = Rows(3, 0);
  // 25 values at 10 per row make two whole rows; the half row must be dropped rather than read
  // past its end.
  values.resize(25);
  Extract(ARRAY_SEMANTIC_CLUSTER_PD1, values, 5);
  EXPECT_EQ(Ids(lists[1]), (std::vector<unsigned>{0, 1}));
  GiveBack();

  LogCapture log;
  // Nothing is held at this point, so 40 of the 45 rows find a record and the other 5 are reported
  // in a single warning.
  Extract(ARRAY_SEMANTIC_CLUSTER_PD1, Rows(45, 0), 45);
  EXPECT_EQ(lists[1].count, 40u);
  EXPECT_EQ(helper.pool->freeCount, 0u);
  EXPECT_EQ(log.At(LogLevel::Warning), std::vector<std::string>{"cluster pool exhausted: 5 clusters dropped"});
  GiveBack();
}

// Ids are column 0 truncated toward zero; NaN gives 0 and values no id can
// hold give the nearest id.
TEST_F(ClusterListHelperTest, DamagedIdsSaturate) {
  auto values = Rows(5, 0);
  // Converting NaN, 1e30 or minus infinity to unsigned with a plain cast is undefined behaviour,
  // so these results need an explicit clamp. -0.5 truncates to 0 before any clamping matters.
  const float ids[] = {7.9f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 1e30f,
                       -std::numeric_limits<float>::infinity()};
  for (std::size_t row = 0; row < 5; ++row) {
    values[10 * row] = ids[row];
  }
  Extract(ARRAY_SEMANTIC_CLUSTER_PD1, values, 5);
  EXPECT_EQ(Ids(lists[1]), (std::vector<unsigned>{7, 0, 0, std::numeric_limits<unsigned>::max(), 0}));
  GiveBack();
}

TEST(ClusterListHelperSetupTest, UnknownSemanticsAndMissingGeometriesThrow) {
  EXPECT_THROW(ClusterListHelper({kFast, 0}, kSections), std::out_of_range);

  // Without valid clustering settings no geometry is built and no record pooled.
  ClusterListHelper helper({kFast}, kSections);
  helper.initialise(kGeometry, true);
  EXPECT_EQ(helper.pool->capacity, 0u);
  EXPECT_TRUE(helper.mapInfos.empty());
  std::vector<ClusterList> lists(2);
  SignalFrame slot;
  WriteClusters(slot, ARRAY_SEMANTIC_CLUSTER_PD1, Rows(1, 0), 1);
  // The frame itself is well formed; the throw comes from the map having no entry in mapInfos.
  EXPECT_THROW(helper.extractRDType(ReadSignalFrame(slot), lists), std::out_of_range);
}

TEST(ClusterListHelperSetupTest, AGivenPoolIsFilledButStaysTheCallers) {
  ClusterPool* pool = ClusterPool::createEmpty();
  {
    // The inner scope ends the helper before the pool is examined. All 6 records, 2 x 3 slow
    // clusters, must be back and the pool still alive for the caller to destroy.
    ClusterListHelper helper({kSlow}, kSections, pool);
    TestParameterSet set;
    AddMap(set, "Slow"_id, kSlow, 3);
    helper.update(set.Finish());
    helper.initialise(kGeometry, true);
    EXPECT_EQ(pool->capacity, 6u);
  }
  EXPECT_EQ(pool->freeCount, 6u);
  ClusterPool::destroy(pool);
}

}  // namespace
