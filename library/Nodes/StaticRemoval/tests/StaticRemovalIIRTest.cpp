/*
 * Compares the recursive background filters with a double-precision recursion and with properties
 * known in advance, such as a constant input dying away. A test flags the node in place,
 * configures it, writes a frame into the input slot, calls Process and reads the result from that
 * same slot, since nothing is written elsewhere. The geometry goes with one frame only, so later
 * frames also show that set-up persists. Further tests cover refused frames and nodes made from
 * configuration records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/StaticRemoval/StaticRemovalIIR.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kIIRCoeff = 0xcaa1c3c6;
constexpr uint32_t kIIRRampLength = 0xfa745883;
constexpr uint32_t kNumTxChannels = 0xdfdf7598;
constexpr uint32_t kTxMask = 0x430cd721;

// The filter as a textbook recursion over one value, with the coefficient
// sequence given: y = (x − b)(α + 1)/2, b ← (1 − α)x + αb.
class ReferenceFilter {
 public:
  double Step(double x, double alpha) {
    // The output is taken before the background moves. With alpha 0.5 and a constant 4, the first
    // step gives 3 and leaves a background of 2, the second gives 1.5 and leaves 3.
    const double y = (x - background_) * (alpha + 1.0) / 2.0;
    background_ = (1.0 - alpha) * x + alpha * background_;
    return y;
  }

 private:
  double background_ = 0.0;
};

// α of frame k (from 1): a^(N/k) during the ramp, then a; 0 without a ramp.
double Alpha(double a, int rampLength, int frame) {
  // Without this case the exponent would be 0/0, which is NaN.
  if (rampLength == 0) {
    return 0.0;
  }
  // The cast avoids integer division, which would turn 3/2 into 1. For a ramp of 3 the exponents
  // are 3, 1.5 and 1, and min holds them at 1 afterwards.
  return std::pow(a, static_cast<double>(rampLength) / std::min(frame, rampLength));
}

// Flags the node in place, as flows must, configures and builds it up.
void SetUpInPlace(NodeUnderTest& node, const TestParameterSet& parameters) {
  // The flag must be set before BuildUp, which throws without it.
  node.node->flags = NodeFlagInPlace;
  node.Configure(parameters);
  node.node->BuildUp();
}

TEST(StaticRemovalIIRTest, FiltersEveryValueWithTheRampedCoefficient) {
  struct Case {
    std::string name;
    float a;
    int32_t rampLength;
  };
  const Case cases[] = {
      {"defaults: half the frame difference", 0.0f, 0}, {"ramp of three", 0.9f, 3}, {"ramp of one", 0.8f, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("StaticRemovalInplace_IIR");
    SetUpInPlace(node, OwnSection({{kIIRCoeff, FloatValue({c.a})}, {kIIRRampLength, Int32Value({c.rampLength})}}));
    constexpr std::size_t kBins = 3;
    const frameConfig geometry{true, kBins, 0.0f, 0.1f, 1};
    std::vector<ReferenceFilter> reference(2 * kBins);
    for (int frame = 1; frame <= 6; ++frame) {
      std::vector<float> rows(2 * kBins);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // The sine differs by frame and by value, and the added index gives each value its own
        // constant level, so a swapped or shared background shows up as a difference.
        rows[i] = static_cast<float>(std::sin(0.7 * frame * (i + 1)) + i);
      }
      WriteBaseband(node.In(), frame, frame, rows, frame == 1 ? &geometry : nullptr);
      ASSERT_EQ(node.Process(), ProcessResult::Continue);
      const auto out = Baseband(node.In());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // The reference is fed from rows, because the slot already holds the filtered values.
        const double expected = reference[i].Step(rows[i], Alpha(c.a, c.rampLength, frame));
        EXPECT_NEAR(out[i], expected, 1e-5) << "frame " << frame << " value " << i;
      }
    }
    // Six frames outlast the longest ramp, so this also shows that the coefficient stops at its
    // final value.
    EXPECT_FLOAT_EQ(dynamic_cast<StaticRemovalInplace_IIR&>(*node.node).CurrentCoefficient(),
                    static_cast<float>(Alpha(c.a, c.rampLength, 6)));
  }
}

TEST(StaticRemovalIIRTest, ConstantInputVanishesAndAlternatingInputPassesWithUnitGain) {
  NodeUnderTest node("StaticRemovalInplace_IIR");
  SetUpInPlace(node, OwnSection({{kIIRCoeff, FloatValue({0.9f})}, {kIIRRampLength, Int32Value({1})}}));
  const frameConfig geometry{true, 1, 0.0f, 0.1f, 1};
  std::vector<float> out;
  for (int frame = 0; frame < 200; ++frame) {
    // The first value is constant and the second changes sign with each frame, the two ends of the
    // frequency range. With alpha 0.9 from the first frame on, the constant leaves 4.75 at first
    // and then shrinks by a factor of 0.9 per frame, far below the tolerance after 200 frames.
    WriteBaseband(node.In(), frame, frame, {5.0f, frame % 2 == 0 ? 1.0f : -1.0f}, frame == 0 ? &geometry : nullptr);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    out = Baseband(node.In());
  }
  EXPECT_NEAR(out[0], 0.0f, 1e-4f);
  // The sign depends on the last frame's parity, so only the size is compared.
  EXPECT_NEAR(std::abs(out[1]), 1.0f, 1e-3f);
}

TEST(StaticRemovalIIRTest, MustRunInPlace) {
  for (const char* name : {"StaticRemovalInplace_IIR", "staticRemovalInplace_IIR_J9"}) {
    NodeUnderTest node(name);
    try {
      node.node->BuildUp();
      ADD_FAILURE() << name;
    } catch (const FlowConfigurationError& error) {
      EXPECT_STREQ(error.what(), "StaticRemovalInplace_IIR processInplace=true not set in flow ");
    }
  }
  // The moving-target node does not ask for the in-place flag when it is built up.
  NodeUnderTest mti("StaticRemovalInplace_MTI");
  EXPECT_NO_THROW(mti.node->BuildUp());
}

TEST(StaticRemovalIIRTest, WaitsForTheGeometryAndRefusesWiderFrames) {
  NodeUnderTest node("StaticRemovalInplace_IIR");
  SetUpInPlace(node, OwnSection({}));
  WriteBaseband(node.In(), 1, 1, {1, 2, 3, 4});
  EXPECT_EQ(node.Process(), ProcessResult::Break);
  // Waiting for the geometry must leave the samples as they came.
  EXPECT_EQ(Baseband(node.In()), (std::vector<float>{1, 2, 3, 4}));
  const frameConfig geometry{true, 2, 0.0f, 0.1f, 1};
  WriteBaseband(node.In(), 2, 2, {1, 2, 3, 4}, &geometry);
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
  // With default settings alpha is 0 and the background is still empty, so the gain of 0.5 simply
  // halves the input.
  EXPECT_EQ(Baseband(node.In()), (std::vector<float>{0.5f, 1, 1.5f, 2}));
  WriteBaseband(node.In(), 3, 3, {1, 2});
  EXPECT_EQ(node.Process(), ProcessResult::Continue) << "a narrower frame fits the background";
  // Six values meet a background of four, set up for two bins.
  WriteBaseband(node.In(), 4, 4, {1, 2, 3, 4, 5, 6});
  EXPECT_THROW(node.Process(), FlowProcessError);
}

// A damaged geometry must not size the background: J5 frames hold at most
// 300 range bins.
TEST(StaticRemovalIIRTest, RefusesAGeometryNoJ5FrameCanHave) {
  // One value below the range, one just above it, and one that would ask for four billion floats,
  // about 16 GB, if it reached the allocation.
  for (const int32_t bins : {-1, 301, 2000000000}) {
    SCOPED_TRACE(bins);
    NodeUnderTest node("StaticRemovalInplace_IIR");
    SetUpInPlace(node, OwnSection({}));
    const frameConfig geometry{true, bins, 0.0f, 0.1f, 1};
    WriteBaseband(node.In(), 1, 1, {1, 2, 3, 4}, &geometry);
    EXPECT_THROW(node.Process(), FlowProcessError);
  }
}

// --- J9 form ---

void WriteJ9(SignalFrame& slot, uint32_t mask, const std::vector<float>& values, uint16_t channels, uint16_t bins,
             const frameConfig* geometry) {
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = geometry != nullptr ? createStateChanges(fbb, *geometry) : StateChangesOffset{};
    const uint32_t masks[] = {mask};
    // One frame carries both arrays: the mask as a single value and the baseband as channels, I/Q
    // pair and bins, the shape that the node demands. The values must number 2 * channels * bins.
    return BuildSignalFrameMultiArray(fbb, 1, 1, stateChanges, kRadarJ9, kTxMask, {1}, masks, kBasebandFloat,
                                      {channels, 2, bins}, values);
  });
}

TEST(StaticRemovalIIRTest, J9KeepsOneBackgroundPerTransmitter) {
  // The node must be found both under its fixed type id and under the hash of its name. It is
  // taken from the registry by id, so the set-up is done by hand.
  for (const uint32_t typeId : {kStaticRemovalIIRJ9TypeId, Fnv1a("staticRemovalInplace_IIR_J9")}) {
    auto node = (*NodeRegistryNative::Instance().Find(typeId))(8);
    node->flags = NodeFlagInPlace;
    node->BuildUp();
    const auto parameters =
        OwnSection(
            {{kIIRCoeff, FloatValue({0.5f})}, {kIIRRampLength, Int32Value({1})}, {kNumTxChannels, Int32Value({2})}})
            .Finish();
    node->SetParameters(FlowContext{}, parameters, kNodeSections);
    std::vector<SignalFrame> frames(1);
    const std::vector<uint32_t> inputs = {0};
    constexpr uint16_t kChannels = 2;
    constexpr uint16_t kBins = 3;
    const frameConfig geometry{true, kBins, 0.0f, 0.1f, 1};
    // Tx0, Tx1, Tx0, both (counts as Tx1), Tx1, Tx0: each transmitter's
    // frames see only its own history.
    const uint32_t masks[] = {1, 2, 1, 3, 2, 1};
    // Declared inside the loop, so each node type starts against empty histories, 12 values for
    // each of the two transmitters.
    ReferenceFilter reference[2][2 * kChannels * kBins];
    for (int frame = 0; frame < 6; ++frame) {
      // Mirrors the node's rule that bit 1 wins, but counts from 0 to index the reference: mask 3
      // gives 1.
      const int transmitter = masks[frame] & 2u ? 1 : 0;
      std::vector<float> values(2 * kChannels * kBins);
      for (std::size_t i = 0; i < values.size(); ++i) {
        // The offset of 10 sets the two transmitters' levels apart, so a mixed-up history would
        // miss the tolerance by far.
        values[i] = static_cast<float>(10 * transmitter + i + frame);
      }
      WriteJ9(frames[0], masks[frame], values, kChannels, kBins, frame == 0 ? &geometry : nullptr);
      ASSERT_EQ(node->Process(frames, inputs, 0), ProcessResult::Continue);
      const auto out = ReadValues<float>(frames[0], kRadarJ9, kBasebandFloat);
      for (std::size_t i = 0; i < values.size(); ++i) {
        // A ramp of one frame reaches its final value at once, so the coefficient is 0.5
        // throughout.
        EXPECT_NEAR(out[i], reference[transmitter][i].Step(values[i], 0.5), 1e-5) << "frame " << frame << " " << i;
      }
    }
  }
}

TEST(StaticRemovalIIRTest, J9RefusesFramesItCannotPlace) {
  struct Case {
    std::string name;
    int32_t transmitters;
    uint32_t mask;
    uint16_t channels;
    std::string message;
  };
  // Each row stops at a different stage: the mask is read before set-up, the configured number is
  // checked during set-up, and the transmitter is compared with it afterwards.
  const Case cases[] = {
      {"no active transmitter", 2, 0, 1, "No active Tx channel in tx_mask in StaticRemovalInplace_IIR_J9 node"},
      {"no transmitters configured", 0, 1, 1, "NumTxChannels must be at least 1 in StaticRemovalInplace_IIR_J9 node"},
      {"transmitter beyond the configured ones", 1, 2, 1,
       "Active Tx channel beyond NumTxChannels in StaticRemovalInplace_IIR_J9 node"},
  };
  const frameConfig geometry{true, 2, 0.0f, 0.1f, 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("staticRemovalInplace_IIR_J9");
    SetUpInPlace(node, OwnSection({{kNumTxChannels, Int32Value({c.transmitters})}}));
    WriteJ9(node.In(), c.mask, std::vector<float>(4 * c.channels), c.channels, 2, &geometry);
    // The rows raise both FlowProcessError and FlowConfigurationError, so the common base is
    // caught and the message tells them apart.
    try {
      node.Process();
      ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  // More receive channels than at set-up would reach past the backgrounds.
  NodeUnderTest node("staticRemovalInplace_IIR_J9");
  SetUpInPlace(node, OwnSection({{kNumTxChannels, Int32Value({2})}}));
  WriteJ9(node.In(), 1, std::vector<float>(4), 1, 2, &geometry);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  // Set-up left 4 values per transmitter, 8 in all. This frame has 8 values for the second
  // transmitter, which would cover entries 8 to 15.
  WriteJ9(node.In(), 2, std::vector<float>(8), 2, 2, nullptr);
  EXPECT_THROW(node.Process(), FlowProcessError);
}

TEST(StaticRemovalIIRTest, ConfigurationRecordsSetCoefficientAndRamp) {
  FlowNodeConfiguration<kStaticRemovalIIRTypeId> configuration;
  configuration.IIRCoeff = 0.5f;
  configuration.IIRRampLength = 2;
  // The settings come from the record alone: SetParameters is not called, and neither is BuildUp,
  // so no in-place flag is needed here.
  std::unique_ptr<FlowNode> node(CreateNodeByTypeId<kStaticRemovalIIRTypeId>(1, configuration));
  std::vector<SignalFrame> frames(1);
  const std::vector<uint32_t> inputs = {0};
  const frameConfig geometry{true, 1, 0.0f, 0.1f, 1};
  WriteBaseband(frames[0], 1, 1, {4.0f, 8.0f}, &geometry);
  ASSERT_EQ(node->Process(frames, inputs, 0), ProcessResult::Continue);
  // α = 0.5² on the first frame: gain 0.625 against an empty background.
  EXPECT_EQ(Baseband(frames[0]), (std::vector<float>{2.5f, 5.0f}));
  std::unique_ptr<FlowNode> j9(CreateNodeByTypeId<kStaticRemovalIIRJ9TypeId>(2, {}));
  EXPECT_NE(dynamic_cast<StaticRemovalInplace_IIR_J9*>(j9.get()), nullptr);
}

}  // namespace
