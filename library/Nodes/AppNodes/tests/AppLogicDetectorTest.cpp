// The presence detector: the detection-based path per type with its M-of-N
// switches and state tables, the crude-track path, confidences and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DetectorLists.h"
#include "Nodes/AppNodes/AppLogicDetector.h"

using Halvex::Corvane::testing::DetectorLists;

namespace {

// Multiplied by the frame number to give the time passed to each run, so time moves on only when a
// test advances the frame.
constexpr double kFramePeriod = 0.05;
// Near and far bound of the range in which detections count; both ends belong to it. The detector
// reads two entries, and a list of one is refused with std::out_of_range.
const std::vector<float> kInterval{0.5f, 8.0f};

// Thresholds of 10 dB everywhere, on every table.
void Configure(AppLogicDetector& detector, int32_t mode) {
  detector.enabled = true;
  detector.mode = mode;
  // Both range points carry the same level, so the threshold does not vary with range: 20 dB
  // passes and 5 dB fails wherever a test puts a detection between them.
  detector.setFastThresholds({0.0f, 10.0f}, {10.0f, 10.0f});
  detector.setFastCrudeThresholds({0.0f, 10.0f}, {10.0f, 10.0f});
  detector.setSlowThresholds({0.0f, 10.0f}, {10.0f, 10.0f});
  // Range gate first, then speed gate. Detections placed 1 m or more apart therefore end up in
  // separate crude tracks.
  detector.associationGates = {0.5f, 1.0f};
}

// Switches on the first answer either way.
const AppLogicDetector::Table kAtOnceM{{{0, 1}, {1, 0}}};
// The row is the present state and the column the state to move to. Entry [0][1] governs switching
// on and [1][0] switching off; the diagonal stays 0. With M = N = 1 both ways, one step is enough
// to show a result.
const AppLogicDetector::Table kAtOnceN{{{0, 1}, {1, 0}}};

// Input of one detector step. Neither the frame number nor the lists change by themselves: a test
// advances and clears them between calls, or leaves them as they are to feed the same input again.
struct Step {
  int frame = 0;
  DetectorLists lists;

  AppLogicDetector::Reports Run(AppLogicDetector& detector, std::size_t index) {
    // The returned pair holds the detection-based report in first and the crude-track report in
    // second.
    return detector.runSnappyDetector(static_cast<uint32_t>(frame), frame * kFramePeriod, index, lists.lists,
                                      kInterval);
  }
};

// Switching on takes three passes among the newest five, switching off four misses among the
// newest six. Frame 4 has passes in frames 1, 3 and 4, so presence starts there before five frames
// exist. At frame 8 the window 110010 has three misses and holds; at frame 9 it is 100100 with
// four, and presence ends.
TEST(AppLogicDetectorTest, FastMOfNSwitchesOnThreeInFiveAndOffOnFourInSix) {
  AppLogicDetector detector;
  Configure(detector, 2);
  detector.fastM = {{{0, 3}, {4, 0}}};
  detector.fastN = {{{0, 5}, {6, 0}}};
  const std::string passes = "101100100";
  const std::string expected = "000111110";
  std::string states;
  Step step;
  for (const char pass : passes) {
    ++step.frame;
    step.lists.Clear();
    // The range grows by 0.1 m a frame, so a stored range tells which frame it came from. A
    // failing frame still holds a detection, but its 5 dB lies under the 10 dB threshold.
    step.lists.Add(1, 2.0f + 0.1f * step.frame, -0.5f, pass == '1' ? 20.0f : 5.0f);
    const auto reports = step.Run(detector, 1);
    states += static_cast<char>('0' + reports.first.getPresenceState());
    // The counter repeats the frame number given to the run, whether or not someone is present.
    EXPECT_EQ(reports.first.getCounter(), static_cast<uint32_t>(step.frame));
    if (reports.first.getPresenceState() == 1) {
      EXPECT_EQ(reports.first.getSignalQuality(), 5u);
      EXPECT_EQ(reports.first.getDirection(), 1);  // approaching
    } else {
      // An absent report is zeroed and does not carry the last range along.
      EXPECT_EQ(reports.first.getSignalQuality(), 0u);
      EXPECT_EQ(reports.first.getDistance(), 0.0f);
    }
  }
  EXPECT_EQ(states, expected);
  // Frames 5 to 8 kept the presence: the report holds the range of the last
  // detection that passed (frame 7), even in frame 8 without one.
  EXPECT_FLOAT_EQ(detector.records[1].range, 2.7f);
}

TEST(AppLogicDetectorTest, LastRangeIsKeptWhilePresentWithoutDetections) {
  AppLogicDetector detector;
  Configure(detector, 2);
  // One pass switches on, and three misses out of three are needed to switch off, so two empty
  // steps must leave the presence standing.
  detector.fastM = {{{0, 1}, {3, 0}}};
  detector.fastN = {{{0, 1}, {3, 0}}};
  Step step;
  step.lists.Add(1, 3.0f, 0.0f, 20.0f);
  EXPECT_FLOAT_EQ(step.Run(detector, 1).first.getDistance(), 3.0f);
  step.lists.Clear();
  // The frame number is not advanced here, yet the windows move: they count runs, not frame
  // numbers. After these two runs the newest entries are 1 0 0; the run below makes them 0 0 0 and
  // ends the presence.
  for (int frame = 0; frame < 2; ++frame) {
    const auto reports = step.Run(detector, 1);
    EXPECT_EQ(reports.first.getPresenceState(), 1u);
    EXPECT_FLOAT_EQ(reports.first.getDistance(), 3.0f);
  }
  EXPECT_EQ(step.Run(detector, 1).first.getPresenceState(), 0u);
}

TEST(AppLogicDetectorTest, PresenceCheckBounds) {
  AppLogicDetector detector;
  Configure(detector, 2);
  // Indexed by type, slow first and fast second. The cases below use the fast entry of 0.5.
  detector.minRadialSpeed = {0.0f, 0.5f};
  struct Case {
    float range;
    float speed;
    float snr;
    bool passes;
  };
  const Case cases[] = {
      {8.0f, 1.0f, 20.0f, true},     // range at the upper bound
      {8.01f, 1.0f, 20.0f, false},   // beyond it
      {0.5f, 1.0f, 20.0f, true},     // at the lower bound
      {0.49f, 1.0f, 20.0f, false},   // below it
      {3.0f, 0.5f, 20.0f, true},     // speed at the minimum
      {3.0f, -0.5f, 20.0f, true},    // in either direction
      {3.0f, 0.49f, 20.0f, false},   // slower
      {3.0f, 1.0f, 10.0f, true},     // SNR at the threshold
      {3.0f, 1.0f, 9.9f, false},     // below it
  };
  for (const Case& c : cases) {
    DetectorLists lists;
    const auto& detection = lists.Add(1, c.range, c.speed, c.snr);
    // Calling the check directly gives a verdict for one detection, with no M-of-N window in
    // between.
    EXPECT_EQ(detector.runPresenceCheck(detection, detector.fastThresholds, kInterval), c.passes)
        << "range " << c.range << " speed " << c.speed << " snr " << c.snr;
  }
  // A slow detection is held to the slow type's minimum speed (0 here).
  DetectorLists lists;
  // Being added to list 0 is what makes this detection slow. With a speed of 0 it would fail the
  // fast minimum of 0.5.
  EXPECT_TRUE(detector.runPresenceCheck(lists.Add(0, 3.0f, 0.0f, 20.0f), detector.slowThresholds, kInterval));
}

TEST(AppLogicDetectorTest, Direction) {
  AppLogicDetector detector;
  // 0 means no direction, 1 approaching (negative speed) and 2 receding (positive speed). With the
  // default limit any speed other than zero gets a direction.
  const std::pair<float, uint8_t> atZero[] = {{0.0f, 0}, {0.1f, 2}, {-0.1f, 1}};
  for (const auto& [speed, direction] : atZero) {
    EXPECT_EQ(detector.getDirection(speed), direction) << speed;
  }
  // The limit itself still counts as stationary: 0.5 gives 0 in both directions, while 0.6 gives 2
  // and -0.6 gives 1.
  detector.stationarySpeedLimit = 0.5f;
  const std::pair<float, uint8_t> withLimit[] = {{0.5f, 0}, {-0.5f, 0}, {0.6f, 2}, {-0.6f, 1}};
  for (const auto& [speed, direction] : withLimit) {
    EXPECT_EQ(detector.getDirection(speed), direction) << speed;
  }
}

TEST(AppLogicDetectorTest, ModesChooseTheListsThatCount) {
  struct Case {
    int32_t mode;
    std::size_t index;  // the list holding the detection and the step run
    uint32_t presence;
    bool crudeTrack;
  };
  const Case cases[] = {
      {1, 0, 1, false}, {1, 1, 0, false},  // slow only
      {2, 1, 1, false}, {2, 0, 0, false},  // fast only
      {3, 1, 1, true},  {3, 0, 0, false},  // fast with crude tracks
      {0, 1, 0, true},                     // both types, combined through (empty) state tables
      {7, 1, 0, false},                    // no such mode: nothing runs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " index " + std::to_string(c.index));
    AppLogicDetector detector;
    Configure(detector, c.mode);
    detector.fastM = detector.slowM = kAtOnceM;
    detector.fastN = detector.slowN = kAtOnceN;
    Step step;
    step.lists.Add(c.index, 2.0f, 0.0f, 20.0f);
    EXPECT_EQ(step.Run(detector, c.index).first.getPresenceState(), c.presence);
    // A single fast detection opens a track long before it could be established, so the size shows
    // whether the crude path ran at all.
    EXPECT_EQ(detector.crudeTracks.size(), c.crudeTrack ? 1u : 0u);
  }
}

TEST(AppLogicDetectorTest, ModeZeroCombinesTheTypesThroughTheStateTables) {
  AppLogicDetector detector;
  Configure(detector, 0);
  detector.fastM = detector.slowM = kAtOnceM;
  detector.fastN = detector.slowN = kAtOnceN;
  // This table acts as a logical AND of the two types and the next one as an OR; the state before
  // the step picks which one applies. That is why a fast detection alone keeps presence in frame 3
  // but cannot start it in frame 6.
  detector.stateTableFromAbsent = {{{0, 0}, {0, 1}}};
  detector.stateTableFromPresent = {{{0, 1}, {1, 1}}};
  struct Frame {
    bool slow;
    bool fast;
    uint32_t presence;
  };
  // Presence needs both types; once there, either keeps it.
  const Frame frames[] = {{true, false, 0}, {true, true, 1}, {false, true, 1}, {true, false, 1}, {false, false, 0},
                          {false, true, 0}};
  Step step;
  for (const Frame& frame : frames) {
    ++step.frame;
    step.lists.Clear();
    if (frame.slow) step.lists.Add(0, 2.0f, 0.0f, 20.0f);
    if (frame.fast) step.lists.Add(1, 2.5f, 0.0f, 20.0f);
    // The slow step goes first and its state is kept, so the fast step below reports on both types
    // of the same frame. Its own report is ignored.
    step.Run(detector, 0);
    EXPECT_EQ(step.Run(detector, 1).first.getPresenceState(), frame.presence) << "frame " << step.frame;
  }
}

// A type's map is frozen as soon as that type is present. Once it is absent, steps of either type
// count towards its limit, and the step that reaches the limit thaws it. With a limit of 3 the
// slow map freezes at step 1, counts steps 3, 4 and 5, and is free again at step 5.
TEST(AppLogicDetectorTest, ModeZeroNoiseMapsStayFrozenWhilePresenceHoldsAndThawAfterLimitSteps) {
  AppLogicDetector detector;
  Configure(detector, 0);
  detector.slowM = kAtOnceM;
  detector.slowN = kAtOnceN;
  // Fast presence comes with one detection and holds through two pauses.
  detector.fastM = {{{0, 1}, {3, 0}}};
  // A single miss of a present fast type must not start the thaw count. The fast type is absent
  // only at step 7, its third miss, and its limit of 2 is reached at step 8.
  detector.fastN = {{{0, 1}, {3, 0}}};
  detector.noiseMapControllerEnabled = {true, true};
  detector.noiseMapControllerLimit = {3, 2};
  struct Case {
    std::size_t index;
    bool detection;
    bool slowAllowed;
    bool fastAllowed;
  };
  const Case cases[] = {
      {0, true, false, true},    // slow detection
      {1, true, false, false},   // fast detection
      {0, false, false, false},  // slow absent: step 1 of 3
      {1, false, false, false},  // fast pauses in state 1; slow step 2
      {0, false, true, false},   // slow step 3, two of them slow frames
      {1, false, true, false},   // fast still in state 1
      {1, false, true, false},   // third fast miss: absent, step 1 of 2
      {0, false, true, true},    // fast thaws on a slow step
  };
  // Setting noiseMapControllerLimit does not reach the controller at once; the limit arrives there
  // through a run, as the last check of this test shows.
  EXPECT_EQ(detector.noiseMapControllers[0].limit, 0u);
  Step step;
  for (const Case& c : cases) {
    ++step.frame;
    step.lists.Clear();
    if (c.detection) step.lists.Add(c.index, 2.5f, 0.0f, 20.0f);
    step.Run(detector, c.index);
    EXPECT_EQ(detector.noiseMapControllers[0].updateAllowed, c.slowAllowed) << "step " << step.frame;
    EXPECT_EQ(detector.noiseMapControllers[1].updateAllowed, c.fastAllowed) << "step " << step.frame;
  }
  EXPECT_EQ(detector.noiseMapControllers[0].limit, 3u);
}

TEST(AppLogicDetectorTest, NoiseMapControllerOwnUpdate) {
  NoiseMapController controller;
  controller.limit = 2;
  // The first call freezes the map. The two calls with HXA_NO_PRESENCE that follow are counted,
  // and the second brings the count to the limit of 2, which allows updates again.
  controller.update(HXA_MOVEMENT, HXA_STILL);
  EXPECT_FALSE(controller.updateAllowed);
  controller.update(HXA_STILL, HXA_NO_PRESENCE);
  EXPECT_FALSE(controller.updateAllowed);
  controller.update(HXA_STILL, HXA_NO_PRESENCE);
  EXPECT_TRUE(controller.updateAllowed);
  EXPECT_EQ(controller.count, 2u);
}

TEST(AppLogicDetectorTest, RangeSmoothingStartsFromTheFirstRangeAndRestartsAfterAbsence) {
  AppLogicDetector detector;
  Configure(detector, 2);
  detector.fastM = kAtOnceM;
  detector.fastN = kAtOnceN;
  detector.rangeSmoothingEnabled = true;
  detector.rangeSmoothingCoeff = 0.5f;
  // Without a ramp the coefficient is 0.5 from the start, so the expected values follow directly:
  // 2, then 0.5 * 4 + 0.5 * 2 = 3, then 0.5 * 4 + 0.5 * 3 = 3.5.
  detector.rangeSmoothingRamp = 0;
  // Comes after the coefficient and the ramp are set, so that the filter is set up with them.
  detector.initialiseSmoothingFilter();
  Step step;
  const std::pair<float, float> frames[] = {{2.0f, 2.0f}, {4.0f, 3.0f}, {4.0f, 3.5f}};
  for (const auto& [range, reported] : frames) {
    step.lists.Clear();
    step.lists.Add(1, range, 0.0f, 20.0f);
    EXPECT_FLOAT_EQ(step.Run(detector, 1).first.getDistance(), reported);
  }
  step.lists.Clear();
  EXPECT_EQ(step.Run(detector, 1).first.getPresenceState(), 0u);
  // The 3.5 from before the absence must be forgotten. Blending it in would report 0.5 * 6 + 0.5 *
  // 3.5 = 4.75 instead of 6.
  step.lists.Add(1, 6.0f, 0.0f, 20.0f);
  EXPECT_FLOAT_EQ(step.Run(detector, 1).first.getDistance(), 6.0f);
}

// Crude tracks with M = 3 of N = 5 to establish, 2 misses of 4 to delete.
void ConfigureCrude(AppLogicDetector& detector) {
  Configure(detector, 3);
  // Same layout as the presence tables, with tentative and established as the two states: [0][1]
  // counts hits, [1][0] counts misses.
  detector.crudeM = {{{0, 3}, {2, 0}}};
  detector.crudeN = {{{0, 5}, {4, 0}}};
}

// A tentative track is dropped as soon as the frames left cannot supply the hits it needs. In 1000
// two hits are missing at frame 3 with two frames left, so it stays; at frame 4 one frame is left
// and it goes. Misses are counted afresh once a track is established: the one at frame 3 of the
// last case does not count, so frames 5 and 6 are the two that delete it.
TEST(AppLogicDetectorTest, CrudeTrackIsEstablishedOrDeletedByItsWindow) {
  struct Case {
    std::string hits;         // frame by frame
    std::string established;  // crude report presence after each frame
    std::string tracks;       // tracks held after each frame
  };
  const Case cases[] = {
      {"1101", "0001", "1111"},  // three hits within five, the third at frame 4
      {"1000", "0000", "1110"},  // two hits needed, one frame left: gone at frame 4
      {"110100000", "000110000", "111110000"},  // established, then two misses in its window delete it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hits);
    AppLogicDetector detector;
    ConfigureCrude(detector);
    Step step;
    std::string established;
    std::string tracks;
    for (const char hit : c.hits) {
      ++step.frame;
      step.lists.Clear();
      // The unchanged range keeps each hit inside the gate of the existing track, so no second
      // track opens and the size below stays a single digit.
      if (hit == '1') step.lists.Add(1, 3.0f, 0.0f, 20.0f);
      const auto reports = step.Run(detector, 1);
      established += static_cast<char>('0' + reports.second.getPresenceState());
      tracks += static_cast<char>('0' + detector.crudeTracks.size());
      if (reports.second.getPresenceState() == 1) {
        // Crude reports carry quality 7, where detection-based ones carry 5.
        EXPECT_EQ(reports.second.getSignalQuality(), 7u);
        EXPECT_FLOAT_EQ(reports.second.getDistance(), 3.0f);
      }
    }
    EXPECT_EQ(established, c.established);
    EXPECT_EQ(tracks, c.tracks);
  }
}

TEST(AppLogicDetectorTest, CrudeConfidenceCountsMissesOfTheBestTrack) {
  AppLogicDetector detector;
  ConfigureCrude(detector);
  Step step;
  for (const char hit : std::string("1101")) {
    ++step.frame;
    step.lists.Clear();
    if (hit == '1') step.lists.Add(1, 3.0f, 0.0f, 20.0f);
    step.Run(detector, 1);
  }
  // The value is 1 - misses / window as a percentage. The miss at frame 3 came before the track
  // was established and does not lower it.
  EXPECT_FLOAT_EQ(detector.calculateConfidence_Crude(), 100.0f);
  // Kept so that the window can be put back before the next step, which decides on deleting the
  // track with the same table.
  const int32_t window = detector.crudeN[1][0];
  detector.crudeN[1][0] = 0;  // without a window: 1 - 0/0
  EXPECT_TRUE(std::isnan(detector.calculateConfidence_Crude()));
  detector.crudeN[1][0] = window;
  ++step.frame;
  step.lists.Clear();
  step.Run(detector, 1);
  EXPECT_EQ(detector.bestCrudeTrack->k, 1u);
  // One miss in a window of four: 1 - 1/4 gives 75.
  EXPECT_FLOAT_EQ(detector.calculateConfidence_Crude(), 75.0f);
  detector.crudeN[1][0] = 0;  // without a window: 1 - 1/0
  EXPECT_EQ(detector.calculateConfidence_Crude(), -std::numeric_limits<float>::infinity());
}

TEST(AppLogicDetectorTest, CrudeTrackIdsStartAboveZeroAndIncrease) {
  AppLogicDetector detector;
  ConfigureCrude(detector);
  Step step;
  step.lists.Add(1, 2.0f, 0.0f, 20.0f);
  // 3 m from the first detection, far outside the range gate of 0.5, so a second track is opened.
  step.lists.Add(1, 5.0f, 0.0f, 20.0f);
  step.Run(detector, 1);
  ASSERT_EQ(detector.crudeTracks.size(), 2u);
  // The ids come from a static function that other detectors draw on as well, so their order is
  // checked and not their exact values.
  EXPECT_GT(detector.crudeTracks[0].id, 0u);
  EXPECT_LT(detector.crudeTracks[0].id, detector.crudeTracks[1].id);
  EXPECT_FLOAT_EQ(detector.crudeTracks[0].range, 2.0f);
}

// Flows on several threads each own a detector; their ids stay distinct.
TEST(AppLogicDetectorTest, CrudeTrackIdsAreDistinctAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kIdsPerThread = 20000;
  std::vector<std::vector<uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  // The outer vector has its full size before the threads start, so the references stay valid.
  // Each thread fills its own list, which leaves the source of the ids as the one thing they
  // share.
  for (auto& mine : ids) {
    threads.emplace_back([&mine] {
      for (int i = 0; i < kIdsPerThread; ++i) {
        mine.push_back(CrudeTrackEntry::createNewTrackID());
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // A set drops duplicates, so a single id handed out twice would bring the size below 80000.
  std::set<uint32_t> distinct;
  for (const auto& mine : ids) {
    distinct.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kIdsPerThread));
}

TEST(AppLogicDetectorTest, CrudeTableCapacityAndScreeningLimit) {
  AppLogicDetector detector;
  ConfigureCrude(detector);
  // Two limits act in turn. Five detections lie 1 m apart and cannot share a track; three of them
  // pass the screening limit, and the table has room for two.
  detector.maxNumCrudeTracks = 2;
  detector.maxScreenedDetections = 3;
  Step step;
  for (int i = 0; i < 5; ++i) {
    step.lists.Add(1, 1.0f + i, 0.0f, 20.0f);
  }
  step.Run(detector, 1);
  EXPECT_EQ(detector.screenedDetections.size(), 3u);
  EXPECT_EQ(detector.crudeTracks.size(), 2u);
}

TEST(AppLogicDetectorTest, AssociationGates) {
  struct Case {
    const char* what;
    bool wrap;
    float trackSpeed;
    float detectionSpeed;
    float detectionRange;
    bool accepted;
  };
  const Case cases[] = {
      {"same place", false, 0.0f, 0.0f, 3.0f, true},
      {"range just inside the gate", false, 0.0f, 0.0f, 3.45f, true},
      {"range outside the gate", false, 0.0f, 0.0f, 3.6f, false},
      {"speed outside the gate", false, 0.0f, 1.5f, 3.0f, false},
      {"speeds across the wrap, unwrapped", false, 1.9f, -1.9f, 3.0f, false},
      {"speeds across the wrap, wrapped", true, 1.9f, -1.9f, 3.0f, true},
  };
  for (const Case& c : cases) {
    AppLogicDetector detector;
    Configure(detector, 3);
    // A speed gate of 0.3, tighter than the one from Configure, so that the wrapped and unwrapped
    // cases fall on different sides of it.
    detector.associationGates = {0.5f, 0.3f};
    detector.dopplerWrap = c.wrap;
    // Speeds repeat after twice this value. 1.9 and -1.9 differ by 3.8 directly, but by 4.0 - 3.8
    // = 0.2 across the wrap, which lies within the gate of 0.3.
    detector.maxRadialSpeed = 2.0f;
    // The track below is constructed with the same 1.0, so no time lies between track and
    // detection.
    detector.time = 1.0;
    DetectorLists lists;
    CrudeTrackEntry track(1, 1.0, lists.Add(1, 3.0f, c.trackSpeed, 20.0f));
    clusteringDetection& detection = lists.Add(1, c.detectionRange, c.detectionSpeed, 20.0f);
    EXPECT_EQ(detector.crudeAssociation(track, detection), c.accepted) << c.what;
    // A refusal must leave the detection and the track unchanged, besides returning false.
    EXPECT_EQ(detection.mark, c.accepted ? 1 : 0) << c.what;
    EXPECT_EQ(track.w, c.accepted ? 1u : 0u) << c.what;
  }
}

TEST(AppLogicDetectorTest, OfTwoTracksAtOneRangeTheSmallerIdIsReported) {
  AppLogicDetector detector;
  DetectorLists lists;
  const clusteringDetection& at = lists.Add(1, 2.0f, 0.0f, 20.0f);
  // Both tracks are made from the same detection, so range cannot decide between them and the id
  // has to.
  for (const uint32_t id : {5u, 9u}) {
    detector.crudeTracks.emplace_back(id, 0.0, at).established = 1;
  }
  detector.crudeTracks.emplace_back(11, 0.0, lists.Add(1, 1.0f, 0.0f, 20.0f));  // nearer, but tentative
  detector.findBestTrack();
  ASSERT_NE(detector.bestCrudeTrack, nullptr);
  EXPECT_EQ(detector.bestCrudeTrack->id, 5u);
}

TEST(AppLogicDetectorTest, DetectionConfidence) {
  AppLogicDetector detector;
  Configure(detector, 2);
  // Switching off needs four misses of six, so the two misses at the end of the sequence leave the
  // detector present and the confidence above zero.
  detector.fastM = {{{0, 1}, {4, 0}}};
  detector.fastN = {{{0, 1}, {6, 0}}};
  Step step;
  for (const char pass : std::string("1111100")) {
    step.lists.Clear();
    if (pass == '1') step.lists.Add(1, 2.0f, 0.0f, 20.0f);
    step.Run(detector, 1);
  }
  // Two misses among the newest six.
  EXPECT_NEAR(detector.calculateConfidence(), 100.0f * 4.0f / 6.0f, 1e-4);
  detector.fastN[1][0] = 0;  // no window: undefined
  EXPECT_TRUE(std::isnan(detector.calculateConfidence()));
  // Without presence the confidence is a plain 0, not undefined.
  AppLogicDetector absent;
  Configure(absent, 2);
  EXPECT_EQ(absent.calculateConfidence(), 0.0f);
}

// Mode 0 takes the slow confidence g when the fast one d is undefined or lower.
TEST(AppLogicDetectorTest, ModeZeroConfidenceIsTheBetterOfBothWindows) {
  AppLogicDetector detector;
  Configure(detector, 0);
  detector.fastM = detector.slowM = kAtOnceM;
  detector.fastN = detector.slowN = kAtOnceN;
  // Either type is enough from both states, so the presence holds at the end, when the last slow
  // step missed and the last fast one passed.
  detector.stateTableFromAbsent = detector.stateTableFromPresent = {{{0, 1}, {1, 1}}};
  // Newest entries: slow 1 0, fast 0 0 1 1.
  Step step;
  for (const std::size_t index : {1, 1, 0, 1, 0, 1}) {
    // Evaluated before the frame number is advanced: the values 0 to 5 go with the six indices, so
    // the slow type passes at 2 and the fast type at 3 and 5.
    const bool detection = index == 1 ? step.frame >= 3 : step.frame == 2;
    ++step.frame;
    step.lists.Clear();
    if (detection) step.lists.Add(index, 2.5f, 0.0f, 20.0f);
    step.Run(detector, index);
  }
  ASSERT_EQ(detector.detectionOutput.getPresenceState(), 1u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int32_t fastWindow;
    int32_t slowWindow;
    float expected;
  };
  // Slow over two entries is 1 of 2, or 50. Fast over two entries is 2 of 2, or 100; over six it
  // is 2 of 6, about 33, because entries not yet filled count as misses, so the slow 50 wins. A
  // window of 0 gives way to the other type, and with both at 0 the result is undefined.
  const Case cases[] = {{0, 2, 50.0f}, {2, 2, 100.0f}, {6, 2, 50.0f}, {2, 0, 100.0f}, {0, 0, nan}};
  for (const Case& c : cases) {
    detector.fastN[1][0] = c.fastWindow;
    detector.slowN[1][0] = c.slowWindow;
    const float confidence = detector.calculateConfidence();
    // NaN compares unequal to everything, itself included, so this case needs its own check.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(confidence)) << c.fastWindow << " " << c.slowWindow;
    } else {
      EXPECT_FLOAT_EQ(confidence, c.expected) << c.fastWindow << " " << c.slowWindow;
    }
  }
}

TEST(AppLogicDetectorTest, DisabledDetectorLeavesTheReports) {
  AppLogicDetector detector;
  Configure(detector, 2);
  detector.enabled = false;
  // With these tables an enabled detector would report presence on the very first step, so a 0
  // below can only come from the switch.
  detector.fastM = kAtOnceM;
  detector.fastN = kAtOnceN;
  Step step;
  step.lists.Add(1, 2.0f, 0.0f, 20.0f);
  EXPECT_EQ(step.Run(detector, 1).first.getPresenceState(), 0u);
  EXPECT_FALSE(detector.initialised.any());
}

TEST(AppLogicDetectorTest, BadArgumentsAreRangeErrors) {
  AppLogicDetector detector;
  Configure(detector, 2);
  Step step;
  EXPECT_THROW(step.Run(detector, 2), std::out_of_range);
  // The interval and the thresholds are used in checking a detection, so one has to be in the list
  // for the following calls to reach them.
  step.lists.Add(1, 2.0f, 0.0f, 20.0f);
  EXPECT_THROW(detector.runSnappyDetector(1, 0.0, 1, step.lists.lists, {1.0f}), std::out_of_range);
  // One list where the fast index 1 asks for a second.
  std::vector<Halvex::Corvane::ClusterList> onlySlow(1);
  EXPECT_THROW(detector.runSnappyDetector(1, 0.0, 1, onlySlow, kInterval), std::out_of_range);
  // A threshold table with a single point is refused when it is used; setting it does not throw.
  detector.setFastThresholds({1.0f}, {10.0f});
  EXPECT_THROW(step.Run(detector, 1), std::out_of_range);
}

TEST(SmoothingFiltersTest, Updates) {
  smoothingFilter plain(0.5f);
  // The state starts at 0: 0.5 * 2 = 1, then 0.5 * 2 + 0.5 * 1 = 1.5. After the reset 4 gives 2,
  // as from a new filter.
  EXPECT_FLOAT_EQ(plain.updateValue(2.0f), 1.0f);
  EXPECT_FLOAT_EQ(plain.updateValue(2.0f), 1.5f);
  plain.reset();
  EXPECT_FLOAT_EQ(plain.updateValue(4.0f), 2.0f);

  smoothingAndSaturationFilter saturated(0.5f, 0.0f, 1.0f);
  // 0.5 * 6 = 3 is cut to the upper level of 1, and the large negative value that follows is cut
  // to 0.
  EXPECT_FLOAT_EQ(saturated.updateValue(6.0f), 1.0f);
  EXPECT_FLOAT_EQ(saturated.updateValue(-6.0f), 0.0f);
  saturated.state = 3.0f;
  // Saturating returns the limited value and leaves the state alone, so wider levels set later
  // bring the 3 back.
  EXPECT_FLOAT_EQ(saturated.saturate(), 1.0f);
  EXPECT_FLOAT_EQ(saturated.state, 3.0f);
  saturated.setSaturationLevels(-1.0f, 5.0f);
  EXPECT_FLOAT_EQ(saturated.saturate(), 3.0f);

  // Over a ramp of 2 the first coefficient is 0.5^2, then 0.5.
  smoothingFilterWithDynamicCoeff dynamic(0.5f, 2);
  // The coefficient weighs the old state: 0.75 * 4 + 0.25 * 0 = 3, then 0.5 * 4 + 0.5 * 3 = 3.5.
  EXPECT_FLOAT_EQ(dynamic.updateValue(4.0f), 3.0f);
  EXPECT_FLOAT_EQ(dynamic.updateValue(4.0f), 3.5f);
  EXPECT_FLOAT_EQ(dynamic.c, 0.5f);
  dynamic.reset();
  dynamic.setInitState(10.0f);
  // The reset also restarts the ramp, so the initial 10 gets a weight of 0.25 and the result is 4.
  // With the ramp already finished it would be 6.
  EXPECT_FLOAT_EQ(dynamic.updateValue(2.0f), 0.75f * 2.0f + 0.25f * 10.0f);
}

}  // namespace
