/*
 * Checks that BasicTrackEntry, a flat snapshot of a track, is filled correctly from its two
 * sources: a live trackEntry and a row of floats. The row tests also pin the column layout and the
 * conversion of odd floats: plain integer fields saturate, while a detection count, PD type or
 * slot that is too large throws. Lookups by node number in the first two tests rest on the node
 * mapping that the last test fixes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Nodes/Tracker/BasicTrackEntry.h"
#include "Nodes/Tracker/TrackEntry.h"
#include "TrackerTestSupport.h"

namespace {

using Halvex::Algorithms::BasicTrackEntry;
using Row = std::array<float, BasicTrackEntry::kRowLength>;
using tracker_testing::PoolFixture;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// PoolFixture supplies the pool and the Detection helper; protected inheritance keeps both
// reachable from the TEST_F bodies, which derive from this class.
class BasicTrackEntryTest : public ::testing::Test, protected PoolFixture {};

TEST_F(BasicTrackEntryTest, CopiesALiveTrackWithBothSlotsOfEveryPdType) {
  clusteringDetection* fast = Detection(11, 2.5f, -0.4f);
  trackEntry track(4, pool);
  track.update(12.25, 30);
  track.addDetection(fast, 30);
  // Negative zero compares equal to zero, so the check further down looks at the sign bit instead
  // of the value.
  track.priority = -0.0f;
  track.setTrackStatus(mht::TENT);
  track.setTrellisState(mht::Tent_M2);
  track.walkTest.state = WalkTest::RUNNING;
  track.setBestNode(5);
  track.getNode(5).state << 2.4f, -0.45f, 0.1f;
  track.getNode(5).accLLR = 1.5f;
  // The external best node differs from the best node, and so do their states, so a copy that
  // mixed up the two would fail.
  track.setExternalBestNode(2);
  track.getNode(2).state << 2.6f, -0.3f, 0.0f;
  track.getNode(2).accLLR = -0.5f;

  const BasicTrackEntry copy(track);
  EXPECT_EQ(copy.trackId, 4u);
  EXPECT_EQ(copy.numUpdates, 1u);
  EXPECT_EQ(copy.lastDetectionFrame, 30u);
  EXPECT_EQ(copy.status, mht::TENT);
  EXPECT_EQ(copy.trellisState, mht::Tent_M2);
  EXPECT_TRUE(std::signbit(copy.priority));
  EXPECT_EQ(copy.time, 12.25);
  EXPECT_TRUE(std::isnan(copy.establishedTime));
  EXPECT_EQ(copy.walkTestState, WalkTest::RUNNING);
  EXPECT_EQ(copy.bestRange, 2.4f);
  EXPECT_EQ(copy.bestRadSpeed, -0.45f);
  EXPECT_EQ(copy.bestAccLLR, 1.5f);
  EXPECT_EQ(copy.externalBestNode, 2u);
  EXPECT_EQ(copy.externalRange, 2.6f);
  EXPECT_EQ(copy.externalAccLLR, -0.5f);

  ASSERT_EQ(copy.detections.size(), 2u);
  EXPECT_EQ(copy.detections[0].size(), 2u);
  // An unfilled slot still exists after the copy and reads as id 0.
  EXPECT_EQ(copy.detections[0][1].id, 0u);
  // Node 5 maps to PD type 1, group 0, which is where the detection added above is expected.
  const auto* d = copy.getLastDetection(5);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->id, 11u);
  EXPECT_FLOAT_EQ(d->radSpeed, -0.4f);
  EXPECT_FLOAT_EQ(d->snr, 10.0f);
  EXPECT_EQ(copy.getLastDetection(2), nullptr);  // a prediction node
  EXPECT_FALSE(copy.hasDetection(2));
}

TEST_F(BasicTrackEntryTest, ReadsARowOfTheTrackerOutput) {
  Row row{};
  // Times are split into whole seconds and milliseconds: columns 7 and 8 hold 12 and 345 for
  // 12.345 s, columns 9 and 10 hold 10 and 500 for 10.5 s. Column 12 is the number of detection
  // blocks that follow.
  const float values[] = {17, 40, 39, 38, 2, 12, 0, 12, 345, 10, 500, 2.0f, 2, 2, 5, 2.5f, -0.5f, 3.0f, 8, 2.6f, -0.4f, 1.0f};
  std::copy(std::begin(values), std::end(values), row.begin());
  const uint32_t priorityBits = 0x7fc00001;  // a NaN payload survives bit for bit
  std::memcpy(&row[6], &priorityBits, sizeof priorityBits);
  // Each block takes six columns from column 22 on, starting with PD type, slot and id and ending
  // with the SNR. The first fills PD type 1, slot 1, which node 8 reads; the second fills PD type
  // 0, slot 0, which node 3 reads.
  const float blocks[] = {1, 1, 77, 2.5f, -0.5f, 12.0f, 0, 0, 78, 1.0f, 0.0f, 3.0f};
  std::copy(std::begin(blocks), std::end(blocks), row.begin() + 22);

  const BasicTrackEntry entry(row);
  EXPECT_EQ(entry.trackId, 17u);
  EXPECT_EQ(entry.lastDetectionFrame, 38u);
  EXPECT_EQ(entry.trellisState, 12u);
  // Compared as bits because a NaN is unequal even to itself.
  uint32_t bits = 0;
  std::memcpy(&bits, &entry.priority, sizeof bits);
  EXPECT_EQ(bits, priorityBits);
  EXPECT_DOUBLE_EQ(entry.time, 12.345);
  EXPECT_DOUBLE_EQ(entry.establishedTime, 10.5);
  EXPECT_EQ(entry.walkTestState, 2u);
  EXPECT_EQ(entry.externalBestNode, 8u);
  ASSERT_EQ(entry.detections.size(), 2u);
  ASSERT_EQ(entry.detections[1].size(), 2u);
  EXPECT_EQ(entry.detections[1][0].id, 0u);  // no column sets it
  EXPECT_EQ(entry.getLastDetection(8)->id, 77u);
  EXPECT_EQ(entry.getLastDetection(3)->id, 78u);
  EXPECT_EQ(entry.getLastDetection(1, 1)->snr, 12.0f);
  EXPECT_FALSE(entry.hasDetection(0, 1));
}

TEST_F(BasicTrackEntryTest, RowEdgeValuesSaturateOrAreRefused) {
  struct Case {
    const char* what;
    std::size_t column;
    float value;
    bool refused;
  };
  // Two PD types with two slots each allow at most four blocks. Values that are too large are
  // refused, whereas negative and NaN values turn into 0, which is a valid index or an empty
  // count.
  const Case cases[] = {
      {"count above four", 12, 5.0f, true},      {"count infinite", 12, kInf, true},
      {"PD type 2", 22, 2.0f, true},             {"slot 2", 23, 2.0f, true},
      {"huge slot", 23, 1e30f, true},            {"count NaN reads none", 12, kNaN, false},
      {"negative PD type is 0", 22, -3.0f, false}, {"NaN slot is 0", 23, kNaN, false},
  };
  for (const Case& c : cases) {
    Row row{};
    // One block must be announced, or columns 22 and 23 would not be read; the cases for column 12
    // then overwrite this count.
    row[12] = 1;
    row[c.column] = c.value;
    if (c.refused) {
      EXPECT_THROW(BasicTrackEntry{row}, std::out_of_range) << c.what;
    } else {
      EXPECT_NO_THROW(BasicTrackEntry{row}) << c.what;
    }
  }

  Row row{};
  row[0] = -1.0f;
  row[1] = kInf;
  row[2] = kNaN;
  // Beyond the 32-bit range, so the whole seconds clamp to 4294967295.
  row[7] = 5e9f;
  // The walk-test state is held in eight bits, so 300 clamps to 255 and does not wrap to 44.
  row[13] = 300.0f;
  const BasicTrackEntry entry(row);
  EXPECT_EQ(entry.trackId, 0u);
  EXPECT_EQ(entry.numUpdates, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(entry.lastUpdateFrame, 0u);
  EXPECT_EQ(entry.time, 4294967295.0);
  EXPECT_EQ(entry.walkTestState, 255u);
  // Columns 9 and 10 are both zero here, which reads back as NaN, not as time 0.
  EXPECT_TRUE(std::isnan(entry.establishedTime));
  EXPECT_EQ(entry.detections.size(), 0u);  // a count of 0 leaves no lists
}

TEST(BasicTrackEntryNodes, NodeToPdTypeAndGroup) {
  struct Case {
    uint32_t node;
    bool valid;
    uint32_t pdType;
    uint32_t group;
  };
  // Nodes 0 to 2 carry no detection and 9 is past the last node. From 3 on, node % 3 gives the
  // mode, with mode 0 on PD type 0 and modes 1 and 2 on PD type 1.
  const Case cases[] = {{0, false, 0, 0}, {2, false, 0, 0}, {3, true, 0, 0}, {5, true, 1, 0},
                        {6, true, 0, 1},  {7, true, 1, 1},  {9, false, 0, 0}};
  for (const Case& c : cases) {
    const auto where = BasicTrackEntry::convertNode2PdTypeAndDetGroup(c.node);
    EXPECT_EQ(where.valid, c.valid) << c.node;
    if (c.valid) {
      EXPECT_EQ(where.pdType, c.pdType) << c.node;
      EXPECT_EQ(where.group, c.group) << c.node;
    }
  }
  EXPECT_EQ(BasicTrackEntry::node2Mode(7).mode, 1u);
  // This group counts the prediction nodes as group 0, so node 7 gives 7 / 3 = 2, one more than
  // its detection group in the table above.
  EXPECT_EQ(BasicTrackEntry::node2Mode(7).group, 2u);
}

}  // namespace
