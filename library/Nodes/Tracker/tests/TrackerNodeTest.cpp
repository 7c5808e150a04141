// The tracker node on hand-made and scripted cluster frames: parameters,
// build-up on the first geometry, the time base, waiting for the other map,
// the runtime section and the return of every record at tear-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "TrackerNodeUnderTest.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

const frameConfig kGeometry = kScriptedGeometry;

// The timestamp is 7000 plus the counter, so a mix-up of the two shows in the output. With no rows
// the frame still carries the fast map, as an empty array, and a built-up node steps on it; a
// frame without the map makes the node break.
std::vector<uint8_t> FastFrame(uint32_t counter, std::vector<float> rows = {},
                               std::optional<frameConfig> geometry = std::nullopt) {
  return ClusterFrame(counter, 7000 + counter, {{ARRAY_SEMANTIC_CLUSTER_PD1, std::move(rows)}}, geometry);
}

// Runs with two sets of values, since a target that was not written could hold the first set by
// coincidence of its default. The shifted set differs from the first in each entry, so the same
// default cannot satisfy both.
TEST(TrackerNodeTest, EveryParameterLandsInItsTarget) {
  for (const float shift : {0.0f, 1.0f}) {
    SCOPED_TRACE(shift);
    TrackerUnderTest tracker(TrackerParameters(shift));
    for (const TrackerParameter& p : TrackerParameterTable()) {
      std::vector<double> expected;
      for (const float v : p.values) {
        // Repeats the arithmetic of TrackerValue in float before widening, which is what lets the
        // comparison be exact.
        expected.push_back(p.kind == Kind::Bool && shift != 0.0f ? 1.0 - v : double(v + shift * p.offset));
      }
      EXPECT_EQ(p.target(tracker.Node()), expected) << p.name;
    }
  }
}

// Covers values the node computes from its parameters, and the sizes of the pools it creates once
// the geometry is known.
TEST(TrackerNodeTest, DerivedValuesFollowTheirParameters) {
  TestParameterSet parameters = TrackerParameters();
  SetTrackerParameter(parameters, "Tracker.MaxTracksVec", Int32Value({4, 4, 8}));
  SetTrackerParameter(parameters, "TrellisRadar.WalkTest_PowerBalanceTest_OppositeThr_dB", FloatValue({3.0f}));
  parameters.Set(Fnv1a("Debug"), Fnv1a("OutputFolder"), StringValue({"/tmp/tracks/"}));
  TrackerUnderTest tracker(parameters);
  TrackerNode& node = tracker.Node();
  // The budget is the sum over the three modes, 4 + 4 + 8.
  EXPECT_EQ(node.trackerModule.maxTracksAllowed, 16u);
  // The threshold is given in dB and kept as a power ratio: 10^(3 / 10) is about 1.995.
  EXPECT_NEAR(node.walkTestConfig.powerBalanceThr, 1.995f, 1e-3f);
  EXPECT_EQ(node.outputFolder, "/tmp/tracks/");

  // Pools do not exist until a frame brings the geometry, so their sizes can be checked only after
  // this feed.
  ASSERT_EQ(tracker.Feed(FastFrame(1, {}, kGeometry)), ProcessResult::Continue);
  ASSERT_NE(node.trackPool, nullptr);
  EXPECT_EQ(node.trackPool->capacity, 16u);
  // Room for the rows of the full budget is reserved up front, here 16 rows of 46 floats, or 736
  // values.
  EXPECT_GE(node.trackRows.capacity(), 16u * kTrackRowLength);
  EXPECT_EQ(node.detectionPool->capacity, TrackerNode::kDetectionRecords);
  EXPECT_FLOAT_EQ(node.fps, 200.0f);
}

// A value of the wrong type is ignored and its field keeps what it held. Surplus columns are
// dropped with a warning, while a matrix given without its rows throws.
TEST(TrackerNodeTest, MistypedSurplusAndUnshapedValues) {
  LogCapture log;
  TestParameterSet parameters = TrackerParameters();
  SetTrackerParameter(parameters, "TrellisRadar.NodeMaxAccMet", Int32Value({7}));     // not a float
  SetTrackerParameter(parameters, "Tracker.EnableDebug", FloatValue({5.0f}));          // not an int
  SetTrackerParameter(parameters, "Tracker.MaxTracksVec", Int32Value({1, 2, 3, 4}));  // one too many
  TrackerUnderTest tracker(parameters);
  EXPECT_FLOAT_EQ(tracker.Node().trellisModule.nodeMaxAccMet, 20.0f);
  // The set's own 3 was replaced by the mistyped float above, so what remains is the node's
  // initial 0.
  EXPECT_EQ(tracker.Node().enableDebug, 0);
  EXPECT_EQ(tracker.Node().trackerModule.maxTracksVec, (mht::FixedVector<uint32_t, 3>{1, 2, 3}));
  // The message names the section by its hash but the key by its text.
  const std::string overflow =
      "Parameter " + std::to_string(Fnv1a("Tracker")) + ".MaxTracksVec has more columns than target, ignoring overflow.";
  const auto warnings = log.At(LogLevel::Warning);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), overflow), 1);

  // A matrix without rows fills row 0 and fails at row 1.
  TrackerUnderTest unshaped;
  TestParameterSet flat;
  SetTrackerParameter(flat, "Kalman.K_range_1D", FloatValue({9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_THROW(unshaped.Configure(flat), std::runtime_error);
  // Row 0 has already been overwritten when the error is raised, and row 1 still has the values
  // from the constructor's configuration. A throw here does not roll back what was written before
  // it.
  EXPECT_EQ(unshaped.Node().kalman.rangeGates[0], (mht::FixedVector<float, 3>{9, 8, 7}));
  EXPECT_EQ(unshaped.Node().kalman.rangeGates[1], (mht::FixedVector<float, 3>{3, 0.5f, 4}));
}

// Clusters alone do not start the node: until a geometry arrives, a frame ends in Break with one
// warning, and nothing is written to the output.
TEST(TrackerNodeTest, WithoutGeometryNothingIsBuilt) {
  LogCapture log;
  TrackerUnderTest tracker;
  for (uint32_t counter = 1; counter <= 3; ++counter) {
    EXPECT_EQ(tracker.Feed(FastFrame(counter, WalkerRow(1, 2.0f, 0.6f))), ProcessResult::Break);
  }
  EXPECT_FALSE(tracker.Node().builtUp);
  EXPECT_EQ(log.At(LogLevel::Warning), std::vector<std::string>(3, "!Tracker.isConfigured_"));
  EXPECT_EQ(ReadSignalFrame(tracker.test.Out()), nullptr);
}

TEST(TrackerNodeTest, ASlowFrameWaitsForTheNextFastOne) {
  TrackerUnderTest tracker;
  // The slow map arrives with the geometry, so this frame builds the node up and still breaks. Its
  // timestamp lies in another range than that of the fast frame, to show which of the two the
  // output takes over.
  const auto slow = ClusterFrame(40, 9040, {{ARRAY_SEMANTIC_CLUSTER_PD0, WalkerRow(1, 1.2f, 0.05f)}}, kGeometry);
  EXPECT_EQ(tracker.Feed(slow), ProcessResult::Break);
  EXPECT_EQ(ReadSignalFrame(tracker.test.Out()), nullptr);
  // The slow cluster is copied into the held list, where it waits for the next step.
  EXPECT_EQ(tracker.Node().clusterListHelper->held.count, 1u);

  ASSERT_EQ(tracker.Feed(FastFrame(41, WalkerRow(2, 3.0f, 0.6f))), ProcessResult::Continue);
  const TrackerFrame out = tracker.Output();
  // Counter and timestamp come from the fast frame that triggered the step, not from the held slow
  // one.
  EXPECT_EQ(out.counter, 41u);
  EXPECT_EQ(out.timestamp, 7041u);
  // One track from the fast walker and one from the copy of the slow sitter.
  ASSERT_EQ(out.tracks.size(), 2u);
  // Sorted first, so that the test does not depend on the order in which the two tracks were
  // created.
  std::vector<float> ranges{out.tracks[0].externalRange, out.tracks[1].externalRange};
  std::sort(ranges.begin(), ranges.end());
  EXPECT_FLOAT_EQ(ranges[0], 1.2f);
  EXPECT_FLOAT_EQ(ranges[1], 3.0f);
}

// Fast and slow clustering in two slots of one cycle: the slow slot's wait
// does not cancel the fast step, and the held slow clusters stay those of
// the last slow frame, whichever slot comes first.
TEST(TrackerNodeTest, FastAndSlowSlotsOfOneCycleStepOnce) {
  TrackerUnderTest tracker(TrackerParameters(), 2);
  for (uint32_t cycle = 0; cycle < 20; ++cycle) {
    const uint32_t counter = 40 + cycle;
    const auto fast = ClusterFrame(counter, counter, {{ARRAY_SEMANTIC_CLUSTER_PD1, WalkerRow(2, 3.0f, 0.6f)}},
                                   kGeometry);
    // Carries no geometry. The first cycle has the fast frame in slot 0, so the node is built
    // before it meets this one.
    const auto slow = ClusterFrame(counter, counter, {{ARRAY_SEMANTIC_CLUSTER_PD0, WalkerRow(1, 1.2f, 0.05f)}});
    const bool fastFirst = cycle < 10;
    // The position in the vector is the input slot: cycles 0 to 9 put the fast frame first, 10 to
    // 19 the slow one.
    ASSERT_EQ(tracker.FeedCycle(fastFirst ? std::vector{fast, slow} : std::vector{slow, fast}),
              ProcessResult::Continue)
        << cycle;
    EXPECT_EQ(tracker.Output().counter, counter);
    // Stays at one over the cycles, because a new slow frame replaces the held clusters instead of
    // adding to them.
    EXPECT_EQ(tracker.Node().clusterListHelper->held.count, 1u) << cycle;
  }
}

// The first frame sets the time to counter / FPS, and later ones add the counter difference
// divided by FPS.
TEST(TrackerNodeTest, TimeIsTheCounterOverTheFrameRate) {
  TestParameterSet parameters = TrackerParameters();
  parameters.Set(kChipSection, Fnv1a("FPS"), FloatValue({20.0f}));
  TrackerUnderTest tracker(parameters);
  struct Step {
    uint32_t counter;
    double time;
  };
  // At 20 frames per second, 500 gives 25 s and ten more frames add 0.5 s. Going back from 510 to
  // 509 wraps the unsigned difference to 4294967295 frames, so time jumps far ahead rather than
  // back.
  const Step steps[] = {{500, 25.0}, {510, 25.5}, {509, 25.5 + 4294967295.0 / 20.0}};
  bool first = true;
  for (const Step& step : steps) {
    ASSERT_EQ(tracker.Feed(FastFrame(step.counter, {}, first ? std::optional(kGeometry) : std::nullopt)),
              ProcessResult::Continue);
    first = false;
    EXPECT_DOUBLE_EQ(tracker.Output().time, step.time) << step.counter;
  }
}

// Three kinds of unusable frame on a node that is already built: an unknown signal, no signal at
// all, and a cluster signal with neither map. They must leave the output and the detection pool
// untouched.
TEST(TrackerNodeTest, AFrameWithoutClustersBreaks) {
  TrackerUnderTest tracker;
  ASSERT_EQ(tracker.Feed(FastFrame(1, {}, kGeometry)), ProcessResult::Continue);
  // Taken after the first good frame, so that a later write by one of the breaking frames would
  // show as a difference.
  const int writes = tracker.test.Out().writeCount;
  SignalFrame other;
  WriteArray<float>(other, 2, 2, 0x12345678, ARRAY_SEMANTIC_CLUSTER_PD1, {1, 10}, WalkerRow(1, 2.0f, 0.6f));
  EXPECT_EQ(tracker.Feed(Bytes(other)), ProcessResult::Break);
  SignalFrame none;
  WriteSignalFrame(none, [](flatbuffers::FlatBufferBuilder& fbb) { return Halvex::Serialization::CreateSignalFrame(fbb, 3, 3); });
  EXPECT_EQ(tracker.Feed(Bytes(none)), ProcessResult::Break);
  EXPECT_EQ(tracker.Feed(ClusterFrame(4, 4, {})), ProcessResult::Break);  // neither map
  EXPECT_EQ(tracker.test.Out().writeCount, writes);
  // The full count shows that no detection record was kept from the refused frames.
  EXPECT_EQ(tracker.Node().detectionPool->freeCount, TrackerNode::kDetectionRecords);
}

// The same configure call acts differently before and after build-up: first the TrackSort section
// is ignored, afterwards it is taken and the rest is ignored.
TEST(TrackerNodeTest, OnlyTrackSortIsReadAfterBuildUp) {
  TrackerUnderTest tracker;
  TestParameterSet sort;
  sort.Set(Fnv1a("TrackSort"), Fnv1a("IDVec"), UInt32Value({7, 8}))
      .Set(Fnv1a("TrackSort"), Fnv1a("PriorityVec"), FloatValue({0.5f, 1.5f}));
  tracker.Configure(sort);
  EXPECT_TRUE(tracker.Node().trackerModule.feedbackTrackIds.empty());

  ASSERT_EQ(tracker.Feed(FastFrame(1, {}, kGeometry)), ProcessResult::Continue);
  // Added to the same set as the sort values, to show that the budget stays at 4, 4, 4 although
  // the rest of the set is read.
  SetTrackerParameter(sort, "Tracker.MaxTracksVec", Int32Value({9, 9, 9}));
  tracker.Configure(sort);
  EXPECT_EQ(tracker.Node().trackerModule.feedbackTrackIds, (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(tracker.Node().trackerModule.feedbackPriorities, (std::vector<float>{0.5f, 1.5f}));
  EXPECT_EQ(tracker.Node().trackerModule.maxTracksVec, (mht::FixedVector<uint32_t, 3>{4, 4, 4}));
  // An empty ID list does not clear the feedback; the two IDs from the previous call stay.
  TestParameterSet empty;
  empty.Set(Fnv1a("TrackSort"), Fnv1a("IDVec"), UInt32Value({}));
  tracker.Configure(empty);
  EXPECT_EQ(tracker.Node().trackerModule.feedbackTrackIds.size(), 2u);
}

// Serialises live tracks, reads the rows back and compares them field by field with the node's own
// list, over 120 scripted frames.
TEST(TrackerNodeTest, RowsReadBackMatchTheLiveTracks) {
  TrackerUnderTest tracker;
  std::size_t compared = 0;
  for (int i = 0; i < 120; ++i) {
    // A frame that breaks has no new output to compare with.
    if (tracker.FeedScripted(i) != ProcessResult::Continue) continue;
    const TrackerFrame out = tracker.Output();
    std::vector<const trackEntry*> live;
    // Rows are written in list order, so row k belongs to the k-th track from the head.
    for (const trackEntry* t = tracker.Node().trackerModule.trackList.head; t != nullptr; t = t->next) {
      live.push_back(t);
    }
    ASSERT_EQ(out.tracks.size(), live.size()) << i;
    for (std::size_t k = 0; k < live.size(); ++k, ++compared) {
      const auto& row = out.tracks[k];
      const trackEntry& track = *live[k];
      EXPECT_EQ(row.trackId, track.trackId);
      EXPECT_EQ(row.numUpdates, track.numUpdates);
      EXPECT_EQ(row.status, track.status);
      EXPECT_EQ(row.trellisState, track.trellisState);
      EXPECT_EQ(row.bestNode, track.bestNode);
      EXPECT_EQ(row.externalRange, trackEntry::getRange(track.getExternalBestNode().state));
      EXPECT_EQ(row.bestRadSpeed, trackEntry::getRadSpeed(track.getBestNode().state));
      // Rows carry time in whole milliseconds, so up to one millisecond is lost. The floats above
      // survive the trip exactly.
      EXPECT_NEAR(row.time, track.time, 1e-3);
      // An unestablished track holds NaN here, which is unequal to itself, so the test compares
      // the NaN state instead of the values.
      EXPECT_EQ(std::isnan(row.establishedTime), std::isnan(track.establishedTime));
      for (uint32_t p = 0; p < 2; ++p) {
        for (uint32_t slot = 0; slot < 2; ++slot) {
          if (track.hasDetection(p, slot)) {
            // An assert, because the next line dereferences the pointer.
            ASSERT_NE(row.getLastDetection(p, slot), nullptr);
            EXPECT_EQ(row.getLastDetection(p, slot)->id, track.getLastDetection(p, slot)->id);
          }
        }
      }
    }
  }
  // Without this check the test would also pass if no track had ever come up.
  EXPECT_GT(compared, 20u);
}

TEST(TrackerNodeTest, TearDownReturnsEveryRecordToItsPool) {
  TrackerUnderTest tracker;
  int live = 0;
  for (int i = 0; i < 100; ++i) {
    tracker.FeedScripted(i);
    // Keeps the highest track count seen, as proof that the track pool was really in use.
    live = std::max<int>(live, tracker.Node().trackerModule.trackList.count);
  }
  // The last frame is a slow one: its clusters are held.
  tracker.FeedScripted(100);
  ASSERT_GT(live, 0);
  ASSERT_GT(tracker.Node().clusterListHelper->held.count, 0u);
  TrackerNode& node = tracker.Node();
  // Called apart from TearDown, because TearDown destroys the pools and leaves nothing to count.
  node.returnAllRecords();
  EXPECT_EQ(node.trackPool->freeCount, node.trackPool->capacity);
  EXPECT_EQ(node.detectionPool->freeCount, TrackerNode::kDetectionRecords);
  node.TearDown();
  EXPECT_EQ(node.trackPool, nullptr);
  EXPECT_EQ(node.detectionPool, nullptr);

  // A second run builds up again from its first geometry.
  ASSERT_EQ(tracker.FeedScripted(1), ProcessResult::Break);
  ASSERT_EQ(tracker.Feed(FastFrame(1, {}, kGeometry)), ProcessResult::Continue);
  EXPECT_EQ(tracker.Node().detectionPool->freeCount, TrackerNode::kDetectionRecords);
}

// Faults fall into two groups. Those visible in a single parameter are refused while configuring;
// those that need the geometry, the frame rate or a second parameter come up on the first frame
// with a geometry.
TEST(TrackerNodeTest, ConfigurationFaults) {
  struct Case {
    const char* name;
    std::function<void(TestParameterSet&)> change;
    std::optional<frameConfig> geometry;  // none: refused while configuring
  };
  // Captures by copy, because the returned function runs after this call's arguments are gone.
  const auto set = [](const char* name, ValueBuilder value) {
    return [=](TestParameterSet& p) { SetTrackerParameter(p, name, value); };
  };
  const auto chipFps = [](float fps) {
    return [=](TestParameterSet& p) { p.Set(kChipSection, Fnv1a("FPS"), FloatValue({fps})); };
  };
  const auto nothing = [](TestParameterSet&) {};
  const auto zone = [](int32_t bins, float binLength) { return frameConfig{true, bins, 0.0f, binLength, 1}; };
  // In the wrapping case the three budgets add up to 4294967296, which is 0 in 32 bits, so the sum
  // has to be checked in a wider type. Three times 30000 gives 90000, more than a 16-bit array
  // dimension can hold.
  const Case cases[] = {
      {"negative MaxTracksVec", set("Tracker.MaxTracksVec", Int32Value({4, -1, 4})), {}},
      {"MaxTracksVec beyond a frame's rows", set("Tracker.MaxTracksVec", Int32Value({30000, 30000, 30000})), {}},
      {"MaxTracksVec wrapping", set("Tracker.MaxTracksVec", Int32Value({2147483647, 2147483647, 2})), {}},
      {"MaxCrudeDets2Trellis 3", set("Tracker.MaxCrudeDets2Trellis", Int32Value({3})), {}},
      {"MaxCrudeDets2Trellis -1", set("Tracker.MaxCrudeDets2Trellis", Int32Value({-1})), {}},
      {"MaxDetsInParallel 3", set("TrellisRadar.MaxDetsInParallel", Int32Value({1, 3, 1})), {}},
      {"MaxDetsInParallel -1", set("TrellisRadar.MaxDetsInParallel", Int32Value({1, -1, 1})), {}},
      {"MaxDetsInParallel above MaxCrudeDets2Trellis",
       [](TestParameterSet& p) {
         // Both values are accepted on their own; it is their relation that is refused, hence a
         // case with a geometry.
         SetTrackerParameter(p, "Tracker.MaxCrudeDets2Trellis", Int32Value({1}));
         SetTrackerParameter(p, "TrellisRadar.MaxDetsInParallel", Int32Value({2, 1, 1}));
       },
       kGeometry},
      {"FPS 0", chipFps(0.0f), kGeometry},
      {"FPS NaN", chipFps(std::nanf("")), kGeometry},
      {"no range bins", nothing, zone(0, 0.1f)},
      {"a bin count beyond 65535", nothing, zone(-5, 0.1f)},
      {"BinLength 0", nothing, zone(64, 0.0f)},
      {"BinLength NaN", nothing, zone(64, std::nanf(""))},
      {"BinLength negative", nothing, zone(64, -0.1f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestParameterSet parameters = TrackerParameters();
    c.change(parameters);
    if (!c.geometry) {
      EXPECT_THROW(TrackerUnderTest{parameters}, FlowConfigurationError);
      continue;
    }
    // Constructed outside the expectation, so configuring has to succeed and the error has to come
    // from the feed.
    TrackerUnderTest tracker(parameters);
    EXPECT_THROW(tracker.Feed(FastFrame(1, WalkerRow(1, 2.0f, 0.6f), c.geometry)), FlowConfigurationError);
  }

  // A refused budget leaves the budgets as they were.
  TrackerUnderTest kept;
  TestParameterSet negative;
  SetTrackerParameter(negative, "Tracker.MaxTracksVec", Int32Value({7, -1, 7}));
  EXPECT_THROW(kept.Configure(negative), FlowConfigurationError);
  // The leading 7 was not stored either: the entries are checked together before one of them
  // replaces a budget.
  EXPECT_EQ(kept.Node().trackerModule.maxTracksVec, (mht::FixedVector<uint32_t, 3>{4, 4, 4}));
  EXPECT_EQ(kept.Node().trackerModule.maxTracksAllowed, 12u);

  TestParameterSet parameters = TrackerParameters();
  // Takes one threshold out of the fast map's section, which goes unnoticed until the first
  // geometry makes the node build up.
  parameters.Erase(kFastMapSection, kThresholdSemanticKey);
  TrackerUnderTest tracker(parameters);
  // Caught by hand instead of with EXPECT_THROW, because the message text is checked too.
  try {
    tracker.Feed(FastFrame(1, WalkerRow(1, 2.0f, 0.6f), kGeometry));
    ADD_FAILURE() << "no error";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "not all thresholding parameters set in trackernode");
  }
}

}  // namespace
