/*
 * Drives the frameBuffer and MultiChannelRadarDataTransformer nodes through the registry name, as
 * a flow would: write a frame into the input slot, call Process, then read shape and values back
 * from the output slot. The frameBuffer tests use numbered frames whose values, counter and
 * timestamp all follow from the number, so an expected window can be written as a list of frame
 * numbers. Both nodes are also given malformed inputs, with the exception checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Serialization = Halvex::Serialization;

namespace {

// Written out again because the node's own constants are local to its source file. A changed key
// there makes these tests fail.
constexpr uint32_t kFrameBufferLength = 0xce1535ac;
constexpr uint32_t kInputSignal = 0x781e752b;
constexpr uint32_t kInputArray = 0xcba884a4;
constexpr uint32_t kOutputSignal = 0xf12fbfd4;
constexpr uint32_t kOutputArray = 0x29055535;

// The node derives its output ids from the configured text; reading the output under these hashes
// also pins that derivation.
const uint32_t kStackedSignal = Fnv1a("STACKED");
const uint32_t kStackedArray = Fnv1a("STACK");

// Frame n of a [2, 10, 1] stream: the values 100 n to 100 n + 19.
std::vector<float> FrameValues(int n) {
  std::vector<float> values(20);
  std::iota(values.begin(), values.end(), 100.0f * n);
  return values;
}

// Counter and timestamp follow n as well: frame 4 carries 14 and 1004, which tells which frame an
// output took them from.
void WriteFrame(NodeUnderTest& node, int n) {
  WriteArray<float>(node.In(), 10 + n, 1000 + n, kRadarJ5, kBasebandFloat, {2, 10, 1}, FrameValues(n));
}

// Names no input, so the node reads the first signal and its first array.
TestParameterSet Buffer(int32_t length) {
  return OwnSection({{kFrameBufferLength, Int32Value({length})},
                     {kOutputSignal, StringValue({"STACKED"})},
                     {kOutputArray, StringValue({"STACK"})}});
}

// The expected content of a window, with the frames in the order given: {2, 3, 4} starts with 200
// and ends with 419.
std::vector<float> Concatenated(std::initializer_list<int> frames) {
  std::vector<float> values;
  for (const int n : frames) {
    const auto frame = FrameValues(n);
    values.insert(values.end(), frame.begin(), frame.end());
  }
  return values;
}

TEST(FrameBufferTest, StacksTheLastFramesOnceTheWindowIsFull) {
  NodeUnderTest node("frameBuffer");
  node.Configure(Buffer(3));
  node.node->BuildUp();
  // Two frames are one short of the window of three, so neither gives an output.
  for (int n = 1; n <= 2; ++n) {
    WriteFrame(node, n);
    EXPECT_EQ(node.Process(), ProcessResult::Break) << n;
  }
  WriteFrame(node, 3);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  // The window length comes first, followed by the dimensions of a single frame.
  EXPECT_EQ(ReadShape(node.Out(), kStackedSignal, kStackedArray), (std::vector<uint16_t>{3, 2, 10, 1}));
  EXPECT_EQ(ReadValues<float>(node.Out(), kStackedSignal, kStackedArray), Concatenated({1, 2, 3}));

  // The window survives a teardown and a new build-up.
  node.node->TearDown();
  node.node->BuildUp();
  WriteFrame(node, 4);
  // Continue at once: had the teardown emptied the window, frame 4 would have been the first of
  // three again. Instead it pushes out frame 1.
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(ReadValues<float>(node.Out(), kStackedSignal, kStackedArray), Concatenated({2, 3, 4}));
  const auto* frame = ReadSignalFrame(node.Out());
  // Taken from frame 4, the newest in the window, not from the oldest.
  EXPECT_EQ(frame->counter(), 14u);
  EXPECT_EQ(frame->timestamp(), 1004u);
  EXPECT_EQ(GetStateChanges(frame), nullptr);
}

TEST(FrameBufferTest, WindowOfOneAndOfNone) {
  NodeUnderTest one("frameBuffer");
  one.Configure(Buffer(1));
  // A window of one is full with its first frame, and the second replaces it completely, so each
  // output equals its input frame.
  for (int n = 1; n <= 2; ++n) {
    WriteFrame(one, n);
    ASSERT_EQ(one.Process(), ProcessResult::Continue);
    EXPECT_EQ(ReadShape(one.Out(), kStackedSignal, kStackedArray), (std::vector<uint16_t>{1, 2, 10, 1}));
    EXPECT_EQ(ReadValues<float>(one.Out(), kStackedSignal, kStackedArray), FrameValues(n));
  }

  // Without parameters: length 0, semantic ids 0.
  NodeUnderTest none("frameBuffer");
  // The output still appears in every cycle, but its first dimension is 0 and it holds no values.
  for (int n = 1; n <= 2; ++n) {
    WriteFrame(none, n);
    ASSERT_EQ(none.Process(), ProcessResult::Continue);
    EXPECT_EQ(ReadShape(none.Out(), 0, 0), (std::vector<uint16_t>{0, 2, 10, 1}));
    EXPECT_TRUE(ReadValues<float>(none.Out(), 0, 0).empty());
  }
}

// Builds a frame with the generated API, its signals and arrays in
// descending order of semantic, as a foreign writer may store them.
void WriteUnsortedFrame(SignalFrame& slot, const std::vector<uint32_t>& signals, const std::vector<uint32_t>& arrays) {
  // Every array holds two values that name its own signal and array, so a test can tell from the
  // output which one was read.
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    std::vector<flatbuffers::Offset<Serialization::Signal>> signalOffsets;
    for (const uint32_t signal : signals) {
      std::vector<flatbuffers::Offset<Serialization::SignalArray>> arrayOffsets;
      for (const uint32_t array : arrays) {
        const std::vector<uint16_t> shape = {1, 1, 2};
        // The remainders stay below 1000, where a float is exact; a full 32-bit id could be
        // rounded.
        const std::vector<float> values = {static_cast<float>(signal % 1000), static_cast<float>(array % 1000)};
        const auto data = Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::Float32, &shape,
                                                                  nullptr, nullptr, nullptr, &values);
        arrayOffsets.push_back(Serialization::CreateSignalArray(fbb, array, data));
      }
      // CreateVector keeps the order given (the Direct builders would sort by key).
      signalOffsets.push_back(Serialization::CreateSignal(fbb, signal, fbb.CreateVector(arrayOffsets)));
    }
    return Serialization::CreateSignalFrame(fbb, 1, 2, 0, 0, fbb.CreateVector(signalOffsets));
  });
}

TEST(FrameBufferTest, FindsItsInputInFramesThatAreNotSorted) {
  std::vector<std::string> signalNames = {"SIG_A", "SIG_B", "SIG_C"};
  std::vector<std::string> arrayNames = {"ARR_A", "ARR_B", "ARR_C"};
  // The order of the hashes can't be seen from the names, so the lists are sorted by id at run
  // time. Descending order defeats a binary search that expects ascending ids.
  const auto byIdDescending = [](const std::string& a, const std::string& b) { return Fnv1a(a) > Fnv1a(b); };
  std::sort(signalNames.begin(), signalNames.end(), byIdDescending);
  std::sort(arrayNames.begin(), arrayNames.end(), byIdDescending);
  std::vector<uint32_t> signals;
  std::vector<uint32_t> arrays;
  for (std::size_t i = 0; i < 3; ++i) {
    signals.push_back(Fnv1a(signalNames[i]));
    arrays.push_back(Fnv1a(arrayNames[i]));
  }

  // Every signal and array, the first and the last of the list included, is found.
  for (std::size_t s = 0; s < 3; ++s) {
    for (std::size_t a = 0; a < 3; ++a) {
      // A new node for each of the nine pairs, since names and window persist in a node. Length 1
      // makes the only frame give an output.
      NodeUnderTest node("frameBuffer");
      node.Configure(OwnSection({{kFrameBufferLength, Int32Value({1})},
                                 {kInputSignal, StringValue({signalNames[s]})},
                                 {kInputArray, StringValue({arrayNames[a]})}}));
      WriteUnsortedFrame(node.In(), signals, arrays);
      ASSERT_EQ(node.Process(), ProcessResult::Continue);
      // No output names are configured, so the result lies under the ids 0 and 0.
      EXPECT_EQ(ReadValues<float>(node.Out(), 0, 0),
                (std::vector<float>{static_cast<float>(signals[s] % 1000), static_cast<float>(arrays[a] % 1000)}));
    }
  }

  // Without names the first signal and its first array are read.
  NodeUnderTest firstOnes("frameBuffer");
  // The fallback follows storage order: index 0 here is the highest id, not the lowest.
  firstOnes.Configure(Buffer(1));
  WriteUnsortedFrame(firstOnes.In(), signals, arrays);
  ASSERT_EQ(firstOnes.Process(), ProcessResult::Continue);
  EXPECT_EQ(ReadValues<float>(firstOnes.Out(), kStackedSignal, kStackedArray),
            (std::vector<float>{static_cast<float>(signals[0] % 1000), static_cast<float>(arrays[0] % 1000)}));
}

TEST(FrameBufferTest, MissingInputsAreReported) {
  struct Case {
    uint32_t key;
    const char* text;
  };
  // With only the array name given, the signal falls back to the first one in the frame, so the
  // search gets as far as the arrays and fails there. Each case thus reaches its own message.
  for (const auto& c : {Case{kInputSignal, "FrameBuffer: Signal not found"},
                        Case{kInputArray, "FrameBuffer: Array not found"}}) {
    NodeUnderTest node("frameBuffer");
    node.Configure(OwnSection({{c.key, StringValue({"ABSENT"})}}));
    WriteFrame(node, 1);
    try {
      node.Process();
      // Doesn't end the test, unlike FAIL, so the second case still runs.
      ADD_FAILURE() << c.text;
    } catch (const FlowProcessError& error) {
      EXPECT_STREQ(error.what(), c.text);
    }
  }
}

TEST(FrameBufferTest, RefusesInputsTheWindowCannotHold) {
  // No input names are configured, so the ids 5 and 6 don't matter and the first array is taken.
  // The third case declares 1 x 2 x 3 = 6 values but holds 2. The empty slot already fails in the
  // search for a signal.
  const std::vector<std::pair<std::string, std::function<void(SignalFrame&)>>> inputs = {
      {"integers", [](SignalFrame& slot) { WriteArray<int32_t>(slot, 1, 1, 5, 6, {1, 1, 2}, {1, 2}); }},
      {"two dimensions", [](SignalFrame& slot) { WriteArray<float>(slot, 1, 1, 5, 6, {1, 2}, {1, 2}); }},
      {"fewer values than the shape",
       [](SignalFrame& slot) { WriteUncheckedArray(slot, 5, 6, {1, 2, 3}, {1, 2}); }},
      {"empty slot", [](SignalFrame& slot) { MakeEmpty(slot); }},
  };
  for (const auto& [name, write] : inputs) {
    NodeUnderTest node("frameBuffer");
    node.Configure(Buffer(2));
    write(node.In());
    EXPECT_THROW(node.Process(), FlowProcessError) << name;
  }

  NodeUnderTest resized("frameBuffer");
  resized.Configure(Buffer(2));
  // This frame fixes the size at 2 x 10 x 1 = 20 values; the next one is valid in itself but has
  // 22.
  WriteFrame(resized, 1);
  EXPECT_EQ(resized.Process(), ProcessResult::Break);
  WriteArray<float>(resized.In(), 1, 1, kRadarJ5, kBasebandFloat, {2, 11, 1}, std::vector<float>(22, 1.0f));
  EXPECT_THROW(resized.Process(), FlowProcessError);

  // The number of inputs is checked before any frame is read, so neither parameters nor input
  // frames are needed.
  NodeUnderTest twoInputs("frameBuffer", 2);
  try {
    twoInputs.Process();
    FAIL() << "two inputs accepted";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "FrameBuffer node accepts exactly one signal frame.");
  }
}

TEST(FrameBufferTest, LengthsThatCannotSizeTheWindowAreRefused) {
  // Values just outside the range at both ends, and the lowest integer. 65536 is the first length
  // that doesn't fit into a 16-bit dimension.
  for (const int32_t length : {-1, INT32_MIN, 65536}) {
    NodeUnderTest node("frameBuffer");
    // A valid length comes first, so that the refused call has something to leave intact. Break,
    // then Continue below is the pattern of a window of two.
    node.Configure(Buffer(2));
    EXPECT_THROW(node.Configure(Buffer(length)), FlowConfigurationError) << length;
    // The refused call kept the previous length.
    WriteFrame(node, 1);
    EXPECT_EQ(node.Process(), ProcessResult::Break);
    WriteFrame(node, 2);
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
  }
}

TEST(MultiChannelRadarDataTransformerTest, WrapsJ5BasebandAsOneJ9Channel) {
  NodeUnderTest node("MultiChannelRadarDataTransformer");
  std::vector<float> values(276);
  std::iota(values.begin(), values.end(), -5.0f);
  WriteBaseband(node.In(), 31, 777, values);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  const auto* frame = ReadSignalFrame(node.Out());
  EXPECT_EQ(frame->counter(), 31u);
  EXPECT_EQ(frame->timestamp(), 777u);
  EXPECT_EQ(GetStateChanges(frame), nullptr);
  EXPECT_EQ(ReadShape(node.Out(), kRadarJ9, kBasebandFloat), (std::vector<uint16_t>{1, 2, 138}));
  EXPECT_EQ(ReadValues<float>(node.Out(), kRadarJ9, kBasebandFloat), values);
  // Both masks hold the same single flag, so one set of checks serves for the two.
  for (const uint32_t mask : {0x430cd721u, 0x17f316efu}) {
    EXPECT_EQ(ReadShape(node.Out(), kRadarJ9, mask), (std::vector<uint16_t>{1, 1}));
    EXPECT_EQ(ReadValues<bool>(node.Out(), kRadarJ9, mask), (std::vector<bool>{true}));
    // What the J9 nodes read of it: channel 0 active.
    EXPECT_EQ(ReadChannelMask(frame, mask), 1u);
  }
}

TEST(MultiChannelRadarDataTransformerTest, RefusesInputsWithoutJ5Baseband) {
  const std::string expected =
      "MultichannelRadarDataTransformer expected SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 see "
      "Semantics.h";
  // All four fail in the node's single check and share its message. The first has the right array
  // under the wrong signal; the third declares three bins, which need 6 values, but holds 2.
  const std::vector<std::pair<std::string, std::function<void(SignalFrame&)>>> inputs = {
      {"other signal", [](SignalFrame& slot) { WriteArray<float>(slot, 1, 1, kRadarJ9, kBasebandFloat, {2, 1}, {1, 2}); }},
      {"one dimension", [](SignalFrame& slot) { WriteArray<float>(slot, 1, 1, kRadarJ5, kBasebandFloat, {2}, {1, 2}); }},
      {"too few values", [](SignalFrame& slot) { WriteUncheckedArray(slot, kRadarJ5, kBasebandFloat, {2, 3}, {1, 2}); }},
      {"empty slot", [](SignalFrame& slot) { MakeEmpty(slot); }},
  };
  for (const auto& [name, write] : inputs) {
    NodeUnderTest node("MultiChannelRadarDataTransformer");
    write(node.In());
    try {
      node.Process();
      ADD_FAILURE() << name << " accepted";
    } catch (const FlowProcessError& error) {
      EXPECT_EQ(error.what(), expected) << name;
    }
  }

  // Ids, shape and count would all pass the node's own check. The float lookup refuses the element
  // type before that, so the message above isn't expected here.
  NodeUnderTest integers("MultiChannelRadarDataTransformer");
  WriteArray<int32_t>(integers.In(), 1, 1, kRadarJ5, kBasebandFloat, {2, 1}, {1, 2});
  EXPECT_THROW(integers.Process(), std::runtime_error);

  // Having no input at all is not an error, unlike an input slot that is empty.
  NodeUnderTest noInput("MultiChannelRadarDataTransformer", 0);
  EXPECT_EQ(noInput.Process(), ProcessResult::Break);
}

}  // namespace
