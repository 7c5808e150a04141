// The classifier alone: the most probable class, thresholds, warm-up, the
// classification message and the input it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/ParameterHelper.h"
#include "Nodes/ML/MLIds.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::MLIds;

namespace {

// Each test drives a single MLClassifier node with hand-written frames, without a flow around it.
// Settings supplies a working configuration, to which a test merges the keys it is about. The
// Classifier helper builds the node from it, and its Run passes one set of probabilities through
// and returns the class written. Published reads back the messages the node has sent so far, so a
// test can compare what was written with what was announced.
constexpr uint32_t kSignal = Fnv1a("ML_OUT");
constexpr uint32_t kArray = Fnv1a("ML_PROBABILITIES");

// The number of thresholds also sets the number of classes, here three; a frame with another
// number of probabilities is refused.
TestParameterSet Settings(std::vector<float> thresholds = {0.5f, 0.5f, 0.5f}) {
  return OwnSection({{Ids::kInputSignalSemanticKey, StringValue({"ML_OUT"})},
                     {Ids::kInputArraySemanticKey, StringValue({"ML_PROBABILITIES"})},
                     {Fnv1a(Ids::kThresholdsName), FloatValue(std::move(thresholds))}});
}

struct Classifier {
  // Configure has to come first: BuildUp throws when no thresholds have been set.
  explicit Classifier(const TestParameterSet& set = Settings()) {
    node.Configure(set);
    node.node->BuildUp();
  }
  // The class written for these probabilities (-2 when the node wrote nothing).
  int32_t Run(std::vector<float> probabilities) {
    // Raised before the frame is written, so the first frame has counter 1, and the output must
    // carry the same number.
    ++counter;
    WriteRawFrame(node.In(), kSignal, {{kArray, FloatValue(std::move(probabilities))}}, counter, counter * 10);
    // Lets the helper show that a frame which does not end in Continue left the output untouched.
    const int before = node.Out().writeCount;
    if (node.Process() != ProcessResult::Continue) {
      EXPECT_EQ(node.Out().writeCount, before);
      return -2;
    }
    const auto values = ReadValues<int32_t>(node.Out(), Ids::kClassifierSignal, Ids::kClassifierArray);
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(ReadSignalFrame(node.Out())->counter(), counter);
    // The checked at() makes an empty output end the test with an exception after the failed size
    // check.
    return values.at(0);
  }
  // Returns every class published since the node was made, not just those since the last call, and
  // checks the semantic of each message on the way.
  std::vector<int32_t> Published() const {
    std::vector<int32_t> classes;
    for (const auto& message : node.services.messages) {
      const auto* set = ParameterHelper::GetParameterSet(message.bytes);
      EXPECT_EQ(set->semantic(), 150961289u);
      int32_t value = -1;
      EXPECT_TRUE(ParameterHelper::FindSection(message.bytes, 0x7cb8f834)[0xded095cc].TryGet(value));
      classes.push_back(value);
    }
    return classes;
  }
  NodeUnderTest node{"MLClassifier"};
  uint32_t counter = 0;
};

TEST(MLClassifierTest, WritesTheFirstMostProbableClassAndChangesOnlyAboveItsThreshold) {
  // Publishing is not part of Settings, so it is switched on here.
  Classifier classifier(Settings().Merge(OwnSection({{Ids::kPublishClassificationKey, BoolValue({1})}})));
  EXPECT_EQ(classifier.Run({0.3f, 0.3f, 0.4f}), 2);  // below its threshold: no new current class
  EXPECT_TRUE(classifier.Published().empty());
  // On a tie the lower index wins: classes 0 and 1 both have 0.45. That is also below 0.5, so
  // nothing is published.
  EXPECT_EQ(classifier.Run({0.45f, 0.45f, 0.1f}), 0);
  EXPECT_EQ(classifier.Run({0.2f, std::numeric_limits<float>::quiet_NaN(), 0.1f}), 0);  // NaN never wins
  EXPECT_TRUE(classifier.Published().empty());
  // Classes 1, 1, 2, 2, each at 0.8 and so above the threshold. Only the first frame of each pair
  // changes the current class, hence two messages.
  for (const auto& p : std::vector<std::vector<float>>{{0.1f, 0.8f, 0.1f}, {0.1f, 0.8f, 0.1f}, {0.1f, 0.1f, 0.8f},
                                                       {0.1f, 0.1f, 0.8f}}) {
    classifier.Run(p);
  }
  EXPECT_EQ(classifier.Published(), (std::vector<int32_t>{1, 2}));
}

TEST(MLClassifierTest, PublishesOnlyWithTheFlagTheLaterKeyWinning) {
  // Both keys control the same flag; the 1 comes first and the 0 after it, so publishing ends up
  // off.
  Classifier off(Settings().Merge(OwnSection({{Ids::kPublishClassificationKey, BoolValue({1})},
                                              {Ids::kPublishClassificationEnabledKey, BoolValue({0})}})));
  // At 0.8 this frame would publish class 1 if the flag were on, so the empty list is down to the
  // flag alone.
  off.Run({0.1f, 0.8f, 0.1f});
  EXPECT_TRUE(off.Published().empty());
  Classifier on(Settings().Merge(OwnSection({{Fnv1a("PublishClassificationEnabled"), BoolValue({1})}})));
  on.Run({0.1f, 0.8f, 0.1f});
  EXPECT_EQ(on.Published(), (std::vector<int32_t>{1}));
}

TEST(MLClassifierTest, WarmsUpOnTheFirstFramesOnly) {
  // With a count of 3, frames 1 to 3 write nothing and frame 4 is the first to give a class. Frame
  // 5 changes the class and is still written, so a new class does not start another warm-up.
  Classifier classifier(Settings().Merge(OwnSection({{Ids::kWarmupCountKey, Int32Value({3})}})));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(classifier.Run({0.1f, 0.8f, 0.1f}), -2);
  EXPECT_EQ(classifier.Run({0.1f, 0.8f, 0.1f}), 1);
  EXPECT_EQ(classifier.Run({0.8f, 0.1f, 0.1f}), 0);
  NodeUnderTest negative("MLClassifier");
  // A negative count is already refused by Configure, before BuildUp.
  EXPECT_THROW(negative.Configure(Settings().Merge(OwnSection({{Ids::kWarmupCountKey, Int32Value({-1})}}))),
               FlowConfigurationError);
}

TEST(MLClassifierTest, RefusesWhatItCannotClassify) {
  NodeUnderTest unconfigured("MLClassifier");
  EXPECT_THROW(unconfigured.node->BuildUp(), FlowConfigurationError);  // no thresholds
  // A node message (no section list) reads nothing, thresholds included.
  unconfigured.Message(Settings().Finish());
  EXPECT_THROW(unconfigured.node->BuildUp(), FlowConfigurationError);
  // Each case departs from a valid frame in one point: the signal, the array, the number of values
  // or their type.
  const struct {
    uint32_t signal;
    uint32_t array;
    ValueBuilder value;
    std::string text;
  } cases[] = {
      {kSignal + 1, kArray, FloatValue({1, 0, 0}), "MLClassifier: Signal not found"},
      {kSignal, kArray + 1, FloatValue({1, 0, 0}), "MLClassifier: Array not found"},
      {kSignal, kArray, FloatValue({0.5f, 0.5f}),
       "MLClassifier: Number of probabilities not equal to configured number of classes"},
      {kSignal, kArray, Int32Value({1, 0, 0}), "MLClassifier: the probabilities must be floats"},
  };
  // One node serves all the cases and the valid frame at the end, so a refused frame must not keep
  // it from processing the next one.
  Classifier classifier;
  for (const auto& c : cases) {
    WriteRawFrame(classifier.node.In(), c.signal, {{c.array, c.value}});
    // Caught by hand because the whole message text is compared, not just the type of the
    // exception.
    try {
      classifier.node.Process();
      ADD_FAILURE() << c.text;
    } catch (const FlowProcessError& error) {
      EXPECT_EQ(error.what(), c.text);
    }
  }
  // The array is found by a scan when its writer stored the arrays in its own order (a binary search misses it).
  static_assert(0x10u < kArray && kArray < 0xfffffff0u);
  // The wanted array comes first although its key lies between the other two. A binary search
  // would look at 0x10 in the middle, go right and find only 0xfffffff0.
  WriteRawFrame(classifier.node.In(), kSignal,
                {{kArray, FloatValue({0.1f, 0.1f, 0.8f})}, {0x10u, FloatValue({1})}, {0xfffffff0u, FloatValue({1})}});
  EXPECT_EQ(classifier.node.Process(), ProcessResult::Continue);
}

}  // namespace
