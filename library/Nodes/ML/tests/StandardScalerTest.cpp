// The standard scaler alone: the scaling, its required settings and the
// input it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Nodes/ML/MLIds.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::MLIds;

namespace {

// Checks (value - mean) / deviation, element by element, on small lists whose results are exact.
// The node writes its result under the semantics it reads, so the same two ids serve for the input
// and the output frame. Settings that contradict each other fail in Configure, settings that were
// never received fail in BuildUp, and frames that do not fit fail in Process. The last test stores
// arrays and signals out of key order to show that the lookup does not depend on sorting.
constexpr uint32_t kSignal = Fnv1a("ML_PRE");
constexpr uint32_t kArray = Fnv1a("ML_HIGH");

// The two lists may be empty or of different length; the tests of refused settings rely on this
// helper passing them on unchanged.
TestParameterSet Settings(std::vector<float> means, std::vector<float> deviations) {
  return OwnSection({{Ids::kInputSignalSemanticKey, StringValue({"ML_PRE"})},
                     {Ids::kInputArraySemanticKey, StringValue({"ML_HIGH"})},
                     {Ids::kMeanKey, FloatValue(std::move(means))},
                     {Ids::kStandardDeviationKey, FloatValue(std::move(deviations))}});
}

// Exceptions from Process go through to the caller, so a call can stand inside EXPECT_THROW. The
// status is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<float> Scale(NodeUnderTest& node, std::vector<float> input) {
  WriteRawFrame(node.In(), kSignal, {{kArray, FloatValue(std::move(input))}}, 5, 500);
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
  return ReadValues<float>(node.Out(), kSignal, kArray);
}

TEST(StandardScalerTest, SubtractsTheMeanAndDividesByTheDeviation) {
  NodeUnderTest node("StandardScaler");
  node.Configure(Settings({1, 2}, {2, 4}));
  node.node->BuildUp();
  // (3 - 1) / 2 = 1 and (10 - 2) / 4 = 2: each element has its own mean and deviation, paired by
  // position.
  EXPECT_EQ(Scale(node, {3, 10}), (std::vector<float>{1, 2}));
  // The input was written without a shape; the output is given one, a column with a row per value.
  EXPECT_EQ(ReadShape(node.Out(), kSignal, kArray), (std::vector<uint16_t>{2, 1}));
  EXPECT_EQ(ReadSignalFrame(node.Out())->counter(), 5u);
  EXPECT_EQ(ReadSignalFrame(node.Out())->timestamp(), 500u);
  // Fewer values than means use the first means.
  EXPECT_EQ(Scale(node, {5}), (std::vector<float>{2}));
  // A deviation of 0 is no error: the element becomes infinite (or NaN for 0 / 0).
  node.Configure(Settings({1, 2}, {0, 0}));
  // (2 - 1) / 0 is infinite and (2 - 2) / 0 is NaN. The new settings also take effect without
  // another BuildUp.
  const auto scaled = Scale(node, {2, 2});
  EXPECT_TRUE(std::isinf(scaled[0]));
  EXPECT_TRUE(std::isnan(scaled[1]));
}

TEST(StandardScalerTest, ASecondConfigurationReplacesTheFirst) {
  NodeUnderTest node("StandardScaler");
  node.Configure(Settings({1, 2}, {2, 4}));
  node.Configure(Settings({0}, {0.5f}));
  node.node->BuildUp();
  // (3 - 0) / 0.5 = 6. Had the second lists been appended to the first, mean 1 and deviation 2
  // would still apply and the result would be 1.
  EXPECT_EQ(Scale(node, {3}), (std::vector<float>{6}));
  EXPECT_THROW(Scale(node, {3, 10}), FlowProcessError);  // more values than means
  // A refused configuration leaves the one held.
  EXPECT_THROW(node.Configure(Settings({1, 2}, {1})), FlowConfigurationError);
  // The refused lists began with mean 1 and deviation 1, which would give 2. The result is still
  // 6, so the sizes have to be checked before anything held is overwritten.
  EXPECT_EQ(Scale(node, {3}), (std::vector<float>{6}));
}

TEST(StandardScalerTest, RefusesIncompleteSettingsInOrder) {
  // Each set breaks one rule. A semantic of the wrong type, here an integer in place of a string,
  // counts as not defined, just like one that is absent.
  const struct {
    TestParameterSet set;
    std::string text;
  } cases[] = {
      {Settings({1}, {1}).Erase(kNodeSection, Ids::kInputSignalSemanticKey), "InputSignalSemantic not defined"},
      {Settings({1}, {1}).Set(kNodeSection, Ids::kInputSignalSemanticKey, Int32Value({3})),
       "InputSignalSemantic not defined"},
      {Settings({1}, {1}).Erase(kNodeSection, Ids::kInputArraySemanticKey), "InputArraySemantic not defined"},
      {Settings({}, {1}), "Mean empty"},
      {Settings({1}, {}), "StandardDeviation empty"},
      {Settings({1, 2, 3}, {1, 2}), "Size of mean and standard deviation is not equal: 3 != 2"},
  };
  for (const auto& c : cases) {
    NodeUnderTest node("StandardScaler");
    try {
      node.Configure(c.set);
      // Reached only if Configure accepts the set. It records a failure without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const FlowConfigurationError& error) {
      EXPECT_EQ(error.what(), c.text);
    }
  }
  // Without its section (or with an empty section list) it reads nothing, and BuildUp says so.
  NodeUnderTest node("StandardScaler");
  // This call and the next stand outside the try block: neither may throw, and the missing
  // settings come to light only in BuildUp.
  node.Message(Settings({1}, {1}).Finish());
  node.node->SetParameters(FlowContext{}, TestParameterSet().EmptySection(Fnv1a("Other")).Finish(), kNodeSections);
  try {
    node.node->BuildUp();
    ADD_FAILURE();
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "StandardScaler not initialized. Never got expected param section.");
  }
}

TEST(StandardScalerTest, FindsItsArrayWhereverItsWriterStoredItAndRefusesOtherInput) {
  NodeUnderTest node("StandardScaler");
  node.Configure(Settings({0, 0}, {1, 1}));
  node.node->BuildUp();
  // Stored unsorted, ML_HIGH first: a binary search probes the middle, goes right and misses it; the scan finds it.
  static_assert(0x10u < kArray && kArray < 0xfffffff0u && 0x10u < kSignal && kSignal < 0xfffffff0u);
  // The assertion above ties this layout to the hash values: renaming a semantic so that its hash
  // fell outside the two fixed ids would stop the build, since the binary search might then find
  // the entry and the scan would go untested.
  WriteRawFrame(node.In(), kSignal,
                {{kArray, FloatValue({4, 6})}, {0x10u, FloatValue({9})}, {0xfffffff0u, FloatValue({9})}});
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(ReadValues<float>(node.Out(), kSignal, kArray), (std::vector<float>{4, 6}));
  // Signals likewise.
  WriteSignalFrame(node.In(), [](flatbuffers::FlatBufferBuilder& fbb) {
    // Built by hand because WriteRawFrame takes a single signal id, while this case needs three
    // signals in one frame.
    std::vector<flatbuffers::Offset<Halvex::Serialization::Signal>> signals;
    for (const uint32_t semantic : {kSignal, 0x10u, 0xfffffff0u}) {
      // 5 goes to the signal sought and 9 to the other two, so reading the wrong one shows in the
      // result. Value and array are created before the signal, as FlatBuffers does not allow one
      // table to be started inside another.
      const auto value = FloatValue({semantic == kSignal ? 5.0f : 9.0f})(fbb);
      const auto array = Halvex::Serialization::CreateSignalArray(fbb, kArray, value);
      signals.push_back(Halvex::Serialization::CreateSignal(fbb, semantic, fbb.CreateVector(&array, 1)));
    }
    return Halvex::Serialization::CreateSignalFrame(fbb, 1, 1, 0, 0, fbb.CreateVector(signals));
  });
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(ReadValues<float>(node.Out(), kSignal, kArray), (std::vector<float>{5}));
  // The settings stay valid throughout; each row spoils the signal id, the array id or the element
  // type of the frame and expects the matching text.
  const struct {
    uint32_t signal;
    uint32_t array;
    ValueBuilder value;
    std::string text;
  } cases[] = {
      {kSignal + 1, kArray, FloatValue({1}), "StandardScaler: Signal not found"},
      {kSignal, kArray + 1, FloatValue({1}), "StandardScaler: Array not found"},
      {kSignal, kArray, Int32Value({1}), "StandardScaler: the input array must hold floats"},
  };
  for (const auto& c : cases) {
    WriteRawFrame(node.In(), c.signal, {{c.array, c.value}});
    try {
      node.Process();
      ADD_FAILURE() << c.text;
    } catch (const FlowProcessError& error) {
      EXPECT_EQ(error.what(), c.text);
    }
  }
}

}  // namespace
