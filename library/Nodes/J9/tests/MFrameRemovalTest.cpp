/*
 * Runs the node "MframeMemoryRemovalNode" on RF frames and compares what it leaves behind with a
 * double-precision reference or with the bytes written before. The node corrects the frame in its
 * input slot, so a test writes to node.In(), calls Process and reads the same slot again; whatever
 * is needed for the comparison has to be saved before Process. A node keeps the model it took from
 * an earlier frame, so the order of frames within a test matters and independent cases build their
 * own node.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "J9RfFrameTestSupport.h"

namespace {

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

constexpr uint32_t kMFrameMemoryFactor = Fnv1a("MFrameMemoryFactor");
// Samples per m-frame. A row of 192 columns holds 12 of them, and a row of 200 also holds 12, with
// 8 samples left over.
constexpr std::size_t kMFrame = 16;

// The true m-frames of one row in double precision: forward substitution
// through the model x_i = sum over k <= i of c^(i-k) t_k; samples past the
// last whole m-frame stay as they are.
std::vector<double> ReferenceRow(const float* row, std::size_t columns, double c) {
  // Starting from a copy of the row leaves the samples past n * kMFrame at their input values,
  // since the loops below never reach them.
  std::vector<double> out(row, row + columns);
  const std::size_t n = columns / kMFrame;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < kMFrame; ++j) {
      double sum = 0.0;
      // Reads out, not row, for the earlier m-frames, so i has to run upwards: t_0 to t_(i-1) must
      // be solved before t_i. With c = 0.5 and i = 2 the sum is 0.25 * t_0 + 0.5 * t_1, and for i
      // = 0 it is empty, so the first m-frame equals the input.
      for (std::size_t k = 0; k < i; ++k) {
        sum += std::pow(c, static_cast<double>(i - k)) * out[k * kMFrame + j];
      }
      out[i * kMFrame + j] = row[i * kMFrame + j] - sum;
    }
  }
  return out;
}

// Reads the RF values back from a slot. The tests here pass the input slot, where the corrected
// samples stand after Process.
std::vector<float> Rf(SignalFrame& slot) { return ReadValues<float>(slot, kRadarJ9, ARRAY_SEMANTIC_RF_FLOAT32); }

TEST(MFrameRemovalTest, UndoesTheMemoryOfEveryRow) {
  struct Case {
    const char* name;
    float factor;
    uint16_t rows;
    uint16_t columns;
  };
  // The factors cover weak, negative and strong memory. A negative one makes the powers alternate
  // in sign: -0.7, 0.49, -0.343 and so on.
  const Case cases[] = {
      {"192 columns: 12 m-frames", 0.5f, 2, 192},
      {"200 columns: the last 8 samples stay", 0.3f, 2, 200},
      {"negative factor, one row", -0.7f, 1, 64},
      {"strong memory", 0.95f, 2, 192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("MframeMemoryRemovalNode");
    node.Configure(OwnSection({{kMFrameMemoryFactor, FloatValue({c.factor})}}));
    // Two frames go through one node. The reference for the second is computed from its own
    // samples alone, so anything carried over from the first frame's samples would show as a
    // difference.
    for (uint32_t frame = 1; frame <= 2; ++frame) {
      const auto samples = RfSamples(std::size_t{c.rows} * c.columns, static_cast<float>(frame));
      WriteRfFrame(node.In(), c.rows, c.columns, samples, 1, 3, frame);
      ASSERT_EQ(node.Process(), ProcessResult::Continue);
      const auto out = Rf(node.In());
      // The loops below index out by the layout of samples, so a different size has to end the
      // test here.
      ASSERT_EQ(out.size(), samples.size());
      for (std::size_t r = 0; r < c.rows; ++r) {
        const auto expected = ReferenceRow(samples.data() + r * c.columns, c.columns, c.factor);
        for (std::size_t i = 0; i < c.columns; ++i) {
          const float got = out[r * c.columns + i];
          // Integer division rounds down to whole m-frames: 200 / 16 * 16 is 192, so samples 192
          // to 199 must come back exactly equal, not just close.
          if (i >= c.columns / kMFrame * kMFrame) {
            EXPECT_EQ(got, samples[r * c.columns + i]) << "row " << r << " sample " << i;
          } else {
            // The node's floats are held against doubles, so the tolerance grows with the value:
            // 1e-4 where 0 is expected, 1e-2 where 99 is.
            EXPECT_NEAR(got, expected[i], 1e-4 * (1.0 + std::abs(expected[i]))) << "row " << r << " sample " << i;
          }
        }
      }
    }
  }
}

TEST(MFrameRemovalTest, WithoutMemoryTheFrameStaysByteForByte) {
  // With a factor of 0 the model reduces to x_i = t_i, so input and result are the same. Leaving
  // the parameter out must give the same outcome as setting it to 0.
  for (const bool setZero : {false, true}) {
    SCOPED_TRACE(setZero ? "factor 0 given" : "default factor");
    NodeUnderTest node("MframeMemoryRemovalNode");
    if (setZero) {
      node.Configure(OwnSection({{kMFrameMemoryFactor, FloatValue({0.0f})}}));
    }
    WriteRfFrame(node.In(), 2, 200, RfSamples(400));
    // Taken before Process, because the node works on this very slot and the original bytes could
    // not be read afterwards.
    const auto before = Bytes(node.In());
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(Bytes(node.In()), before);
  }
}

TEST(MFrameRemovalTest, AGeometricEchoOfTheFirstMFrameVanishes) {
  NodeUnderTest node("MframeMemoryRemovalNode");
  node.Configure(OwnSection({{kMFrameMemoryFactor, FloatValue({0.5f})}}));
  std::vector<float> row(192);
  for (std::size_t i = 0; i < row.size(); ++i) {
    // i / kMFrame is an integer division, so all 16 samples of an m-frame share one value: 1 for
    // samples 0 to 15, 0.5 for 16 to 31, 0.25 for 32 to 47.
    row[i] = std::pow(0.5f, static_cast<float>(i / kMFrame));
  }
  WriteRfFrame(node.In(), 1, 192, row);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  const auto out = Rf(node.In());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // These rows are what the model yields for t_0 = 1 and all later t_k = 0, so solving it leaves
    // ones in the first m-frame and zeros after it.
    EXPECT_NEAR(out[i], i < kMFrame ? 1.0f : 0.0f, 1e-6f) << i;
  }
}

// The model comes from the first frame with m-frames and the factor then in
// force; later frames must have as many m-frames per row.
TEST(MFrameRemovalTest, TheFirstFrameFixesTheModel) {
  NodeUnderTest node("MframeMemoryRemovalNode");
  node.Configure(OwnSection({{kMFrameMemoryFactor, FloatValue({0.5f})}}));
  // Rows without a whole m-frame pass unchanged and fix nothing.
  WriteRfFrame(node.In(), 2, 8, RfSamples(16));
  // 8 columns are fewer than the 16 of one m-frame, so the row length gives no model to fix.
  const auto shortRows = Bytes(node.In());
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(Bytes(node.In()), shortRows);
  // No rows: nothing to correct, but the model is fixed.
  WriteRfFrame(node.In(), 0, 192, RfSamples(4));
  const auto noRows = Bytes(node.In());
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(Bytes(node.In()), noRows);

  // Comes after the model was fixed by the frame without rows, so 0.9 must have no effect on the
  // frames that follow.
  node.Configure(OwnSection({{kMFrameMemoryFactor, FloatValue({0.9f})}}));
  const auto samples = RfSamples(192);
  WriteRfFrame(node.In(), 1, 192, samples);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  // The reference uses 0.5, the factor in force when the model was fixed, although the node has
  // been given 0.9 since.
  const auto expected = ReferenceRow(samples.data(), 192, 0.5);
  const auto out = Rf(node.In());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i], expected[i], 1e-4 * (1.0 + std::abs(expected[i]))) << i;
  }
  // 207 columns still hold 12 m-frames; 176 hold 11.
  WriteRfFrame(node.In(), 1, 207, RfSamples(207));
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
  WriteRfFrame(node.In(), 1, 176, RfSamples(176));
  const auto refused = Bytes(node.In());
  // The refusal must come before any sample is changed, as the frame is corrected in place and a
  // partly corrected one could not be restored.
  EXPECT_EQ(ProcessError(node), "bad rangebin data in MFrameRemovalNode");
  EXPECT_EQ(Bytes(node.In()), refused);
}

TEST(MFrameRemovalTest, TheFactorIsReadAsFloatFromEachSectionInTurn) {
  NodeUnderTest node("MframeMemoryRemovalNode");
  TestParameterSet parameters;
  parameters.Set(kNodeSection, kMFrameMemoryFactor, FloatValue({0.5f}));
  // Ignored: another type, and no value at all.
  parameters.Set(Fnv1a("second"), kMFrameMemoryFactor, Int32Value({3}));
  parameters.Set(Fnv1a("third"), kMFrameMemoryFactor, FloatValue({}));
  // The sections are applied in this order. The two later ones hold no usable factor, so the 0.5
  // from the first must survive them.
  const ParameterSection sections[] = {{0, kNodeSection}, {0, Fnv1a("second")}, {0, Fnv1a("third")}};
  const auto bytes = parameters.Finish();
  node.node->SetParameters(FlowContext{}, bytes, sections);
  const auto samples = RfSamples(32);
  WriteRfFrame(node.In(), 1, 32, samples);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  const auto out = Rf(node.In());
  // Sample 16 opens the second m-frame, where the model gives t_1 = x_1 - c * t_0 with t_0 = x_0.
  // It therefore shows the factor in use directly: 0.5, not the 3 from the second section.
  EXPECT_FLOAT_EQ(out[16], samples[16] - 0.5f * samples[0]);
}

TEST(MFrameRemovalTest, RefusesFramesItCannotRead) {
  // A valid set of arrays. The refused cases drop or replace one of them, so the expected error
  // can be traced to that array.
  const auto goodRf = RfArray(FloatValue(RfSamples(64), {2, 32}));
  const auto goodTx = TxMaskArray(UInt32Value({1}, {1}));
  const auto goodRx = RxMaskArray(UInt32Value({3}, {1}));
  struct Case {
    const char* name;
    FrameArrays arrays;
    std::string error;  // "" when the frame is taken
  };
  const std::string badType = "Semantic has bad datatype.";
  // A further dimension multiplies the number of values needed: {2, 32, 2} takes 128 samples and
  // passes, while {2, 32, 0} is refused although 64 samples are there. Masks are taken as UInt32
  // or as Bool bytes, not as Float32 or Int32.
  const Case cases[] = {
      {"no RF array", {goodTx, goodRx}, kMissingRfText},
      {"RF without values", {RfArray(FloatValue({}, {2, 32})), goodTx, goodRx}, kMissingRfText},
      {"RF of Int32", {RfArray(Int32Value(std::vector<int32_t>(64), {2, 32})), goodTx, goodRx}, badType},
      {"RF of one dimension", {RfArray(FloatValue(RfSamples(64), {64})), goodTx, goodRx}, "bad float data"},
      {"RF without shape", {RfArray(FloatValue(RfSamples(64))), goodTx, goodRx}, "bad float data"},
      {"RF shorter than its shape", {RfArray(FloatValue(RfSamples(63), {2, 32})), goodTx, goodRx}, "bad float data"},
      {"RF with a further dimension of 0",
       {RfArray(FloatValue(RfSamples(64), {2, 32, 0})), goodTx, goodRx},
       "bad float data"},
      {"no Tx mask", {goodRf, goodRx}, kMissingTxMaskText},
      {"empty Tx mask", {goodRf, TxMaskArray(UInt32Value({}, {1})), goodRx}, kMissingTxMaskText},
      {"Tx mask of Float32", {goodRf, TxMaskArray(FloatValue({1.0f}, {1})), goodRx}, badType},
      {"no Rx mask", {goodRf, goodTx}, kMissingRxMaskText},
      {"Rx mask of Int32", {goodRf, goodTx, RxMaskArray(Int32Value({3}, {1}))}, badType},
      {"masks as Bool bytes",
       {goodRf, TxMaskArray(BoolValue({0, 1}, {1, 2})), RxMaskArray(BoolValue({1, 1}, {1, 2}))},
       ""},
      {"RF with a further dimension", {RfArray(FloatValue(RfSamples(128), {2, 32, 2})), goodTx, goodRx}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("MframeMemoryRemovalNode");
    node.Configure(OwnSection({{kMFrameMemoryFactor, FloatValue({0.5f})}}));
    WriteRawFrame(node.In(), kRadarJ9, c.arrays);
    const auto before = Bytes(node.In());
    // Starts as Break so that the Continue expected of an accepted frame has to come from the
    // node.
    ProcessResult result = ProcessResult::Break;
    EXPECT_EQ(ProcessError(node, &result), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(result, ProcessResult::Continue);
    } else {
      EXPECT_EQ(Bytes(node.In()), before) << "a refused frame stays as it was";
    }
  }
  NodeUnderTest node("MframeMemoryRemovalNode");
  EXPECT_EQ(ProcessError(node), kMissingRfText) << "an input slot without a frame";
  // An empty input list is not an error: Process answers Break. An input index outside the node's
  // frames, as below, throws instead.
  node.node->inputs = {};
  EXPECT_EQ(node.node->Process(node.frames, {}, 0), ProcessResult::Break);
  const std::vector<uint32_t> outside = {5};
  EXPECT_THROW(node.node->Process(node.frames, outside, 0), FlowProcessError);
}

}  // namespace
