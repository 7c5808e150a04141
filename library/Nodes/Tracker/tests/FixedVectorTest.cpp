/*
 * Pins how FixedVector and FixedTable grow and where they refuse. A mutable index past the size
 * fills the gap with zeros, a const index refuses instead, and exceeding the capacity throws
 * std::out_of_range. A table is a vector of such rows, so the rules hold per dimension.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Nodes/Tracker/FixedVector.h"

namespace {

using mht::FixedTable;
using mht::FixedVector;

TEST(FixedVectorTest, IndexingAtOrBeyondTheSizeGrowsWithZeros) {
  FixedVector<float, 4> v;
  v[2] = 5.0f;
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 5.0f);
  // A read grows too.
  EXPECT_EQ(v[3], 0.0f);
  EXPECT_EQ(v.size(), 4u);

  // Regrown elements are fresh, not what the slot held before.
  v.clear();
  EXPECT_EQ(v[2], 0.0f);
}

TEST(FixedVectorTest, EveryWritePastTheCapacityIsOutOfRange) {
  FixedVector<int, 2> v{1, 2};
  EXPECT_THROW(v[2], std::out_of_range);
  EXPECT_THROW(v.push_back(3), std::out_of_range);
  EXPECT_THROW(v.resize(3), std::out_of_range);
  EXPECT_THROW((FixedVector<int, 2>{1, 2, 3}), std::out_of_range);
  // The refused writes must leave v unchanged, neither longer nor partly written.
  EXPECT_EQ(v, (FixedVector<int, 2>{1, 2}));

  // A read-only vector never grows: a read beyond its size is refused.
  const FixedVector<int, 2> one{7};
  EXPECT_EQ(one[0], 7);
  EXPECT_THROW(one[1], std::out_of_range);
  EXPECT_THROW(one.at(5), std::out_of_range);
}

TEST(FixedVectorTest, EraseMovesLaterElementsDown) {
  FixedVector<int, 3> v{1, 2, 3};
  v.erase(0);
  EXPECT_EQ(v, (FixedVector<int, 3>{2, 3}));
  // Two elements remain, so index 2 is refused although the capacity is 3.
  EXPECT_THROW(v.erase(2), std::out_of_range);
}

TEST(FixedVectorTest, TableRowsGrowIndependently) {
  auto table = mht::FilledTable<float, 3, 2>(1.5f);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[2][1], 1.5f);

  FixedTable<float, 3, 3> grown;
  grown[1][2] = 4.0f;
  EXPECT_EQ(grown.size(), 2u);
  // Reaching row 1 also created row 0, but empty.
  EXPECT_EQ(grown[0].size(), 0u);
  EXPECT_EQ(grown[1].size(), 3u);
  EXPECT_THROW(grown[3][0], std::out_of_range);
  EXPECT_THROW(grown[0][3], std::out_of_range);
}

}  // namespace
