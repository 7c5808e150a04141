/*
 * Runs the node "OldFormatConverter", which reads a frame with one mask byte per channel from the
 * input slot and writes a frame with bit masks to the output slot. Since input and output are
 * separate, a refusal is checked on the output: its buffer is still empty, or it still holds the
 * frame converted before. The first converted frame sets the output layout and carries the
 * geometry, so tests about later frames send several through one node, while the other cases build
 * a new node each time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Errors.h"
#include "J9RfFrameTestSupport.h"

namespace {

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

// The first value of a mask array. at(0) makes an empty array throw, which fails the test instead
// of reading past the end.
uint32_t Mask(SignalFrame& slot, uint32_t array) { return ReadValues<uint32_t>(slot, kRadarJ9, array).at(0); }

TEST(OldFormatConverterTest, WritesMaskBitsAndTheRowsOfTheRxChannels) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
    uint32_t txMask;
    uint32_t rxMask;
    uint16_t rows;  // of the output
  };
  // Element i of a mask sets bit i: tx {0, 1} gives 2, and {1, 5} gives 1 + 2 = 3. The number of
  // output rows follows the number of Rx elements, not of active ones, so rx {7, 0} has mask 1 but
  // keeps 2 rows.
  const Case cases[] = {
      {"Tx1, both Rx", {0, 1}, {1, 1}, 2, 3, 2},
      {"Tx0, Rx1", {1, 0}, {0, 1}, 1, 2, 2},
      {"both Tx, a non-zero byte sets its bit", {1, 5}, {7, 0}, 3, 1, 2},
      {"one Rx element: the first row only", {1}, {1}, 1, 1, 1},
      {"one Rx element, inactive", {1}, {0}, 1, 0, 1},
  };
  // The input has two rows in all cases. With a single Rx element just the first 192 of these 384
  // samples may appear in the output.
  const auto samples = RfSamples(2 * 192);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("OldFormatConverter");
    WriteOldFormatFrame(node.In(), {2, 192}, samples, c.tx, c.rx, 9);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(Mask(node.Out(), ARRAY_SEMANTIC_RADAR_TX_MASK), c.txMask);
    EXPECT_EQ(Mask(node.Out(), ARRAY_SEMANTIC_RADAR_RX_MASK), c.rxMask);
    EXPECT_EQ(ReadShape(node.Out(), kRadarJ9, ARRAY_SEMANTIC_RF_FLOAT32), (std::vector<uint16_t>{c.rows, 192}));
    EXPECT_EQ(ReadValues<float>(node.Out(), kRadarJ9, ARRAY_SEMANTIC_RF_FLOAT32),
              std::vector<float>(samples.begin(), samples.begin() + c.rows * 192));
    const auto* frame = ReadSignalFrame(node.Out());
    EXPECT_EQ(frame->counter(), 9u);
    EXPECT_EQ(frame->timestamp(), 1009u);
    // The current layout as the J9 source writes it: one signal, arrays by id.
    ASSERT_EQ(frame->signals()->size(), 1u);
    const auto* arrays = frame->signals()->Get(0)->arrays();
    // Asserted before the three Get calls below, which need that many arrays.
    ASSERT_EQ(arrays->size(), 3u);
    EXPECT_EQ(arrays->Get(0)->semantic(), ARRAY_SEMANTIC_RADAR_RX_MASK);
    EXPECT_EQ(arrays->Get(1)->semantic(), ARRAY_SEMANTIC_RF_FLOAT32);
    EXPECT_EQ(arrays->Get(2)->semantic(), ARRAY_SEMANTIC_RADAR_TX_MASK);
  }
}

TEST(OldFormatConverterTest, OnlyTheFirstFrameCarriesTheGeometry) {
  NodeUnderTest node("OldFormatConverter");
  // One node takes all three frames, because being first is a matter of the node's state and not
  // of the counter in the frame.
  for (uint32_t counter = 1; counter <= 3; ++counter) {
    WriteOldFormatFrame(node.In(), {2, 150}, RfSamples(300), {1, 0}, {1, 1}, counter);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    const frameConfig geometry = ReadFrameConfig(GetStateChanges(ReadSignalFrame(node.Out())));
    if (counter == 1) {
      // An assertion, since the fields compared below mean nothing in a geometry that is not
      // valid.
      ASSERT_TRUE(geometry.valid);
      // 150 is the row length of the frame written above. Offset, bin length and decimation are
      // not passed to that write, and are expected as exact constants.
      EXPECT_EQ(geometry.numberOfBins, 150);
      EXPECT_EQ(geometry.rangeOffset, 0.0f);
      EXPECT_EQ(geometry.binLength, 0.45f);
      EXPECT_EQ(geometry.decimationFactor, 1);
    } else {
      EXPECT_FALSE(geometry.valid) << counter;
    }
  }
}

TEST(OldFormatConverterTest, RefusesATxMaskWithoutAnActiveChannel) {
  // Only a byte of exactly 1 names an active transmitter.
  const std::vector<std::vector<uint8_t>> masks = {{0, 0}, {2, 0}, {}};
  for (const auto& tx : masks) {
    SCOPED_TRACE(tx.size());
    NodeUnderTest node("OldFormatConverter");
    WriteOldFormatFrame(node.In(), {2, 16}, RfSamples(32), tx, {1, 1});
    EXPECT_EQ(ProcessError(node), "No active Tx channel in tx_mask in oldformatconverter node");
    EXPECT_EQ(node.Out().GetBuffer().size(), 0u) << "nothing written";
  }
}

TEST(OldFormatConverterTest, RefusesFramesItCannotRead) {
  // Valid arrays, of which the cases drop or replace one. Masks are Bool bytes of shape {1,
  // channels} here; the UInt32 form that the node itself writes is refused as input.
  const auto goodRf = RfArray(FloatValue(RfSamples(32), {2, 16}));
  const auto goodTx = TxMaskArray(BoolValue({1, 0}, {1, 2}));
  const auto goodRx = RxMaskArray(BoolValue({1, 1}, {1, 2}));
  const std::string badType = "Semantic has bad datatype.";
  const std::string badMask = "bad mask data in oldformatconverter node";
  struct Case {
    const char* name;
    FrameArrays arrays;
    std::string error;
  };
  // A mask needs two dimensions and as many bytes as its shape says, so {2} and a single byte for
  // {1, 2} are both bad. In the last case the arrays are well formed by themselves, but three Rx
  // channels would need three rows and the RF array has two.
  const Case cases[] = {
      {"no RF array", {goodTx, goodRx}, kMissingRfText},
      {"RF without values", {RfArray(FloatValue({}, {2, 16})), goodTx, goodRx}, kMissingRfText},
      {"RF of Int32", {RfArray(Int32Value(std::vector<int32_t>(32), {2, 16})), goodTx, goodRx}, badType},
      {"RF of one dimension", {RfArray(FloatValue(RfSamples(32), {32})), goodTx, goodRx}, "bad float data"},
      {"RF shorter than its shape", {RfArray(FloatValue(RfSamples(31), {2, 16})), goodTx, goodRx}, "bad float data"},
      {"no Tx mask", {goodRf, goodRx}, kMissingTxMaskText},
      {"no Rx mask", {goodRf, goodTx}, kMissingRxMaskText},
      {"Tx mask of UInt32", {goodRf, TxMaskArray(UInt32Value({1}, {1})), goodRx}, badType},
      {"Rx mask of Float32", {goodRf, goodTx, RxMaskArray(FloatValue({1, 1}, {1, 2}))}, badType},
      {"Tx mask of one dimension", {goodRf, TxMaskArray(BoolValue({1, 0}, {2})), goodRx}, badMask},
      {"Rx mask shorter than its shape", {goodRf, goodTx, RxMaskArray(BoolValue({1}, {1, 2}))}, badMask},
      {"more Rx channels than RF rows",
       {goodRf, goodTx, RxMaskArray(BoolValue({1, 1, 1}, {1, 3}))},
       "fewer RF rows than Rx channels in oldformatconverter node"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("OldFormatConverter");
    WriteRawFrame(node.In(), kRadarJ9, c.arrays);
    EXPECT_EQ(ProcessError(node), c.error);
    // The error has to be raised before anything is written, so the output buffer of a new node is
    // still empty.
    EXPECT_EQ(node.Out().GetBuffer().size(), 0u);
  }
  NodeUnderTest node("OldFormatConverter");
  EXPECT_EQ(ProcessError(node), kMissingRfText) << "an input slot without a frame";
  // An empty input list ends in Break without an error, whereas a listed slot that holds no frame
  // is an error.
  EXPECT_EQ(node.node->Process(node.frames, {}, 1), ProcessResult::Break);
  // A frame that can be converted, so that the output index 7 is what makes the next call throw.
  WriteOldFormatFrame(node.In(), {2, 16}, RfSamples(32), {1}, {1, 1});
  EXPECT_THROW(node.node->Process(node.frames, node.inputs, 7), FlowProcessError) << "output slot outside the flow";
}

// The output is laid out by the first frame; a later frame must fill that
// layout with rows of the same length.
TEST(OldFormatConverterTest, LaterFramesMustFitTheFirstFramesLayout) {
  struct Case {
    const char* name;
    Shape rf;
    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
    std::string error;
  };
  const std::string smaller = "frame smaller than the first in oldformatconverter node";
  const std::string bins = "range bins differ from the first frame in oldformatconverter node";
  // Each case is the second frame after a first one with two rows of 16 samples, two Tx and two Rx
  // channels. Extra channels and rows are cut off, fewer are refused, and the row length must
  // match exactly.
  const Case cases[] = {
      {"same layout", {2, 16}, {1, 0}, {1, 1}, ""},
      {"more channels than the first: the first ones are kept", {3, 16}, {1, 0, 1}, {1, 1, 1}, ""},
      {"fewer Rx channels", {2, 16}, {1, 0}, {1}, smaller},
      {"fewer Tx channels", {2, 16}, {1}, {1, 1}, smaller},
      {"fewer RF rows", {1, 16}, {1, 0}, {1, 1}, "fewer RF rows than Rx channels in oldformatconverter node"},
      {"shorter rows", {2, 15}, {1, 0}, {1, 1}, bins},
      {"longer rows", {2, 17}, {1, 0}, {1, 1}, bins},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("OldFormatConverter");
    // This frame fixes the layout that the case's own frame is measured against.
    WriteOldFormatFrame(node.In(), {2, 16}, RfSamples(32), {1, 0}, {1, 1}, 1);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    const auto samples = RfSamples(std::size_t{c.rf[0]} * c.rf[1], 5.0f);
    WriteOldFormatFrame(node.In(), c.rf, samples, c.tx, c.rx, 2);
    EXPECT_EQ(ProcessError(node), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(ReadShape(node.Out(), kRadarJ9, ARRAY_SEMANTIC_RF_FLOAT32), (std::vector<uint16_t>{2, 16}));
      EXPECT_EQ(ReadValues<float>(node.Out(), kRadarJ9, ARRAY_SEMANTIC_RF_FLOAT32),
                std::vector<float>(samples.begin(), samples.begin() + 32));
      // Three active Rx channels would give 7 and tx {1, 0, 1} would give 5. Just the first two of
      // each are kept, which leaves 3 and 1.
      EXPECT_EQ(Mask(node.Out(), ARRAY_SEMANTIC_RADAR_RX_MASK), 3u);
      EXPECT_EQ(Mask(node.Out(), ARRAY_SEMANTIC_RADAR_TX_MASK), 1u);
    } else {
      // Counter 1 belongs to the first frame, so the refused second frame, with counter 2, has not
      // overwritten any of the output.
      EXPECT_EQ(ReadSignalFrame(node.Out())->counter(), 1u) << "the earlier output stays";
    }
  }
}

}  // namespace
