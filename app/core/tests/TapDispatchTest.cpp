// Tapped frames of every tap id, built with the schema's builders, through
// the runner's tap dispatch to the signals the interface receives.
#include <QRandomGenerator>
#include <QSignalSpy>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "CorvaneRunner.h"
#include "FrameExtraction.h"
#include "FrameSemantics.h"
#include "MessageLog.h"
#include "TapIds.h"
#include "TestFrames.h"

namespace Halvex {
namespace {

using namespace Semantics;
using Testing::buildFrame;
using Testing::MessageLog;
using Testing::TestArray;
using Testing::TestSignal;
using Testing::zoneStateChanges;
using Points = QVector<QPointF>;
using Frame = std::vector<uint8_t>;

// Comparisons with NaN are false, so a NaN range is not counted as non-negative; a NaN distance
// becomes 0 in a record.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The record is read by position: element 0 is the state, where any value but 0 in these tests
// means presence, element 1 the distance in centimetres and element 3 the confidence. Four
// elements are enough, three are refused. The counter and timestamp come back as the record's
// sequence number and timestamp.
Frame humanPresence(std::vector<int32_t> record, uint32_t counter = 500, uint64_t timestamp = 1234) {
  return buildFrame({{SIGNAL_SEMANTIC_HUMAN_PRESENCE, {{ARRAY_SEMANTIC_HUMAN_PRESENCE, record}}}}, counter, timestamp);
}

// The confidence array first: arrays are searched, not assumed in order.
Frame presence3(std::vector<float> row, std::vector<float> confidence = {0.99f}) {
  // In the row, element 2 is the distance in metres and element 3 the state; the confidence comes
  // from its own array. Fractions are cut, so 1.2345 m gives 1234 mm and the default confidence
  // 0.99 gives 0.
  return buildFrame({{SIGNAL_SEMANTIC_PRESENCE3,
                      {{ARRAY_SEMANTIC_PRESENCE_CONFIDENCE, confidence}, {ARRAY_SEMANTIC_PRESENCESINGLE, row}}}},
                    77, 99);
}

// The state machine's [detector counter, state] and [distance in metres, confidence].
Frame quiralState(std::vector<uint32_t> state, std::vector<float> values = {1.5f, 80.0f}) {
  // The values array goes in before the state array, so this reader has to search by semantic too.
  // State {30, 3} with values {2.25, 80.4} gives presence at 2250 mm with confidence 80.
  return buildFrame({{SIGNAL_SEMANTIC_QUIRAL_STATE,
                      {{ARRAY_SEMANTIC_QUIRAL_STATES_FLOAT, values}, {ARRAY_SEMANTIC_QUIRAL_STATE, state}}}},
                    31, 62);
}

// The three arrays are parallel: index i of each belongs to the same bin. Ranges are in metres and
// may be negative; thresholds and powers are linear and reach the curves in decibels.
TestSignal cluster(std::vector<float> range, std::vector<float> threshold, std::vector<float> power) {
  return {SIGNAL_SEMANTIC_CLUSTER,
          {{ARRAY_SEMANTIC_RANGE_PER_BIN, range}, {ARRAY_SEMANTIC_THRESHOLD_PER_BIN, threshold},
           {ARRAY_SEMANTIC_POWER_PER_BIN, power}}};
}

// Each array has its own integer type, unlike the floats of cluster(). The human presence array is
// there to show that the detector taps make no record of it. An empty limit leaves its array out
// of the frame.
Frame nodeletDetector(std::vector<int16_t> range, std::vector<uint16_t> threshold, std::vector<uint32_t> power,
                      std::vector<int16_t> limit = {}) {
  std::vector<TestArray> arrays{{ARRAY_SEMANTIC_HUMAN_PRESENCE, std::vector<int32_t>{1, 0, 0, 9, 0}},
                                {ARRAY_SEMANTIC_NODELET_RANGE, range},
                                {ARRAY_SEMANTIC_NODELET_POWER, power},
                                {ARRAY_SEMANTIC_THRESHOLD_PER_BIN, threshold}};
  if (!limit.empty()) {
    arrays.push_back({ARRAY_SEMANTIC_NODELET_RANGE_LIMIT, limit});
  }
  return buildFrame({{SIGNAL_SEMANTIC_HUMAN_PRESENCE, arrays}});
}

// The zone bytes travel as the frame's state changes. Without them the runner has to use a zone it
// read from an earlier frame.
Frame rangeDoppler(std::vector<float> map, const std::vector<uint8_t>& zone = {}) {
  return buildFrame({{SIGNAL_SEMANTIC_RANGEDOPPLER, {{ARRAY_SEMANTIC_RD_POWER_2D, map}}}}, 0, 0, zone);
}

// What one tapped frame made the runner emit.
struct Emitted {
  // The spies count from their construction on, so an Emitted has to be created before the tap it
  // observes. A new one starts at zero even if the runner has already emitted.
  explicit Emitted(CorvaneRunner& runner)
      : records(&runner, &CorvaneRunner::newZevData),
        ranges(&runner, &CorvaneRunner::newRange),
        thresholds(&runner, &CorvaneRunner::newThresholdPoints),
        powers(&runner, &CorvaneRunner::newPowerPoints),
        zones(&runner, &CorvaneRunner::newDetectionZone),
        maps(&runner, &CorvaneRunner::newRangeDopplerData) {}

  // The accessors read recorded signals by index, so the signal must have been emitted; the tests
  // assert the count first where it is in doubt.
  ZEVData record(int i = 0) const { return records.at(i).at(0).value<ZEVData>(); }
  Points thresholdPoints() const { return thresholds.at(0).at(0).value<Points>(); }
  Points powerPoints() const { return powers.at(0).at(0).value<Points>(); }
  // The signal carries the first range, the end of the range and the number of points, in this
  // order.
  std::tuple<float, float, int> range() const {
    return {ranges.at(0).at(0).toFloat(), ranges.at(0).at(1).toFloat(), ranges.at(0).at(2).toInt()};
  }

  QSignalSpy records, ranges, thresholds, powers, zones, maps;
};

class TapDispatchTest : public testing::Test {
 protected:
  // Returns the runner's own result: 0 for a frame that was handled or skipped, -1 for a presence
  // frame that lacks its data.
  int tap(uint32_t id, const Frame& frame) { return runner.tapFunction(id, frame.data(), frame.size()); }

  // Shared by all taps of one test, so a detection zone, queued blocks and the streaming switch
  // carry over from one tap to the next.
  CorvaneRunner runner;
};

struct PresenceCase {
  const char* what;
  uint32_t id;
  Frame frame;
  PresenceState state;
  int32_t distance;
  int32_t confidence;
};

// The readers differ in unit and layout but must agree in the record. Centimetres are multiplied
// by 10, so 25 gives 250, and metres by 1000, so -0.5 gives -500. Results beyond int32 stop at its
// limits: 2000000000 cm would be 20000000000 mm and becomes 2147483647. Of the Quiral states, 3
// and 4 are presence, while 0, 1 and 2 are not.
TEST_F(TapDispatchTest, PresenceFramesOfEveryPresenceTapGiveOneRecord) {
  const std::vector<PresenceCase> cases = {
      // Element 1 is centimetres; records hold millimetres.
      {"sensor module, fixed id", TapIds::J5Sensor, humanPresence({1, 25, 0, 7, 0}), PresenceState::Presence, 250, 7},
      {"sensor module, id of its name", TapIds::J5SensorByName, humanPresence({1, 25, 0, 7, 0}),
       PresenceState::Presence, 250, 7},
      {"sensor module, older id", TapIds::J5SensorLegacyA, humanPresence({0, -3, 0, 0}), PresenceState::NoPresence,
       -30, 0},
      {"sensor module, other older id", TapIds::J5SensorLegacyB, humanPresence({2, 1, 0, 1}), PresenceState::Presence,
       10, 1},
      {"simple app logic, 1.23 m", TapIds::AppLogicSimple, humanPresence({1, 123, 0, 5}), PresenceState::Presence,
       1230, 5},
      {"simple app logic", TapIds::AppLogicSimple, humanPresence({0, -3, 0, 5}), PresenceState::NoPresence, -30, 5},
      {"nodelet app logic", TapIds::NodeletAppLogicOccupancy, humanPresence({1, 4, 0, 3}), PresenceState::Presence,
       40, 3},
      {"distance beyond int32", TapIds::AppLogicSimple, humanPresence({1, 2000000000, 0, 0}), PresenceState::Presence,
       std::numeric_limits<int32_t>::max(), 0},
      {"combiner", TapIds::AppLogicCombiner, presence3({7, 0, 1.2345f, 1, 0.5f}), PresenceState::Presence, 1234, 0},
      {"combiner, NaN state counts as presence", TapIds::AppLogicCombiner, presence3({7, 0, kNaN, kNaN, 0}),
       PresenceState::Presence, 0, 0},
      {"combiner, no presence", TapIds::AppLogicCombiner, presence3({7, 0, -0.5f, 0.0f, 0}, {42.9f}),
       PresenceState::NoPresence, -500, 42},
      {"combiner, values beyond int32", TapIds::AppLogicCombiner,
       presence3({7, 0, -1e12f, 1, 0}, {std::numeric_limits<float>::infinity()}), PresenceState::Presence,
       std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
      {"Quiral state 3", TapIds::QuiralStateMachine, quiralState({30, 3}, {2.25f, 80.4f}), PresenceState::Presence,
       2250, 80},
      {"Quiral state 4", TapIds::QuiralStateMachine, quiralState({30, 4}), PresenceState::Presence, 1500, 80},
      {"Quiral state 2, absence", TapIds::QuiralStateMachine, quiralState({30, 2}, {0.0f, 100.0f}),
       PresenceState::NoPresence, 0, 100},
      {"Quiral state 1, not yet settled", TapIds::QuiralStateMachine, quiralState({30, 1}), PresenceState::NoPresence,
       1500, 80},
      {"Quiral state 0, starting", TapIds::QuiralStateMachine, quiralState({30, 0}), PresenceState::NoPresence, 1500,
       80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new set of spies for each case, so the count of 1 below belongs to this frame alone.
    Emitted emitted(runner);
    EXPECT_EQ(tap(c.id, c.frame), 0);
    ASSERT_EQ(emitted.records.count(), 1);
    const ZEVData record = emitted.record();
    EXPECT_EQ(record.state, c.state);
    EXPECT_EQ(record.distance, c.distance);
    EXPECT_EQ(record.confidence, c.confidence);
    // The sensor module's tap can also give curves, but a frame without a cluster signal gives
    // none.
    EXPECT_EQ(emitted.ranges.count(), 0);
  }
  Emitted stamped(runner);
  // The timestamp does not fit 32 bits, so any narrowing on the way to the record would show.
  tap(TapIds::J5Sensor, humanPresence({1, 1, 0, 1}, 500, 1700000000123));
  EXPECT_EQ(stamped.record().sequenceNumber, 500);
  EXPECT_EQ(stamped.record().timestamp, 1700000000123u);
}

// An array of the wrong type or one that is too short is reported exactly like an absent one, and
// the empty confidence array counts as absent too. Each case gives -1, a single warning and no
// record.
TEST_F(TapDispatchTest, PresenceFramesWithoutTheirDataEndTheRun) {
  const std::vector<std::tuple<const char*, uint32_t, Frame, QString>> cases = {
      {"no signal", TapIds::J5Sensor, buildFrame({{SIGNAL_SEMANTIC_CLUSTER, {}}}),
       "No SIGNAL_SEMANTIC_HUMAN_PRESENCE found"},
      {"no array", TapIds::AppLogicSimple, buildFrame({{SIGNAL_SEMANTIC_HUMAN_PRESENCE, {}}}),
       "No array ARRAY_SEMANTIC_HUMAN_PRESENCE found"},
      {"array of floats", TapIds::AppLogicSimple,
       buildFrame({{SIGNAL_SEMANTIC_HUMAN_PRESENCE, {{ARRAY_SEMANTIC_HUMAN_PRESENCE, std::vector<float>{1, 2, 3, 4}}}}}),
       "No array ARRAY_SEMANTIC_HUMAN_PRESENCE found"},
      {"record too short", TapIds::NodeletAppLogicOccupancy, humanPresence({1, 2, 3}),
       "No array ARRAY_SEMANTIC_HUMAN_PRESENCE found"},
      {"no presence3 signal", TapIds::AppLogicCombiner, humanPresence({1, 2, 3, 4}), "No SIGNAL_SEMANTIC_PRESENCE3 found"},
      {"row too short", TapIds::AppLogicCombiner, presence3({1, 2, 3}), "No array ARRAY_SEMANTIC_PRESENCESINGLE found"},
      {"no confidence", TapIds::AppLogicCombiner, presence3({1, 2, 3, 4, 5}, {}),
       "No array ARRAY_SEMANTIC_PRESENCE_CONFIDENCE found"},
      {"no Quiral state signal", TapIds::QuiralStateMachine, presence3({1, 2, 3, 4, 5}),
       "No SIGNAL_SEMANTIC_QUIRAL_STATE found"},
      {"Quiral state without its state", TapIds::QuiralStateMachine, quiralState({3}),
       "No arrays ARRAY_SEMANTIC_QUIRAL_STATE and StatesFloat found"},
      {"Quiral state without its distance", TapIds::QuiralStateMachine, quiralState({1, 3}, {}),
       "No arrays ARRAY_SEMANTIC_QUIRAL_STATE and StatesFloat found"},
      {"Quiral state of floats", TapIds::QuiralStateMachine,
       buildFrame({{SIGNAL_SEMANTIC_QUIRAL_STATE, {{ARRAY_SEMANTIC_QUIRAL_STATE, std::vector<float>{1, 3}},
                                                   {ARRAY_SEMANTIC_QUIRAL_STATES_FLOAT, std::vector<float>{1, 2}}}}}),
       "No arrays ARRAY_SEMANTIC_QUIRAL_STATE and StatesFloat found"},
  };
  for (const auto& [what, id, frame, warning] : cases) {
    SCOPED_TRACE(what);
    // Created inside the loop, so the list compared below holds the warnings of this frame only.
    MessageLog log;
    Emitted emitted(runner);
    EXPECT_EQ(tap(id, frame), -1);
    EXPECT_EQ(emitted.records.count(), 0);
    EXPECT_EQ(log.warnings(), QStringList({warning}));
  }
}

// The two negative ranges are dropped together with their thresholds and powers, and the rest
// keeps its pairing. Ranges 0.2 and 0.4 m become 20 and 40 cm; thresholds 1 and 10 become 0 and 10
// dB, powers 100 and 1000 become 20 and 30 dB.
TEST_F(TapDispatchTest, ClusterFramesGiveCurvesFromTheNonNegativeRanges) {
  for (const uint32_t id : {TapIds::Detector1D, TapIds::J5Sensor}) {
    Emitted emitted(runner);
    const Frame frame = buildFrame({cluster({-0.5f, -0.1f, 0.2f, 0.4f}, {5, 5, 1, 10}, {5, 5, 100, 1000}),
                                    {SIGNAL_SEMANTIC_HUMAN_PRESENCE, {{ARRAY_SEMANTIC_HUMAN_PRESENCE, std::vector<int32_t>{1, 2, 3, 4}}}}});
    EXPECT_EQ(tap(id, frame), 0);
    ASSERT_EQ(emitted.ranges.count(), 1);
    EXPECT_EQ(emitted.range(), std::make_tuple(20.0f, 40.0f, 2));
    EXPECT_EQ(emitted.thresholdPoints(), Points({{20, 0.0}, {40, 10.0}}));
    EXPECT_EQ(emitted.powerPoints(), Points({{20, 20.0}, {40, 30.0}}));
    // Both taps see the same two signals, but only the sensor module's tap also turns the presence
    // signal into a record.
    EXPECT_EQ(emitted.records.count(), id == TapIds::J5Sensor ? 1 : 0);
  }
}

// Missing curve data is no error, unlike missing presence data: the result stays 0. An array that
// is too short drops all the curves instead of cutting them to the common length, and uint16
// thresholds are not converted to float.
TEST_F(TapDispatchTest, ClusterFramesWithMissingOrShortArraysGiveNoCurves) {
  const std::vector<std::pair<const char*, TestSignal>> cases = {
      {"no thresholds", {SIGNAL_SEMANTIC_CLUSTER, {{ARRAY_SEMANTIC_RANGE_PER_BIN, std::vector<float>{0.1f}},
                                                   {ARRAY_SEMANTIC_POWER_PER_BIN, std::vector<float>{1}}}}},
      {"no powers", {SIGNAL_SEMANTIC_CLUSTER, {{ARRAY_SEMANTIC_RANGE_PER_BIN, std::vector<float>{0.1f}},
                                               {ARRAY_SEMANTIC_THRESHOLD_PER_BIN, std::vector<float>{1}}}}},
      {"no range kept", cluster({-1, kNaN}, {1, 1}, {1, 1})},
      {"thresholds shorter than the range", cluster({-1, 0.1f, 0.2f}, {1, 1}, {1, 1, 1})},
      {"powers shorter than the range", cluster({0.1f, 0.2f}, {1, 1}, {1})},
      {"thresholds of another type", {SIGNAL_SEMANTIC_CLUSTER, {{ARRAY_SEMANTIC_RANGE_PER_BIN, std::vector<float>{0.1f}},
                                                                {ARRAY_SEMANTIC_THRESHOLD_PER_BIN, std::vector<uint16_t>{1}},
                                                                {ARRAY_SEMANTIC_POWER_PER_BIN, std::vector<float>{1}}}}},
  };
  for (const auto& [what, signal] : cases) {
    SCOPED_TRACE(what);
    Emitted emitted(runner);
    EXPECT_EQ(tap(TapIds::Detector1D, buildFrame({signal})), 0);
    // Counts cannot be negative, so a sum of 0 means that none of the three signals was emitted,
    // not even the one whose array was complete.
    EXPECT_EQ(emitted.ranges.count() + emitted.thresholds.count() + emitted.powers.count(), 0);
  }
}

// Ranges pass through unscaled. In the first case range 20 occurs twice and the later bin wins, so
// its threshold is 10 and its power 100, drawn as 10 and 20 dB. The power of 0 in the first bin is
// drawn as 0 dB, since it has no logarithm.
TEST_F(TapDispatchTest, NodeletDetectorCurvesUseTheLaterOfEqualRangesAndStopAtTheLimit) {
  struct Case {
    const char* what;
    Frame frame;
    std::tuple<float, float, int> range;
    Points thresholds;
    Points powers;
  };
  // The number of powers sets the number of bins; surplus ranges and thresholds are ignored. With
  // limit 25 the bin at 30 is dropped, yet the reported range ends at 25, not at the last point,
  // 20. A limit counts only as an array of exactly one element in these cases.
  const std::vector<Case> cases = {
      {"no limit", nodeletDetector({10, 20, 20, 30}, {1, 0, 10, 100}, {0, 5, 100, 1000}),
       {10.0f, 30.0f, 3}, {{10, 0.0}, {20, 10.0}, {30, 20.0}}, {{10, 0.0}, {20, 20.0}, {30, 30.0}}},
      {"limit 25", nodeletDetector({10, 20, 20, 30}, {1, 0, 10, 100}, {0, 5, 100, 1000}, {25}),
       {10.0f, 25.0f, 2}, {{10, 0.0}, {20, 10.0}}, {{10, 0.0}, {20, 20.0}}},
      {"range table and thresholds longer than the bins",
       nodeletDetector({10, 20, 30, 40, 50}, {10, 100, 1000}, {10, 100}), {10.0f, 20.0f, 2},
       {{10, 10.0}, {20, 20.0}}, {{10, 10.0}, {20, 20.0}}},
      {"limit of two elements is no limit", nodeletDetector({10, 20}, {10, 10}, {10, 10}, {15, 15}),
       {10.0f, 20.0f, 2}, {{10, 10.0}, {20, 10.0}}, {{10, 10.0}, {20, 10.0}}},
  };
  for (const uint32_t id : {TapIds::NodeletDetector, TapIds::NodeletDetectorOccupancy}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Emitted emitted(runner);
      EXPECT_EQ(tap(id, c.frame), 0);
      ASSERT_EQ(emitted.ranges.count(), 1);
      EXPECT_EQ(emitted.range(), c.range);
      EXPECT_EQ(emitted.thresholdPoints(), c.thresholds);
      EXPECT_EQ(emitted.powerPoints(), c.powers);
      // The frames do contain a human presence array, but these taps read only the curves.
      EXPECT_EQ(emitted.records.count(), 0);
    }
  }
}

// In contrast to the surplus entries above, a range table or threshold array with fewer entries
// than there are powers discards the whole frame's curves. So do thresholds that are all 0 and a
// limit of 20 below the first range of 30. None of this is an error: the tap returns 0.
TEST_F(TapDispatchTest, NodeletDetectorFramesWithoutUsableBinsGiveNoCurves) {
  const std::vector<std::pair<const char*, Frame>> cases = {
      {"thresholds shorter than the bins", nodeletDetector({10, 20}, {1}, {1, 1})},
      {"range shorter than the bins", nodeletDetector({10}, {1, 1}, {1, 1})},
      {"no bins", nodeletDetector({}, {}, {})},
      {"every threshold 0", nodeletDetector({10, 20}, {0, 0}, {1, 1})},
      {"first range beyond the limit", nodeletDetector({30, 40}, {1, 1}, {1, 1}, {20})},
  };
  for (const auto& [what, frame] : cases) {
    SCOPED_TRACE(what);
    Emitted emitted(runner);
    EXPECT_EQ(tap(TapIds::NodeletDetector, frame), 0);
    EXPECT_EQ(emitted.ranges.count(), 0);
  }
}

// The zone belongs to the runner, not to a single frame: the first map arrives before any zone and
// is dropped with a warning, the second brings the zone, and the third is accepted without one.
TEST_F(TapDispatchTest, RangeDopplerZoneIsReadOnceAndBlocksAreQueuedPerView) {
  MessageLog log;
  Emitted emitted(runner);
  const auto zone = zoneStateChanges(4, 0.5f, 0.25f, 2);
  EXPECT_EQ(tap(TapIds::RangeDopplerCenterSlow, rangeDoppler({1, 2, 3, 4, 5, 6, 7, 8})), 0);
  EXPECT_EQ(log.warnings(), QStringList({"Couldn't get detection zone settings from StateChange"}));
  EXPECT_EQ(emitted.maps.count(), 0);

  tap(TapIds::RangeDopplerCenterSlow, rangeDoppler({1, 2, 3, 4, 5, 6, 7, 8}, zone));
  tap(TapIds::RangeDopplerLeftFast, rangeDoppler({9, 9, 9, 9}));
  ASSERT_EQ(emitted.zones.count(), 1);
  const auto detectionZone = emitted.zones.at(0).at(0).value<DetectionZone>();
  EXPECT_TRUE(detectionZone.valid);
  EXPECT_EQ(detectionZone.rangeBins, 4u);
  EXPECT_EQ(detectionZone.rangeOffset, 0.5f);
  EXPECT_EQ(detectionZone.binLength, 0.25f);
  EXPECT_EQ(detectionZone.decimationFactor, 2u);
  ASSERT_EQ(emitted.maps.count(), 2);
  // The signal names only the view; the block itself waits in that view's queue until it is
  // fetched.
  EXPECT_EQ(emitted.maps.at(0).at(0).value<J9::DataType::Enum>(), J9::DataType::RangeDopplerCenterSlow);
  // Two maps of this view were tapped, but the one that came before the zone was not queued.
  EXPECT_EQ(runner.rangeDopplerDataSize(J9::DataType::RangeDopplerCenterSlow), 1u);
  // Fetching removes the block, so the same call on the next line finds the queue empty. A view
  // that has had no frame answers in the same way.
  EXPECT_EQ(*runner.getRangeDopplerData(J9::DataType::RangeDopplerLeftFast).value(), std::vector<float>({9, 9, 9, 9}));
  EXPECT_FALSE(runner.getRangeDopplerData(J9::DataType::RangeDopplerLeftFast));
  EXPECT_FALSE(runner.getRangeDopplerData(J9::DataType::RangeDopplerRightSlow));

  // A map with fewer values than range bins cannot be drawn.
  log.clear();
  tap(TapIds::RangeDopplerRightFast, rangeDoppler({1, 2, 3}));
  EXPECT_EQ(log.warnings(), QStringList({"Range-Doppler map of 3 values doesn't fit 4 range bins"}));
  EXPECT_EQ(runner.rangeDopplerDataSize(J9::DataType::RangeDopplerRightFast), 0u);
}

// The decimation factor is the right number in the wrong integer type, which is enough to refuse
// the zone. Zero range bins are refused although the type is right.
TEST_F(TapDispatchTest, ZoneNeedsEveryValueWithItsExactType) {
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"decimation as Int32", zoneStateChanges(4, 0, 1, 2, true)},
      {"no range bins", zoneStateChanges(0, 0, 1, 1)},
  };
  for (const auto& [what, zone] : cases) {
    SCOPED_TRACE(what);
    // A zone once read stays with its runner, so each case needs a new one; otherwise a zone
    // accepted in one case could hide a refusal in the next.
    CorvaneRunner fresh;
    MessageLog log;
    const Frame frame = rangeDoppler({1, 2, 3, 4}, zone);
    fresh.tapFunction(TapIds::RangeDopplerLeftSlow, frame.data(), frame.size());
    EXPECT_EQ(fresh.rangeDopplerDataSize(J9::DataType::RangeDopplerLeftSlow), 0u);
    EXPECT_EQ(log.warnings().size(), 1);
  }
}

// Eleven blocks with the values 0 to 10 go into one view. The queue keeps ten, so block 0 is gone
// and the first fetch gives 1, the next 2. The zone has one range bin, so a map of a single value
// fits it.
TEST_F(TapDispatchTest, QueuesHoldTheTenNewestBlocksOfEachView) {
  tap(TapIds::RangeDopplerLeftFast, rangeDoppler({0}, zoneStateChanges(1, 0, 1, 1)));
  for (float block = 1; block <= 10; ++block) {
    tap(TapIds::RangeDopplerLeftFast, rangeDoppler({block}));
  }
  tap(TapIds::RangeDopplerRightSlow, rangeDoppler({42}));
  EXPECT_EQ(runner.rangeDopplerDataSize(J9::DataType::RangeDopplerLeftFast), 10u);
  // The limit applies to each view separately: filling one queue does not touch another.
  EXPECT_EQ(runner.rangeDopplerDataSize(J9::DataType::RangeDopplerRightSlow), 1u);
  EXPECT_EQ(runner.getRangeDopplerData(J9::DataType::RangeDopplerLeftFast).value()->front(), 1.0f);
  EXPECT_EQ(runner.rangeDopplerDataSize(J9::DataType::RangeDopplerLeftFast), 9u);
  EXPECT_EQ(runner.getRangeDopplerData(J9::DataType::RangeDopplerLeftFast).value()->front(), 2.0f);
}

// An unknown id is passed over silently, while a malformed frame of a known id is skipped with a
// warning. Both return 0, so neither ends the run.
TEST_F(TapDispatchTest, UnknownIdsAndMalformedFramesAreSkipped) {
  MessageLog log;
  Emitted emitted(runner);
  const Frame frame = humanPresence({1, 2, 3, 4});
  EXPECT_EQ(tap(12345, frame), 0);
  EXPECT_TRUE(log.messages().empty());

  Frame lengthWordTooLarge = frame;
  // The frame starts with its length in little-endian order, so raising the first byte makes it
  // claim one byte more than follows. The next call gets the same mismatch from the other side, by
  // passing one byte less.
  lengthWordTooLarge[0] += 1;
  EXPECT_EQ(tap(TapIds::J5Sensor, lengthWordTooLarge), 0);
  EXPECT_EQ(runner.tapFunction(TapIds::J5Sensor, frame.data(), frame.size() - 1), 0);
  EXPECT_EQ(runner.tapFunction(TapIds::J5Sensor, nullptr, 0), 0);
  EXPECT_EQ(emitted.records.count(), 0);
  EXPECT_EQ(log.warnings().size(), 3);
  EXPECT_TRUE(log.warnings().at(0).startsWith("Skipping malformed frame of node 1287930151"));
}

// Streaming is off at first, so the first of the three taps is not handed out. It does not depend
// on the tap id: the unknown 12345 is streamed too, and the bytes include the length word.
TEST_F(TapDispatchTest, StreamingHandsOutEveryFrameWhole) {
  QSignalSpy raw(&runner, &CorvaneRunner::newRawData);
  const Frame frame = humanPresence({1, 2, 3, 4});
  tap(12345, frame);
  runner.setStreamData(true);
  tap(12345, frame);
  tap(TapIds::J5Sensor, frame);
  ASSERT_EQ(raw.count(), 2);
  EXPECT_EQ(raw.at(0).at(0).value<std::vector<uint8_t>>(), frame);
}

// Seeded damage to a valid frame of every tap id: skipped or read, never a
// crash or a read outside the frame.
TEST_F(TapDispatchTest, DamagedFramesOfEveryTapNeverCrash) {
  const std::vector<std::pair<uint32_t, Frame>> frames = {
      {TapIds::J5Sensor, buildFrame({cluster({0.1f, 0.2f}, {1, 2}, {3, 4}),
                                     {SIGNAL_SEMANTIC_HUMAN_PRESENCE, {{ARRAY_SEMANTIC_HUMAN_PRESENCE, std::vector<int32_t>{1, 2, 3, 4}}}}})},
      {TapIds::Detector1D, buildFrame({cluster({0.1f, 0.2f}, {1, 2}, {3, 4})})},
      {TapIds::NodeletDetector, nodeletDetector({10, 20, 20, 30}, {1, 0, 10, 100}, {0, 5, 100, 1000}, {25})},
      {TapIds::NodeletAppLogicOccupancy, humanPresence({1, 2, 3, 4, 5})},
      {TapIds::AppLogicCombiner, presence3({1, 2, 3, 4, 5})},
      {TapIds::RangeDopplerCenterFast, rangeDoppler({1, 2, 3, 4}, zoneStateChanges(2, 0, 1, 1))},
  };
  // A fixed seed gives the same damage in every run, so a failure can be repeated. Changing the
  // order or number of draws changes all the frames after it.
  QRandomGenerator random(31);
  // Lives through all rounds but is not compared with anything: whether a damaged frame gives a
  // warning depends on which bytes were hit.
  MessageLog quiet;
  for (const auto& [id, frame] : frames) {
    for (int round = 0; round < 300; ++round) {
      Frame damaged = frame;
      // One to three bytes are overwritten, since bounded() excludes its upper end. A byte can be
      // hit twice or get its old value, so a round may leave the frame intact.
      const int flips = 1 + random.bounded(3);
      for (int i = 0; i < flips; ++i) {
        damaged[random.bounded(static_cast<quint32>(damaged.size()))] = static_cast<uint8_t>(random.bounded(256));
      }
      // Every fourth round, 75 of the 300, also cuts the frame to a random length from 0 to one
      // byte less than it had.
      if (round % 4 == 0) {
        damaged.resize(random.bounded(static_cast<quint32>(damaged.size())));
        // Keep the length word consistent, so the tables behind it are what is checked.
        if (damaged.size() >= 4) {
          // The length word does not count itself: a frame cut to 60 bytes gets 56. Without this
          // the cut frames would be refused at the length check, before any table is read.
          const uint32_t length = static_cast<uint32_t>(damaged.size() - 4);
          std::memcpy(damaged.data(), &length, 4);
        }
      }
      const int result = runner.tapFunction(id, damaged.data(), damaged.size());
      // Both results are fine, because damage can leave a readable frame, an unreadable one or one
      // without its presence data. What matters is that the call returns.
      EXPECT_TRUE(result == 0 || result == -1);
    }
  }
}

}  // namespace
}  // namespace Halvex
