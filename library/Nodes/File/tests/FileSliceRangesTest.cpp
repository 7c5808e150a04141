/*
 * Checks which values pass a list of half-open ranges and which lists are refused. Admits works
 * with a cursor that only moves forward, so values have to be asked in rising order, and appending
 * more ranges sets the cursor back. FileSlicing holds one such list per kind of range and consults
 * them together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/Errors.h"
#include "Nodes/File/FileSliceRanges.h"

using namespace Halvex::Corvane;

namespace {

// Takes the ranges by non-const reference because Admits moves their cursor. The count cuts off an
// open end: {7} with 12 values yields 7 to 11.
std::vector<uint64_t> Admitted(FileSliceRanges& ranges, uint64_t count) {
  std::vector<uint64_t> admitted;
  for (uint64_t value = 0; value < count; ++value) {
    if (ranges.Admits(value)) {
      admitted.push_back(value);
    }
  }
  return admitted;
}

}  // namespace

TEST(FileSliceRangesTest, SelectsValuesOfTheGivenRanges) {
  struct Case {
    std::vector<int32_t> values;
    std::vector<uint64_t> admitted;
  };
  const Case cases[] = {
      {{2, 4, 10, 12}, {2, 3, 10, 11}},
      {{2, 4, 3, 8}, {2, 3, 4, 5, 6, 7}},  // overlapping pairs merge
      {{2, 4, 4, 6}, {2, 3, 4, 5}},        // touching pairs merge
      {{7}, {7, 8, 9, 10, 11}},            // open end
      {{0, 0, 3, 4}, {3}},                 // an empty range admits nothing
  };
  for (const auto& c : cases) {
    FileSliceRanges ranges;
    ranges.Append(c.values, "FrameRanges");
    EXPECT_EQ(Admitted(ranges, 12), c.admitted) << ::testing::PrintToString(c.values);
  }
}

TEST(FileSliceRangesTest, RefusesMalformedRanges) {
  struct Case {
    std::vector<int32_t> values;
    const char* message;
  };
  // A pair may be empty but not falling, and both its start and its end must exceed those of the
  // pair before. After [2, 4], the pair [3, 4] fails by its end alone, while [3, 8] would pass. In
  // the last case -1 becomes the largest 64-bit value, so [2, -1] is itself valid but no later end
  // can exceed it.
  const Case cases[] = {
      {{1, 2, 3}, "FrameRanges length needs to be an even number or 1"},
      {{5, 3}, "Pairwise values of FrameRanges ranges need to be increasing"},
      {{2, 4, 2, 8}, "Pairs need to be strictly increasing. Invalid value in FrameRanges : [2, 8]"},
      {{2, 4, 1, 3}, "Pairs need to be strictly increasing. Invalid value in FrameRanges : [1, 3]"},
      {{2, 4, 3, 4}, "Pairs need to be strictly increasing. Invalid value in FrameRanges : [3, 4]"},
      // Values are sign-extended and compared unsigned.
      {{2, -1, 3, 5}, "Pairs need to be strictly increasing. Invalid value in FrameRanges : [3, 5]"},
  };
  for (const auto& c : cases) {
    FileSliceRanges ranges;
    try {
      ranges.Append(c.values, "FrameRanges");
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(c.values);
    } catch (const FlowConfigurationError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(FileSliceRangesTest, AValuePastARangeIsTriedAgainstTheNextOnes) {
  FileSliceRanges ranges;
  ranges.Append(std::vector<int32_t>{1, 3, 5, 7}, "SequenceNumberRanges");
  std::vector<uint64_t> played;
  for (const uint64_t counter : {0, 1, 2, 5, 6, 7, 9}) {
    // The value 5 is past [1, 3) and has to be admitted by [5, 7) in the same call, or it would be
    // lost.
    if (ranges.Admits(counter)) {
      played.push_back(counter);
    }
  }
  EXPECT_EQ(played, (std::vector<uint64_t>{1, 2, 5, 6}));

  FileSliceRanges skipping;
  skipping.Append(std::vector<int32_t>{0, 2, 5, 10, 12, 14}, "FrameRanges");
  EXPECT_TRUE(skipping.Admits(13));  // jumps over [5, 10) entirely
  EXPECT_FALSE(skipping.Admits(20));
  EXPECT_FALSE(skipping.Admits(13));  // past the last range for good
}

TEST(FileSliceRangesTest, LaterParametersAppendAndRewindTheCursor) {
  FileSliceRanges ranges;
  ranges.Append(std::vector<int32_t>{0, 2}, "FrameRanges");
  // Moves the cursor past [0, 2), the only range so far.
  EXPECT_FALSE(ranges.Admits(3));
  ranges.Append(std::vector<int32_t>{4, 6}, "FrameRanges");
  ASSERT_EQ(ranges.Ranges().size(), 2u);
  // Holds only because the second Append rewound the cursor; otherwise 1 would be behind it.
  EXPECT_TRUE(ranges.Admits(1));
}

TEST(FileSlicingTest, TimestampsCountFromTheReferenceAndOnlyOneKindIsAllowed) {
  FileSlicing slicing;
  // Without ranges nothing is filtered.
  EXPECT_TRUE(slicing.IsWithinRanges(5, 5, 5));
  slicing.timestamps.Append(std::vector<int32_t>{0, 1000}, "TimeStampRanges");
  slicing.referenceTimestamp = 50000;
  // The third argument is the timestamp: 50999 - 50000 = 999 is inside [0, 1000), while 51000
  // gives 1000 and is outside.
  EXPECT_TRUE(slicing.IsWithinRanges(0, 0, 50999));
  EXPECT_FALSE(slicing.IsWithinRanges(1, 1, 51000));
  EXPECT_NO_THROW(slicing.CheckSingleKind());
  // Append accepts a second kind of range; the conflict is found by CheckSingleKind.
  slicing.frameIndices.Append(std::vector<int32_t>{1}, "FrameRanges");
  EXPECT_THROW(slicing.CheckSingleKind(), FlowConfigurationError);
}
