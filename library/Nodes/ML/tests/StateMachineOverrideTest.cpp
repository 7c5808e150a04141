// The state-machine override alone: which states a class overrides, the
// message per override, input order, and frames that lack a record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/ParameterHelper.h"
#include "Nodes/ML/MLIds.h"
#include "Nodes/ML/StateMachineOverride.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::MLIds;

namespace {

// Drives the node with a state frame on one input and a class frame on the other, and reads back
// three numbers: state in, class, state out. When the class is one of the configured pair and the
// state is 3 or 4, the state out becomes 2 and a message with that value is published; otherwise
// the state passes unchanged and no message is sent. Either input may carry either frame. Further
// tests cover a missing frame, a short record and settings that must leave the held ones alone.
constexpr uint32_t kStateSignal = 1836390394;  // QuiralState
constexpr uint32_t kStateArray = 0x1d612fb2;
constexpr uint32_t kOutSignal = Fnv1a("OVERRIDE");
constexpr uint32_t kOutArray = Fnv1a("OVERRIDE_STATES");

// The semantics named as a flow names them.
TestParameterSet Settings(std::vector<int32_t> classes) {
  // The names are given as text while the state frames are written with numeric ids, so the two
  // meet only if the node resolves each name to the matching number.
  TestParameterSet set = OwnSection({{Ids::kStateSignalKey, StringValue({"QuiralState"})},
                                     {Ids::kStateArrayKey, StringValue({"ARRAY_SEMANTIC_QUIRAL_STATE"})},
                                     {Ids::kClassSignalKey, StringValue({"SIGNAL_SEMANTIC_MLCLASSIFIER"})},
                                     {Ids::kClassArrayKey, StringValue({"ARRAY_SEMANTIC_MLCLASSIFIER_OUTPUT"})},
                                     {Ids::kOverrideSignalKey, StringValue({"OVERRIDE"})},
                                     {Ids::kOverrideArrayKey, StringValue({"OVERRIDE_STATES"})},
                                     {Ids::kClassLimitsKey, Int32Value({0, 9})}});
  // With an empty list the key is left out altogether, and the node keeps the pair it starts with.
  if (!classes.empty()) set.Set(kNodeSection, Ids::kOverrideClassesKey, Int32Value(classes));
  return set;
}

// The record holds the counter first and the state second, so the state is element 1. Counter 12
// gives timestamp 600.
void WriteState(SignalFrame& slot, uint32_t state, uint32_t counter = 12) {
  WriteRawFrame(slot, kStateSignal, {{kStateArray, UInt32Value({counter, state}, {2})}}, counter, counter * 50);
}

// Counter and timestamp are 99 so that they differ from those of the state frame; the output must
// show the latter.
void WriteClass(SignalFrame& slot, int32_t value) {
  WriteRawFrame(slot, Ids::kClassifierSignal, {{Ids::kClassifierArray, Int32Value({value}, {1})}}, 99, 99);
}

struct Override {
  explicit Override(std::vector<int32_t> classes = {1, 2}) { node.Configure(Settings(std::move(classes))); }
  // {state in, class, state out}, the state on input `stateInput`.
  std::vector<int32_t> Run(uint32_t state, int32_t value, uint32_t stateInput = 0) {
    // The class goes to the remaining input, 1 - stateInput, which lets one helper cover both ways
    // of wiring.
    WriteState(node.In(stateInput), state);
    WriteClass(node.In(1 - stateInput), value);
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(ReadSignalFrame(node.Out())->counter(), 12u);
    EXPECT_EQ(ReadSignalFrame(node.Out())->timestamp(), 600u);
    return ReadValues<int32_t>(node.Out(), kOutSignal, kOutArray);
  }
  // Decodes every message recorded by the services and returns the states in order of publishing,
  // checking the identifiers of the parameter set on the way.
  std::vector<int32_t> Published() const {
    std::vector<int32_t> states;
    for (const auto& message : node.services.messages) {
      EXPECT_EQ(ParameterHelper::GetParameterSet(message.bytes)->semantic(), 0xd0deaa09u);
      // Starts at a value that none of the tests expects, so a failed read also shows in the
      // returned list.
      int32_t value = -1;
      EXPECT_TRUE(ParameterHelper::FindSection(message.bytes, 0xc46494b4)[627600042].TryGet(value));
      states.push_back(value);
    }
    return states;
  }
  NodeUnderTest node{"statemachineOverride", 2};
};

TEST(StateMachineOverrideTest, AnOverrideClassTurnsPresenceIntoNoPresence) {
  // In the first row state 4 meets class 2, which is in the pair {1, 2}: state out 2 and one
  // message. States 0, 1 and 2 stay as they are even with such a class, and class 0 is not in the
  // pair, so state 4 stays 4.
  const struct {
    std::vector<int32_t> classes;
    uint32_t state;
    int32_t value;
    std::vector<int32_t> out;
    std::size_t messages;
  } cases[] = {
      {{1, 2}, 4, 2, {4, 2, 2}, 1},    {{1, 2}, 3, 1, {3, 1, 2}, 1},  {{1, 2}, 2, 1, {2, 1, 2}, 0},
      {{1, 2}, 1, 2, {1, 2, 1}, 0},    {{1, 2}, 4, 0, {4, 0, 4}, 0},  {{1, 2}, 0, 2, {0, 2, 0}, 0},
      {{}, 4, -1, {4, -1, 2}, 1},  // the initial classes (-1, -1)
      {{}, 4, 1, {4, 1, 4}, 0},
  };
  for (const auto& c : cases) {
    for (const uint32_t stateInput : {0u, 1u}) {
      Override node(c.classes);
      EXPECT_EQ(node.Run(c.state, c.value, stateInput), c.out) << c.state << " " << c.value << " " << stateInput;
      // Round brackets matter here: they make c.messages copies of the value 2, where braces would
      // make a list of two elements.
      EXPECT_EQ(node.Published(), std::vector<int32_t>(c.messages, 2)) << c.state << " " << c.value;
    }
  }
}

TEST(StateMachineOverrideTest, OneMessagePerOverridingFrame) {
  Override node;
  node.Run(4, 2);
  node.Run(4, 2);
  node.Run(4, 0);
  node.Run(3, 1, 1);
  // Three of the four frames override. The second equals the first and still sends its message, so
  // repeats are not filtered out.
  EXPECT_EQ(node.Published(), (std::vector<int32_t>{2, 2, 2}));
}

TEST(StateMachineOverrideTest, ForwardsALoneStateFrameAndWaitsForAState) {
  Override node;
  WriteState(node.node.In(1), 4);
  // The other input holds a frame of an unrelated signal, which counts as no class at all.
  WriteRawFrame(node.node.In(0), Fnv1a("ELSE"), {{1, Int32Value({1})}});
  ASSERT_EQ(node.node.Process(), ProcessResult::Continue);
  // Compared byte by byte: the state frame is passed on as it is, not rebuilt as a three-number
  // record.
  EXPECT_EQ(Bytes(node.node.Out()), Bytes(node.node.In(1)));
  EXPECT_TRUE(node.Published().empty());

  LogCapture log;
  // Overwrites the state frame of the step before, so the node now has a class but no state to
  // apply it to.
  WriteClass(node.node.In(1), 2);
  EXPECT_EQ(node.node.Process(), ProcessResult::Break);
  WriteRawFrame(node.node.In(1), Fnv1a("ELSE"), {{1, Int32Value({1})}});
  EXPECT_EQ(node.node.Process(), ProcessResult::Break);
  EXPECT_EQ(log.At(LogLevel::Debug),
            (std::vector<std::string>{"StateMachineOverride node received class 2 but no QuiralState",
                                      "StateMachineOverride node received nothing!"}));
  // Without the semantics configured, nothing matches.
  NodeUnderTest bare("statemachineOverride", 2);
  WriteState(bare.In(0), 4);
  // Class -1 equals the initial pair, so it would override if the frames were recognised; Break
  // can only mean that the semantics were not set.
  WriteClass(bare.In(1), -1);
  EXPECT_EQ(bare.Process(), ProcessResult::Break);
  // No frame is written here, so the refusal depends on the number of inputs alone.
  NodeUnderTest three("statemachineOverride", 3);
  try {
    three.Process();
    ADD_FAILURE();
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "StateMachineOverride node accepts only two inputs");
  }
}

TEST(StateMachineOverrideTest, RefusesAShortStateRecordAndReadsNothingFromAMessage) {
  Override node;
  // The record has one element, the counter, and therefore no state to read at index 1.
  WriteRawFrame(node.node.In(0), kStateSignal, {{kStateArray, UInt32Value({4}, {1})}});
  WriteClass(node.node.In(1), 2);
  EXPECT_THROW(node.node.Process(), FlowProcessError);
  // A pair of another length keeps the classes; a message (no section list) reads nothing.
  node.node.Configure(OwnSection({{Ids::kOverrideClassesKey, Int32Value({0, 0, 0})}}));
  node.node.Message(Settings({0, 0}).Finish());
  // Class 2 still turns state 4 into 2, so the pair {1, 2} survived both calls; with {0, 0} the
  // state out would be 4. The configuration carried only the classes, so the semantics held before
  // stay in force as well.
  EXPECT_EQ(node.Run(4, 2), (std::vector<int32_t>{4, 2, 2}));
}

}  // namespace
