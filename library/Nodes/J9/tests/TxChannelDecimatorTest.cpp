/*
 * Runs the node "TxChannelDecimator", which lets a frame through or holds it back depending on its
 * Tx mask and the configured channel. A frame that passes is copied to the output slot and
 * answered with Continue; one held back gives Break and leaves the output unwritten. Break is thus
 * a normal outcome, so the tests look at the error text as well to tell holding back from
 * refusing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "J9RfFrameTestSupport.h"

namespace {

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

// The parameter's fixed id. The node accepts the hash of the name "TxChannel" too, as a test below
// checks.
constexpr uint32_t kTxChannel = 0x388b6837;

TEST(TxChannelDecimatorTest, PassesTheFramesOfItsTxChannelByteForByte) {
  struct Case {
    const char* name;
    std::optional<int32_t> txChannel;  // none: the default
    std::vector<uint32_t> passedMasks;
  };
  // Tx masks 1 (Tx0), 2 (Tx1) and 3 (both: counts as Tx1).
  const Case cases[] = {
      {"default: Tx0", std::nullopt, {1}}, {"Tx0", 0, {1}}, {"Tx1", 1, {2, 3}}, {"every frame", -1, {1, 2, 3}},
      {"no such channel", 2, {}},
  };
  const frameConfig geometry{true, 192, 0.0f, 0.0714f, 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("TxChannelDecimator");
    if (c.txChannel) {
      node.Configure(OwnSection({{kTxChannel, Int32Value({*c.txChannel})}}));
    }
    std::vector<uint32_t> passed;
    for (const uint32_t mask : {1u, 2u, 3u}) {
      // State changes included, as the first frame of a source carries them.
      WriteRfFrame(node.In(), 2, 192, RfSamples(384), mask, 3, mask, &geometry);
      // The node and its output slot are shared by the three masks, so the write count is compared
      // with its value just before the call and not with 0.
      const auto before = node.Out().writeCount;
      const ProcessResult result = node.Process();
      if (result == ProcessResult::Continue) {
        passed.push_back(mask);
        EXPECT_EQ(Bytes(node.Out()), Bytes(node.In())) << mask;
      } else {
        EXPECT_EQ(result, ProcessResult::Break);
        EXPECT_EQ(node.Out().writeCount, before) << "a held-back frame writes nothing";
      }
    }
    // Masks are collected in the order sent. For channel 1 this must be {2, 3}, as a frame with
    // both bits set counts as Tx1.
    EXPECT_EQ(passed, c.passedMasks);
  }
}

TEST(TxChannelDecimatorTest, TxChannelIsReadUnderEitherIdAsInt32Only) {
  struct Case {
    const char* name;
    uint32_t key;
    ValueBuilder value;
    bool passesTx1;
  };
  // The frame sent has mask 2, which the default channel 0 holds back. Continue therefore proves
  // that the value was taken, and Break that it was ignored.
  const Case cases[] = {
      {"fixed id", kTxChannel, Int32Value({1}), true},
      {"name's hash", Fnv1a("TxChannel"), Int32Value({1}), true},
      {"Float32 is ignored", kTxChannel, FloatValue({1.0f}), false},
      {"no value is ignored", kTxChannel, Int32Value({}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("TxChannelDecimator");
    node.Configure(OwnSection({{c.key, c.value}}));
    WriteRfFrame(node.In(), 1, 16, RfSamples(16), 2);
    EXPECT_EQ(node.Process(), c.passesTx1 ? ProcessResult::Continue : ProcessResult::Break);
  }
  // Each application may change it.
  NodeUnderTest node("TxChannelDecimator");
  node.Configure(OwnSection({{kTxChannel, Int32Value({1})}}));
  // The second value replaces the first: the frame with mask 1 below passes for channel 0 and
  // would be held back for channel 1.
  node.Configure(OwnSection({{kTxChannel, Int32Value({0})}}));
  WriteRfFrame(node.In(), 1, 16, RfSamples(16), 1);
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
}

TEST(TxChannelDecimatorTest, ReadsTheTxMaskOnly) {
  const auto rf = RfArray(FloatValue(RfSamples(16), {1, 16}));
  struct Case {
    const char* name;
    FrameArrays arrays;
    std::string error;
    ProcessResult result;
  };
  // No channel is configured, so Tx0 applies. Mask 4 has neither of the two lowest bits and is
  // refused like 0, whereas the Bool bytes {0, 1} name Tx1 and give Break without an error.
  const Case cases[] = {
      {"no active Tx",
       {rf, TxMaskArray(UInt32Value({0}, {1}))},
       "No active Tx channel in tx_mask in downconverter node",
       ProcessResult::Break},
      {"only higher bits",
       {rf, TxMaskArray(UInt32Value({4}, {1}))},
       "No active Tx channel in tx_mask in downconverter node",
       ProcessResult::Break},
      {"no Tx mask", {rf}, kMissingTxMaskText, ProcessResult::Break},
      {"empty Tx mask", {rf, TxMaskArray(UInt32Value({}, {1}))}, kMissingTxMaskText, ProcessResult::Break},
      {"Tx mask of Float32",
       {rf, TxMaskArray(FloatValue({1.0f}, {1}))},
       "Semantic has bad datatype.",
       ProcessResult::Break},
      {"Bool bytes: Tx0", {rf, TxMaskArray(BoolValue({1, 0}, {1, 2}))}, "", ProcessResult::Continue},
      {"Bool bytes: Tx1", {rf, TxMaskArray(BoolValue({0, 1}, {1, 2}))}, "", ProcessResult::Break},
      {"no RF array: not read", {TxMaskArray(UInt32Value({1}, {1}))}, "", ProcessResult::Continue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("TxChannelDecimator");
    WriteRawFrame(node.In(), kRadarJ9, c.arrays);
    // Starts as Break, so an expected Continue has to come from the node.
    ProcessResult result = ProcessResult::Break;
    EXPECT_EQ(ProcessError(node, &result), c.error);
    EXPECT_EQ(result, c.result);
  }
  NodeUnderTest node("TxChannelDecimator");
  EXPECT_EQ(ProcessError(node), kMissingTxMaskText) << "an input slot without a frame";
  EXPECT_EQ(node.node->Process(node.frames, {}, 1), ProcessResult::Break);
  // Mask 1 passes the default channel, so the node goes on to the output slot, and index 7 is what
  // throws.
  WriteRfFrame(node.In(), 1, 16, RfSamples(16), 1);
  EXPECT_THROW(node.node->Process(node.frames, node.inputs, 7), FlowProcessError) << "output slot outside the flow";
}

}  // namespace
