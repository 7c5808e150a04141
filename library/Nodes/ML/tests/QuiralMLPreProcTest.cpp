// The ML pre-processing node alone: decimation, the bin interval, the two
// power-channel matrices, normalisation, and the blocks and settings it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Nodes/ML/MLIds.h"
#include "Nodes/ML/QuiralMLPreProc.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::MLIds;

namespace {

// Feeds blocks of frames x channels x bins x 2 components through the node and compares the two
// matrices it writes, channel 0 under ML_LOW and channel 1 under ML_HIGH. Every generated value
// encodes its own indices, so an expected element is computed with the same formula that filled
// the input. PreProc bundles the needed order: Configure and BuildUp on construction, then one
// frame written and processed per Run. A node holds on to the shape of its first block, which is
// why tests that vary the shape start a new one.
constexpr uint32_t kBlockSignal = Fnv1a("ML_BLOCK");
constexpr uint32_t kBlockArray = Fnv1a("ML_BLOCK_IQ");
constexpr uint32_t kOutSignal = Fnv1a("ML_PRE");
constexpr uint32_t kLow = Fnv1a("ML_LOW");
constexpr uint32_t kHigh = Fnv1a("ML_HIGH");

// Value of frame f, channel c, bin b, component k: distinct and readable.
float BlockValue(int f, int c, int b, int k) { return static_cast<float>(1000 * f + 100 * c + 10 * b + k); }

// The last index runs fastest, matching the shape {frames, channels, bins, 2}. For example, frame
// 3, channel 1, bin 4, component 1 holds 3141.
std::vector<float> Block(int frames, int channels, int bins) {
  std::vector<float> values;
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      for (int b = 0; b < bins; ++b)
        for (int k = 0; k < 2; ++k) values.push_back(BlockValue(f, c, b, k));
  return values;
}

// The interval counts bins after decimation and includes both ends. No pre-process mode is set,
// and the values then come through unnormalised.
TestParameterSet Settings(int32_t factor = 2, std::vector<int32_t> interval = {1, 2}) {
  return OwnSection({{Ids::kRangeDecimFactorKey, Int32Value({factor})},
                     {Ids::kRangeIntervalKey, Int32Value(interval)},
                     {Ids::kOutputSignalSemanticKey, StringValue({"ML_PRE"})},
                     {Ids::kLowPowerArrayKey, StringValue({"ML_LOW"})},
                     {Ids::kHighPowerArrayKey, StringValue({"ML_HIGH"})}});
}

// The node member has a default initialiser, so it exists before the constructor body configures
// it, although it is declared last. A refused setting therefore throws from the constructor.
struct PreProc {
  explicit PreProc(const TestParameterSet& set = Settings()) {
    node.Configure(set);
    node.node->BuildUp();
  }
  // Values and shape are separate arguments and are not checked against each other, so a test can
  // send a block whose shape promises more than its data holds.
  ProcessResult Run(const std::vector<float>& values, std::vector<uint16_t> shape = {4, 2, 8, 2},
                    uint32_t counter = 7) {
    WriteRawFrame(node.In(), kBlockSignal, {{kBlockArray, FloatValue(values, shape)}}, counter, counter * 50);
    return node.Process();
  }
  std::vector<float> Low() { return ReadValues<float>(node.Out(), kOutSignal, kLow); }
  std::vector<float> High() { return ReadValues<float>(node.Out(), kOutSignal, kHigh); }
  NodeUnderTest node{"quiralmlpreProc"};
};

TEST(QuiralMLPreProcTest, RegistersUnderItsFixedIdAndItsNamesHash) {
  auto& registry = NodeRegistryNative::Instance();
  for (const uint32_t type : {0x7b7725bdu, Fnv1a("quiralmlpreProc")}) {
    // ASSERT stops the test on a missing type, because the next line dereferences the result of
    // Find.
    ASSERT_NE(registry.Find(type), nullptr) << type;
    // The object returned by the factory is a temporary that lives to the end of the statement, so
    // the raw pointer stays valid for the cast.
    EXPECT_NE(dynamic_cast<QuiralMLPreProc*>((*registry.Find(type))(1).get()), nullptr) << type;
  }
}

TEST(QuiralMLPreProcTest, KeepsEveryNthBinOfTheIntervalPerChannelOverTheFrames) {
  PreProc pre;
  ASSERT_EQ(pre.Run(Block(4, 2, 8)), ProcessResult::Continue);
  // Decimated bins are input bins 0, 2, 4, 6; the interval {1, 2} keeps input bins 2 and 4.
  EXPECT_EQ(ReadShape(pre.node.Out(), kOutSignal, kLow), (std::vector<uint16_t>{1, 4, 4}));
  EXPECT_EQ(ReadShape(pre.node.Out(), kOutSignal, kHigh), (std::vector<uint16_t>{1, 4, 4}));
  std::vector<float> low;
  std::vector<float> high;
  // Rows run over bin and then component, and the frames lie along each row. Two bins with two
  // components give the 4 rows of shape {1, 4, 4}; the first row of ML_LOW is 20, 1020, 2020,
  // 3020.
  for (const int bin : {2, 4})
    for (int k = 0; k < 2; ++k)
      for (int f = 0; f < 4; ++f) {
        low.push_back(BlockValue(f, 0, bin, k));
        high.push_back(BlockValue(f, 1, bin, k));
      }
  EXPECT_EQ(pre.Low(), low);
  EXPECT_EQ(pre.High(), high);
  const auto* frame = ReadSignalFrame(pre.node.Out());
  EXPECT_EQ(frame->counter(), 7u);
  EXPECT_EQ(frame->timestamp(), 350u);
}

TEST(QuiralMLPreProcTest, NormalisesEachRowUnlessTheModeIsExactlyNone) {
  // A row is the 4 frames of one bin and component. For 120, 1120, 2120, 3120 the mean is 1620 and
  // the centred length about 2236, which gives roughly -0.67, -0.22, 0.22, 0.67: sum 0, squares 1.
  const auto rowsAreUnitAndCentred = [](const std::vector<float>& values) {
    for (std::size_t row = 0; row < values.size() / 4; ++row) {
      float sum = 0.0f;
      float squares = 0.0f;
      for (std::size_t f = 0; f < 4; ++f) {
        sum += values[row * 4 + f];
        squares += values[row * 4 + f] * values[row * 4 + f];
      }
      if (std::fabs(sum) > 1e-4f || std::fabs(squares - 1.0f) > 1e-4f) return false;
    }
    return true;
  };
  PreProc none(Settings().Merge(OwnSection({{Ids::kPreProcessModeKey, StringValue({"None"})}})));
  none.Run(Block(4, 2, 8));
  // The first element is still the raw input value 120, so nothing was subtracted or divided.
  EXPECT_EQ(none.High()[0], BlockValue(0, 1, 2, 0));
  // The comparison is case sensitive: "none" is not the word that turns normalisation off, so the
  // rows are normalised.
  PreProc lower(Settings().Merge(OwnSection({{Ids::kPreProcessModeKey, StringValue({"none"})}})));
  lower.Run(Block(4, 2, 8));
  EXPECT_TRUE(rowsAreUnitAndCentred(lower.High()));
  EXPECT_TRUE(rowsAreUnitAndCentred(lower.Low()));
  // A row that does not change over the frames has no direction: NaN.
  PreProc flat(Settings().Merge(OwnSection({{Ids::kPreProcessModeKey, StringValue({"Normalize"})}})));
  // With 3 everywhere each centred row is zero and so is its length; 0 / 0 gives NaN, and the
  // frame is still passed on without an error.
  flat.Run(std::vector<float>(4 * 2 * 8 * 2, 3.0f));
  EXPECT_TRUE(std::isnan(flat.Low()[0]));
}

TEST(QuiralMLPreProcTest, WithoutSemanticsReadsTheFirstArrayOfTheFirstSignal) {
  PreProc pre;
  // The second array has one value and no block shape, so the frame could not be processed if the
  // node picked that one.
  WriteRawFrame(pre.node.In(), kBlockSignal,
                {{kBlockArray, FloatValue(Block(4, 2, 8), {4, 2, 8, 2})}, {kBlockArray + 1, FloatValue({1.0f})}});
  ASSERT_EQ(pre.node.Process(), ProcessResult::Continue);
  EXPECT_EQ(pre.High()[0], BlockValue(0, 1, 2, 0));
  // Named semantics are looked up instead.
  PreProc named(Settings().Merge(OwnSection({{Ids::kInputSignalSemanticKey, StringValue({"ML_BLOCK"})},
                                             {Ids::kInputArraySemanticKey, StringValue({"OTHER"})}})));
  // The signal ML_BLOCK is in the frame but the array OTHER is not. With a name configured the
  // node does not fall back to the first array.
  EXPECT_THROW(named.Run(Block(4, 2, 8)), FlowProcessError);
}

TEST(QuiralMLPreProcTest, RefusesSettingsThatWouldDivideByZeroOrLeaveTheBlock) {
  for (const int32_t factor : {0, -2}) {
    NodeUnderTest node("quiralmlpreProc");
    EXPECT_THROW(node.Configure(Settings(factor)), FlowConfigurationError) << factor;
  }
  // A start below 0 and a start after the end can be judged without a block, so Configure refuses
  // them already.
  for (const auto& interval : std::vector<std::vector<int32_t>>{{-1, 2}, {3, 2}}) {
    NodeUnderTest node("quiralmlpreProc");
    EXPECT_THROW(node.Configure(Settings(2, interval)), FlowConfigurationError) << interval[0];
  }
  // Bins 0..3 remain after decimating 8 by 2: bin 4 is outside; an unset factor is refused at the first frame.
  EXPECT_THROW(PreProc(Settings(2, {1, 4})).Run(Block(4, 2, 8)), FlowProcessError);
  // The upper end depends on the number of bins, which is known only once a block arrives.
  // Configure therefore lets such settings pass, and the error is a FlowProcessError.
  EXPECT_THROW(PreProc(OwnSection({{Ids::kRangeIntervalKey, Int32Value({0, 1})}})).Run(Block(4, 2, 8)),
               FlowProcessError);
}

TEST(QuiralMLPreProcTest, RefusesBlocksItCannotReadWholly) {
  struct Case {
    const char* name;
    std::vector<float> values;
    std::vector<uint16_t> shape;
  };
  // The first two cases hold 128 values, as many as a good block, so only the shape can give them
  // away. The third is complete but has no channel for ML_HIGH, and the last has 20 values where
  // 128 are needed.
  const std::vector<Case> cases = {
      {"three entries", Block(4, 2, 8), {4, 2, 16}},
      {"K = 3", Block(4, 2, 8), {4, 2, 4, 4}},
      {"one channel", Block(4, 1, 8), {4, 1, 8, 2}},
      {"short data", std::vector<float>(20, 1.0f), {4, 2, 8, 2}},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so that the refusal comes from the block itself and not from a
    // shape fixed by an earlier one.
    PreProc pre;
    EXPECT_THROW(pre.Run(c.values, c.shape), FlowProcessError) << c.name;
  }
  PreProc integers;
  WriteRawFrame(integers.node.In(), kBlockSignal, {{kBlockArray, Int32Value(std::vector<int32_t>(128, 1), {4, 2, 8, 2})}});
  EXPECT_THROW(integers.node.Process(), FlowProcessError);
  // The first frame fixes the block; another shape later is refused.
  PreProc later;
  ASSERT_EQ(later.Run(Block(4, 2, 8)), ProcessResult::Continue);
  EXPECT_THROW(later.Run(Block(4, 2, 16), {4, 2, 16, 2}), FlowProcessError);
  EXPECT_THROW(later.Run(Block(2, 2, 8), {2, 2, 8, 2}), FlowProcessError);
  // The two refused blocks have not replaced the fixed shape: the original one is still accepted.
  EXPECT_EQ(later.Run(Block(4, 2, 8)), ProcessResult::Continue);
  // Made with two inputs and given no frame, so the number of inputs alone is enough for the
  // refusal.
  NodeUnderTest two("quiralmlpreProc", 2);
  EXPECT_THROW(two.Process(), FlowProcessError);
}

TEST(QuiralMLPreProcTest, AMessageWithoutASectionListReadsNothing) {
  PreProc pre;
  // The same settings would be refused by Configure. Here the call passes and the next frame runs
  // with the factor from construction.
  pre.node.Message(Settings(0).Finish());  // a factor of 0 in a node message is not read
  EXPECT_EQ(pre.Run(Block(4, 2, 8)), ProcessResult::Continue);
}

}  // namespace
