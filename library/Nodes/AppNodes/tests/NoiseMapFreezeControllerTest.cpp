// Freeze windows from tracks: established, non-walking tracks and active
// adaptive range filters, never more pairs than the noise map accepts.
#include <gtest/gtest.h>

#include <vector>

#include "Nodes/AppNodes/NoiseMapFreezeController.h"
#include "Nodes/Tracker/TrackerTypes.h"

using Halvex::Algorithms::BasicTrackEntry;

namespace {

// Builds track rows by hand and checks the flat list of interval bounds the controller derives
// from them. The list holds start and end alternately, tracks before filters, and is kept in the
// controller between calls. Only the status, state and range slots of a row are filled; the rest
// stay zero.
BasicTrackEntry Track(uint32_t status, uint32_t state, float range) {
  float row[BasicTrackEntry::kRowLength] = {};
  row[4] = static_cast<float>(status);
  row[5] = static_cast<float>(state);
  row[19] = range;
  return BasicTrackEntry(gsl::span<const float, BasicTrackEntry::kRowLength>(row));
}

TEST(NoiseMapFreezeControllerTest, EstablishedStillTracksThenActiveFilters) {
  // 0.5 is the full width of a window: a track at 1.0 m freezes 0.75 to 1.25.
  NoiseMapFreezeController controller(0.5f);
  const std::vector<BasicTrackEntry> tracks{
      Track(mht::ESTAB, mht::Norm_M0, 1.0f),   // sitting: frozen
      Track(mht::TENT, mht::Tent_M1, 2.0f),    // not yet established
      Track(mht::ESTAB, mht::MC_M12, 3.0f),    // still mode changing to walk: still frozen
      Track(mht::ESTAB, mht::UnA_M2, 4.0f),    // walking
      Track(mht::ESTAB, mht::Norm_M2, 5.0f),   // walking
  };
  // Filters whose first field is 2 add their bounds unchanged; the one with 1 is left out.
  const std::vector<ARFFilter> filters{{2, 6.0f, 6.5f}, {1, 7.0f, 7.5f}, {2, 8.0f, 8.25f}};
  EXPECT_EQ(controller.runTrackControl(tracks, filters),
            (std::vector<float>{0.75f, 1.25f, 2.75f, 3.25f, 6.0f, 6.5f, 8.0f, 8.25f}));
  // Empty input on the same controller must drop the eight values of the call before.
  EXPECT_TRUE(controller.runTrackControl({}, {}).empty());

  std::pair<float, float> interval;
  EXPECT_TRUE(controller.runFreezeControl(tracks[0], interval));
  EXPECT_EQ(interval, std::make_pair(0.75f, 1.25f));
  EXPECT_FALSE(controller.runFreezeControl(tracks[1], interval));
  EXPECT_FALSE(controller.runFreezeControl(tracks[4], interval));
}

TEST(NoiseMapFreezeControllerTest, ACrowdedRoomKeepsTheFirstTenPairs) {
  std::vector<BasicTrackEntry> tracks;
  // Tracks stand at 1 to 16 m, more than the limit of ten pairs. The tenth, at 10 m, ends at 10.1,
  // so the other six and the filter are dropped.
  for (int k = 0; k < 16; ++k) tracks.push_back(Track(mht::ESTAB, mht::Norm_M1, 1.0f + k));
  NoiseMapFreezeController controller(0.2f);
  const auto& intervals = controller.runTrackControl(tracks, {{2, 20.0f, 21.0f}});
  ASSERT_EQ(intervals.size(), 20u);
  EXPECT_FLOAT_EQ(intervals.front(), 0.9f);
  EXPECT_FLOAT_EQ(intervals.back(), 10.1f);
  const auto* before = intervals.data();
  controller.runTrackControl(tracks, {});
  EXPECT_EQ(controller.intervals.data(), before);  // no reallocation from step to step

  // The second argument lowers the limit but cannot raise it: 3 gives 6 values, while 50 still
  // gives 20.
  NoiseMapFreezeController fewer(0.2f, 3);
  EXPECT_EQ(fewer.runTrackControl(tracks, {}).size(), 6u);
  NoiseMapFreezeController more(0.2f, 50);
  EXPECT_EQ(more.runTrackControl(tracks, {}).size(), 20u);
}

}  // namespace
