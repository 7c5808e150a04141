// The state-machine node alone: its required tables, the published state,
// distances from the range settings, the distance hold and ill-formed input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/Quiral/QuiralIds.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::QuiralIds;
namespace Serialization = Halvex::Serialization;

namespace {

// From state 1: to 3 after 2 detections in 4 frames, to 2 after 4 empty
// frames of 4; from 3: to 2 after 6 empty of 6. Bins 0.04 m apart, bin 0 at 0.01 m.
TestParameterSet MachineParameters() {
  // Each table is 5 by 5 and stored flat, row for the state left and column for the state entered,
  // so the rule from 1 to 3 sits at 1 * 5 + 3 = entry 8.
  std::vector<int32_t> m(25, 0), n(25, 0);
  std::vector<float> low(25, 0.0f), high(25, 0.0f);
  // The rule from 1 to 3 also carries a range from 0 to 20, wide enough for the distances used in
  // these tests, so only the count of detections decides.
  m[1 * 5 + 3] = 2, n[1 * 5 + 3] = 4, high[1 * 5 + 3] = 20.0f;
  m[1 * 5 + 2] = 4, n[1 * 5 + 2] = 4;
  m[3 * 5 + 2] = 6, n[3 * 5 + 2] = 6;
  low[3 * 5 + 3] = -1.0f, high[3 * 5 + 3] = 1.0f;  // around the estimate
  TestParameterSet set;
  // The decimation factors are 10 plus the state, so a published factor shows which entry was
  // picked. The bin length of 4 is what gives the 0.04 m steps, and the zone of 10 bins from bin 5
  // ends at bin 14.
  set.Set(Ids::kStateMachineSection, Ids::kMKey, Int32Value(m))
      .Set(Ids::kStateMachineSection, Ids::kNKey, Int32Value(n))
      .Set(Ids::kStateMachineSection, Ids::kRangeLowKey, FloatValue(low))
      .Set(Ids::kStateMachineSection, Ids::kRangeHighKey, FloatValue(high))
      .Set(Ids::kStateMachineSection, Ids::kTrackFilterKey, FloatValue({0, 0, 0, 1, 1}))
      .Set(Ids::kDecimationSection, Ids::kFactorPerStateKey, Int32Value({10, 11, 12, 13, 14}))
      .Set(Ids::kRangeSection, Ids::kRangeOffsetKey, Int32Value({0}))
      .Set(Ids::kRangeSection, Ids::kRangeBinLengthKey, FloatValue({4.0f}))
      .Set(Ids::kDcMapSection, Ids::kInitFramesKey, Int32Value({0}))
      .Set(Ids::kThresholdingSection, Ids::kZoneStartKey, Int32Value({5}))
      .Set(Ids::kThresholdingSection, Ids::kZoneBinsKey, Int32Value({10}));
  return set;
}

// Holds one configured node and a running frame counter, so a test can feed frames by bin and look
// at the state, the distance and the published messages. The machine's history carries over from
// one Run to the next.
struct Machine {
  explicit Machine(TestParameterSet set = MachineParameters()) {
    // The parameters have to be in place before BuildUp, which throws when a required table is
    // absent.
    node.Configure(set);
    node.node->BuildUp();
  }
  // One detection record: both classes at `bin` (1-based), or none with bin 0.
  std::pair<uint32_t, std::vector<float>> Run(uint32_t bin) {
    const uint32_t detected = bin != 0 ? 1 : 0;
    // Raised before the frame is written, so the first frame has counter 1 and Run can check that
    // the output belongs to this very frame.
    ++counter;
    // The record is one row of nine: the counter, then pairs with one entry for each class. Run(8)
    // as the first frame gives 1, 1, 1, 9000, 9000, 8, 8, 0, 0; with bin 0 both flags and both
    // bins are 0 while the 9000s stay.
    WriteRawFrame(node.In(), Ids::kDetectionSignal,
                  {{Ids::kDetections, UInt32Value({counter, detected, detected, 9000, 9000, bin, bin, 0, 0}, {1, 9})}},
                  counter, counter * 10);
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
    const auto state = ReadValues<uint32_t>(node.Out(), Ids::kStateSignal, Ids::kStateArray);
    EXPECT_EQ(state.at(0), counter);
    // The float array goes back whole; the tests read entry 0 as the distance in metres and entry
    // 1 as the confidence.
    return {state.at(1), ReadValues<float>(node.Out(), Ids::kStateSignal, Ids::kStatesFloat)};
  }
  // The states published so far, with their decimation factors.
  std::vector<std::pair<uint32_t, uint32_t>> Published() const {
    // The captured messages are not cleared here, so a call returns the whole list since the
    // machine was made, in order of publishing.
    std::vector<std::pair<uint32_t, uint32_t>> states;
    for (const auto& message : node.services.messages) {
      const auto* set = Serialization::GetSizePrefixedParameterSet(message.bytes.data());
      EXPECT_EQ(set->semantic(), Ids::kPresenceStateUpdate);
      const auto* section = Serialization::FindSection(set, Ids::kPresenceStateSection);
      const auto value = [&](uint32_t key) { return Serialization::FindParameter(section, key)->value()->uint32_data()->Get(0); };
      EXPECT_EQ(value(Ids::kSourceNodeKey), 77u);
      states.emplace_back(value(Ids::kCurrentStateKey), value(Ids::kMessageDecimationFactorKey));
    }
    return states;
  }

  NodeUnderTest node{"QuiralStateMachineNode"};
  uint32_t counter = 0;
};

// Takes one table at a time out of an otherwise complete set, so the error can only come from that
// table. A table of the wrong size is then shown to count as absent.
TEST(QuiralStateMachineNodeTest, BuildUpNeedsBothTables) {
  const struct {
    const char* name;
    uint32_t key;
    std::string error;
  } cases[] = {{"no M", Ids::kMKey, "MN matrix not found during pararmeter parsing"},
               {"no RangeHigh", Ids::kRangeHighKey, "Range matrix not found during parameter parsing"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestParameterSet set = MachineParameters();
    set.Erase(Ids::kStateMachineSection, c.key);
    NodeUnderTest node("QuiralStateMachineNode");
    node.Configure(set);
    try {
      node.node->BuildUp();
      // Reached only when BuildUp returns without throwing; otherwise the case would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const FlowConfigurationError& error) {
      // The whole text is compared, so the spelling in the table above must match the node's
      // message letter for letter.
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
  TestParameterSet shortM = MachineParameters();
  // 24 entries instead of 5 * 5 = 25: Configure only warns about the size, and the failure comes
  // later, from BuildUp.
  shortM.Set(Ids::kStateMachineSection, Ids::kMKey, Int32Value(std::vector<int32_t>(24, 1)));
  NodeUnderTest node("QuiralStateMachineNode");
  // The capture must exist before Configure runs, since that is the call that logs the warning.
  LogCapture log;
  node.Configure(shortM);
  EXPECT_EQ(log.At(LogLevel::Warning), (std::vector<std::string>{"Parameter size mismatch: 25 24"}));
  EXPECT_THROW(node.node->BuildUp(), FlowConfigurationError);
}

TEST(QuiralStateMachineNodeTest, PublishesTheFirstStateAndEveryChange) {
  Machine machine;
  std::vector<uint32_t> states;
  // Frames 0 and 1 are empty, 2 to 4 have a detection in bin 8, and 5 to 11 are empty again. Two
  // empty frames are too few for the rule from 1 to 2, and the seven at the end are one more than
  // the rule from 3 to 2 asks for.
  for (int frame = 0; frame < 12; ++frame) states.push_back(machine.Run(frame >= 2 && frame < 5 ? 8 : 0).first);
  // Empty frames: state 1 at once (no countdown), then detections take it to 3 and their end to 2.
  EXPECT_EQ(states.front(), 1u);
  // Twelve frames give three messages: a frame that leaves the state as it was publishes nothing.
  EXPECT_EQ(machine.Published(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 11}, {3, 13}, {2, 12}}));
  EXPECT_EQ(states.back(), 2u);
}

TEST(QuiralStateMachineNodeTest, ZeroRecordsFallToNoPresenceAndDistancesFollowTheRangeSettings) {
  TestParameterSet set = MachineParameters();
  set.Set(Ids::kStateMachineSection, Ids::kUseDefaultDistanceKey, BoolValue({1}));
  Machine machine(set);
  std::pair<uint32_t, std::vector<float>> last;
  // Five empty frames cover the four that the rule from 1 to 2 needs.
  for (int frame = 0; frame < 5; ++frame) last = machine.Run(0);
  EXPECT_EQ(last.first, 2u);
  // No estimate: the last bin of the zone from bin 5, 14, at 0.04 x 14 + 0.01 m.
  EXPECT_NEAR(last.second[0], 0.57f, 1e-6f);
}

TEST(QuiralStateMachineNodeTest, DistanceHoldKeepsTheReportUntilTheMoveReachesTheThreshold) {
  TestParameterSet set = MachineParameters();
  set.Set(Ids::kStateMachineSection, Ids::kDistanceHoldKey, BoolValue({1}))
      .Set(Ids::kStateMachineSection, Ids::kDistanceHoldThresholdKey, FloatValue({0.1f}));
  Machine machine(set);
  auto report = machine.Run(11);  // 1-based bin 11: 0.41 m
  // Stops at the first report in state 3, which is the one the hold starts from. The limit of four
  // more frames ends the loop if the state is never reached, and the assertion below then fails.
  for (int frame = 0; frame < 4 && report.first != 3; ++frame) report = machine.Run(11);
  ASSERT_EQ(report.first, 3u);
  EXPECT_NEAR(report.second[0], 0.41f, 1e-6f);
  const float heldConfidence = report.second[1];
  report = machine.Run(12);  // 0.04 m further: held
  EXPECT_NEAR(report.second[0], 0.41f, 1e-6f);
  EXPECT_EQ(report.second[1], heldConfidence);
  // The move is measured from the held 0.41 m and not from the frame before: bin 14 is at 0.53 m,
  // only 0.08 m from bin 12, which would stay below the threshold of 0.1 m.
  report = machine.Run(14);  // 0.12 m from the held report: reported
  EXPECT_NEAR(report.second[0], 0.53f, 1e-6f);
}

// Absence is reported as absence: entering state 2 replaces the held report,
// so the departed person's distance and confidence are not carried on, and
// coming back reports the new distance even within the threshold.
TEST(QuiralStateMachineNodeTest, DistanceHoldLetsStateTwoReportItsOwnValues) {
  // Builds the same machine with or without the hold, and with a way back from 2 to 3. The low
  // range table is not replaced, so the -1 from MachineParameters still pairs with the high value
  // of 1 for state 3.
  const auto parameters = [](bool hold, bool defaultDistance) {
    TestParameterSet set = MachineParameters();
    std::vector<int32_t> m(25, 0), n(25, 0);
    std::vector<float> high(25, 0.0f);
    m[1 * 5 + 3] = 2, n[1 * 5 + 3] = 4, high[1 * 5 + 3] = 20.0f;
    m[2 * 5 + 3] = 2, n[2 * 5 + 3] = 4, high[2 * 5 + 3] = 20.0f;
    m[3 * 5 + 2] = 6, n[3 * 5 + 2] = 6, high[3 * 5 + 3] = 1.0f;
    set.Set(Ids::kStateMachineSection, Ids::kMKey, Int32Value(m))
        .Set(Ids::kStateMachineSection, Ids::kNKey, Int32Value(n))
        .Set(Ids::kStateMachineSection, Ids::kRangeHighKey, FloatValue(high))
        .Set(Ids::kStateMachineSection, Ids::kDistanceHoldKey, BoolValue({hold ? uint8_t{1} : uint8_t{0}}))
        .Set(Ids::kStateMachineSection, Ids::kDistanceHoldThresholdKey, FloatValue({0.1f}))
        .Set(Ids::kStateMachineSection, Ids::kUseDefaultDistanceKey,
             BoolValue({defaultDistance ? uint8_t{1} : uint8_t{0}}));
    return set;
  };
  // 1-based bins: 11 (0.41 m) and 12 (0.45 m, within the threshold of it), then nobody, then 12 again.
  std::vector<uint32_t> bins(4, 11);
  bins.insert(bins.end(), 3, 12);
  // Ten empty frames are more than the six that lead from 3 to 2, so several frames are left in
  // which state 2 itself is checked.
  bins.insert(bins.end(), 10, 0);
  bins.insert(bins.end(), 4, 12);
  for (const bool defaultDistance : {false, true}) {
    SCOPED_TRACE(defaultDistance ? "default distance" : "no default distance");
    // Both machines get the same bins and differ only in the hold, so the plain one shows what the
    // held one would report without it.
    Machine held(parameters(true, defaultDistance));
    Machine plain(parameters(false, defaultDistance));
    std::vector<uint32_t> visited;
    for (std::size_t frame = 0; frame < bins.size(); ++frame) {
      SCOPED_TRACE(frame);
      const auto report = held.Run(bins[frame]);
      const auto unheld = plain.Run(bins[frame]);
      // The hold may change what is reported but not the path through the states; the comparisons
      // below rest on both being in the same state.
      ASSERT_EQ(report.first, unheld.first);
      // Only changes are added, so the length tells which visit is under way: 2 during the first
      // presence, 4 during the second.
      if (visited.empty() || visited.back() != report.first) visited.push_back(report.first);
      if (report.first == 2) {
        EXPECT_EQ(report.second, unheld.second);
        EXPECT_NE(report.second[0], 0.41f);
      }
      // State 3 lasts for some empty frames until six have added up; asking for bin 12 leaves
      // those out, as well as the frames at bin 11.
      if (report.first == 3 && bins[frame] == 12) {
        // The first presence holds 0.41 m; the second reports 0.45 m.
        EXPECT_NEAR(report.second[0], visited.size() == 2 ? 0.41f : 0.45f, 1e-6f);
      }
    }
    // Also proves that the checks inside the loop were reached, as they depend on the states
    // visited.
    EXPECT_EQ(visited, (std::vector<uint32_t>{1, 3, 2, 3}));
  }
}

// One machine runs all three cases in a row. Each counts as an empty frame, and three are still
// too few for the rule from 1 to 2, so state 1 is expected throughout; another case here could
// change that.
TEST(QuiralStateMachineNodeTest, IllFormedInputIsLoggedAndRunsAsNoDetection) {
  Machine machine;
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, ValueBuilder>> detection;
    std::vector<std::pair<uint32_t, ValueBuilder>> firmware;
    std::vector<std::string> errors;
  } cases[] = {
      {"record of 8", {{Ids::kDetections, UInt32Value({1, 1, 1, 1, 1, 1, 1, 1}, {1, 8})}}, {},
       {"State machine input ill formed", "Firmware detection input ill-formed: 0 9 10"}},
      {"no record", {}, {{Ids::kDebugFirmware, UInt32Value(std::vector<uint32_t>(11, 1), {1, 11})}},
       {"State machine input ill formed", "Firmware detection input ill-formed: 11 9 10"}},
      {"record short of its shape", {{Ids::kDetections, UInt32Value({1, 1, 1}, {1, 9})}},
       {{Ids::kDebugFirmware, UInt32Value(std::vector<uint32_t>(9, 7), {1, 9})}}, {"State machine input ill formed"}},
  };
  // In the firmware message the first number is the length found, 0 when the array is absent,
  // followed by the two accepted lengths, 9 and 10. The last case declares a shape of 1 by 9 but
  // holds three values, so a matching shape is not enough.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    WriteSignalFrame(machine.node.In(), [&](flatbuffers::FlatBufferBuilder& fbb) {
      SignalList signals;
      const auto add = [&](uint32_t signal, const std::vector<std::pair<uint32_t, ValueBuilder>>& arrays) {
        // An empty list leaves the whole signal out of the frame, which differs from a signal
        // without arrays.
        if (arrays.empty()) return;
        std::vector<flatbuffers::Offset<Serialization::SignalArray>> entries;
        // FlatBuffers does not allow nested building, so the arrays are finished first and the
        // signal that refers to them is created afterwards.
        for (const auto& [semantic, value] : arrays) entries.push_back(Serialization::CreateSignalArray(fbb, semantic, value(fbb)));
        signals.push_back({signal, Serialization::CreateSignal(fbb, signal, fbb.CreateVector(entries))});
      };
      add(Ids::kDetectionSignal, c.detection);
      add(Ids::kDebugSignal, c.firmware);
      return BuildSignalFrameFromSignals(fbb, 5, 50, 0, signals);
    });
    EXPECT_EQ(machine.node.Process(), ProcessResult::Continue);
    EXPECT_EQ(log.At(LogLevel::Error), c.errors);
    EXPECT_EQ(ReadValues<uint32_t>(machine.node.Out(), Ids::kStateSignal, Ids::kStateArray),
              (std::vector<uint32_t>{0, 1}));
  }
  // The output still holds the last case: its nine firmware values are passed on although the
  // detection record was rejected.
  EXPECT_EQ(ReadValues<uint32_t>(machine.node.Out(), Ids::kStateDebugSignal, Ids::kDebugFirmware),
            std::vector<uint32_t>(9, 7));
  EXPECT_EQ(ReadShape(machine.node.Out(), Ids::kStateDebugSignal, Ids::kStatesDebug), (std::vector<uint16_t>{1, 4}));
}

}  // namespace
