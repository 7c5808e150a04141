/*
 * Feeds two-channel J9 baseband frames to the node registered as DigitalBeamformer and compares
 * the single J5 beam it returns with sums worked out by hand. Steering tables and masks go in as
 * parameters and frame arrays; the transmit mask selects a table row, the receive mask the
 * channels that are summed. The node has to see a geometry before it produces output, and from
 * then on its bin count and converted weights are fixed. The refusal test therefore sends some
 * nodes a good frame first, so that the bad one meets this learnt state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/J9/DigitalBeamformer.h"
#include "Nodes/J9/tests/ErrorOutcome.h"
#include "Nodes/J9/tests/J9BasebandFrames.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// This id is a literal, unlike its neighbours, which hash their names. The geometry test sets the
// same parameter under the hash, so both keys have to keep working.
constexpr uint32_t kNumTxChannels = 0xdfdf7598;
constexpr uint32_t kBeamIndex = Fnv1a("BeamIndex");
constexpr uint32_t kSteeringPhase = Fnv1a("SteeringPhase");
constexpr uint32_t kSteeringAmp = Fnv1a("SteeringAmp");

// The tables hold numTx rows with one value per channel, phases in degrees. An empty amplitude
// list leaves the key unset instead of storing an empty table, so the node falls back to weights
// of 1.
TestParameterSet Steering(int32_t numTx, std::vector<float> phase, std::vector<float> amplitude = {}) {
  auto parameters = OwnSection({{kNumTxChannels, Int32Value({numTx})}, {kSteeringPhase, FloatValue(phase)}});
  if (!amplitude.empty()) {
    parameters.Set(kNodeSection, kSteeringAmp, FloatValue(amplitude));
  }
  return parameters;
}

// Tells whether a slot holds a frame at all, which is how a test sees that Break left the output
// untouched.
bool Written(SignalFrame& slot) { return ReadSignalFrame(slot) != nullptr; }

// One range bin of a two-channel input.
struct Bin {
  float i0, q0, i1, q1;
};

TEST(DigitalBeamformerTest, WeighsAndSumsTheActiveChannels) {
  struct Case {
    const char* name;
    TestParameterSet parameters;
    uint32_t txMask;
    uint32_t rxMask;
    std::function<std::pair<float, float>(const Bin&)> expected;
  };
  const Case cases[] = {
      {"zero phases without amplitudes: the plain sum", Steering(1, {0, 0}), 1, 3,
       [](const Bin& b) {
         return std::pair{b.i0 + b.i1, b.q0 + b.q1};
       }},
      {"90 degrees turns (I, Q) into (-Q, I)", Steering(1, {90, 0}), 1, 3,
       [](const Bin& b) {
         return std::pair{-b.q0 + b.i1, b.i0 + b.q1};
       }},
      {"Tx mask 3 takes the Tx1 row", Steering(2, {0, 0, 180, 90}, {5, 5, 2, 1}), 3, 3,
       [](const Bin& b) {
         return std::pair{-2 * b.i0 - b.q1, -2 * b.q0 + b.i1};
       }},
      {"one active channel keeps its transmitter's row", Steering(2, {0, 0, 90, 0}, {1, 1, 3, 1}), 2, 1,
       [](const Bin& b) {
         return std::pair{-3 * b.q0, 3 * b.i0};
       }},
      {"Rx mask 2 takes the second row with its own weight", Steering(1, {0, 90}, {4, 2}), 1, 2,
       [](const Bin& b) {
         return std::pair{-2 * b.q1, 2 * b.i1};
       }},
      {"no active channel gives zeros", Steering(1, {10, 20}), 1, 0,
       [](const Bin&) {
         return std::pair{0.0f, 0.0f};
       }},
  };
  constexpr uint16_t kBins = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("DigitalBeamformer");
    node.Configure(c.parameters);
    J9Baseband frame{2, kBins, Ramp(2 * 2 * kBins, -7.5f), c.txMask, c.rxMask, Carries::Geometry};
    WriteJ9Baseband(node.In(), frame);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    const auto out = Baseband(node.Out());
    ASSERT_EQ(out.size(), 2u * kBins);
    const auto& in = frame.values;
    for (std::size_t j = 0; j < kBins; ++j) {
      // The input is laid out as I0, Q0, I1, Q1 with 5 bins each, so bin 2 is read from positions
      // 2, 7, 12 and 17.
      const Bin bin{in[j], in[kBins + j], in[2 * kBins + j], in[3 * kBins + j]};
      const auto [i, q] = c.expected(bin);
      // A tolerance is needed because the cosine of 90 degrees does not come out as exactly zero
      // in floating point.
      EXPECT_NEAR(out[j], i, 1e-4f) << "I of bin " << j;
      EXPECT_NEAR(out[kBins + j], q, 1e-4f) << "Q of bin " << j;
    }
  }
}

TEST(DigitalBeamformerTest, WaitsForTheGeometryAndRepublishesItOnce) {
  NodeUnderTest node("DigitalBeamformer");
  // NumTxChannels under the hash of its name is read as under its fixed id.
  node.Configure(OwnSection({{Fnv1a("NumTxChannels"), Int32Value({1})},
                             {kSteeringPhase, FloatValue({0, 0})},
                             {kBeamIndex, Int32Value({3})}}));

  // Not even a frame without a transmitter is looked at before the geometry.
  WriteJ9Baseband(node.In(), {2, 4, {}, 0, 3, Carries::Nothing, 1, 10});
  EXPECT_EQ(node.Process(), ProcessResult::Break);
  WriteJ9Baseband(node.In(), {2, 4, {}, 1, 3, Carries::ChipOnly, 2, 20});
  EXPECT_EQ(node.Process(), ProcessResult::Break) << "state changes without DetectionZone";
  EXPECT_FALSE(Written(node.Out()));

  // The first frame with the geometry is processed in the same call that learns it; its counter
  // and timestamp are passed on.
  WriteJ9Baseband(node.In(), {2, 4, {}, 1, 3, Carries::Geometry, 3, 30});
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  const auto* first = ReadSignalFrame(node.Out());
  EXPECT_EQ(first->counter(), 3u);
  EXPECT_EQ(first->timestamp(), 30u);
  const frameConfig geometry = ReadFrameConfig(GetStateChanges(first));
  EXPECT_TRUE(geometry.valid);
  EXPECT_EQ(geometry.numberOfBins, 4);
  EXPECT_FLOAT_EQ(geometry.rangeOffset, 0.5f);
  EXPECT_FLOAT_EQ(geometry.binLength, 0.0714f);
  // Two channels of two rows shrink to one beam, so the J9 shape [2, 2, 4] becomes [2, 4].
  EXPECT_EQ(ReadShape(node.Out(), kRadarJ5, kBasebandFloat), (std::vector<uint16_t>{2, 4}));
  EXPECT_EQ(ReadValues<uint32_t>(node.Out(), kRadarJ5, ARRAY_SEMANTIC_RADAR_TX_MASK), std::vector<uint32_t>{1});
  EXPECT_EQ(ReadValues<uint32_t>(node.Out(), kRadarJ5, ARRAY_SEMANTIC_RADAR_RX_MASK), std::vector<uint32_t>{3});
  EXPECT_EQ(ReadValues<int32_t>(node.Out(), kRadarJ5, ARRAY_SEMANTIC_BEAMINDEX), std::vector<int32_t>{3});

  // Neither a frame without state changes nor one that repeats the geometry may make the node
  // publish it again.
  for (const Carries carries : {Carries::Nothing, Carries::Geometry}) {
    WriteJ9Baseband(node.In(), {2, 4, {}, 1, 1, carries, 4, 40});
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(GetStateChanges(ReadSignalFrame(node.Out())), nullptr);
    // The masks follow the current frame: this one was written with receive mask 1, the first with
    // 3.
    EXPECT_EQ(ReadValues<uint32_t>(node.Out(), kRadarJ5, ARRAY_SEMANTIC_RADAR_RX_MASK), std::vector<uint32_t>{1});
  }
}

// The weights are converted once; a later application must neither be
// taken as converted weights nor silently dropped.
TEST(DigitalBeamformerTest, KeepsItsSteeringOnceInitialised) {
  NodeUnderTest node("DigitalBeamformer");
  node.Configure(Steering(1, {0, 0}));
  // The values make each source readable in the sum: bin 0 gives I = 1 + 100 = 101 and Q = 10 +
  // 1000 = 1010.
  WriteJ9Baseband(node.In(), {2, 2, {1, 2, 10, 20, 100, 200, 1000, 2000}, 1, 3, Carries::Geometry});
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  const auto sum = Baseband(node.Out());
  EXPECT_EQ(sum, (std::vector<float>{101, 202, 1010, 2020}));

  LogCapture log;
  auto later = Steering(1, {90, 90}, {2, 2});
  // The beam index travels in the same set as the ignored steering, yet it is not part of the
  // converted weights and must still be applied.
  later.Set(kNodeSection, kBeamIndex, Int32Value({5}));
  node.Configure(later);
  ASSERT_EQ(log.At(LogLevel::Warning).size(), 1u);
  EXPECT_NE(log.At(LogLevel::Warning)[0].find("ignored"), std::string::npos);
  // The input slot is unchanged, so an equal result proves that the old weights are in use. With
  // 90 degrees and amplitude 2 the first value would be -2 x (10 + 1000) = -2020 instead of 101.
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(Baseband(node.Out()), sum);
  EXPECT_EQ(ReadValues<int32_t>(node.Out(), kRadarJ5, ARRAY_SEMANTIC_BEAMINDEX), std::vector<int32_t>{5});
}

TEST(DigitalBeamformerTest, RefusesFramesAndSteeringItCannotUse) {
  const J9Baseband good{2, 4, {}, 1, 3, Carries::Geometry};
  // Changes a copy of the good frame and returns a writer for it. The writer captures the frame by
  // value because it runs long after this call has ended.
  auto with = [&good](auto change) {
    J9Baseband frame = good;
    change(frame);
    return [frame](SignalFrame& slot) { WriteJ9Baseband(slot, frame); };
  };
  // Writes the arrays exactly as given but adds a valid geometry of 4 bins, so that the node gets
  // past its waiting state and reaches the damaged array.
  auto raw = [](std::vector<std::pair<uint32_t, ValueBuilder>> arrays) {
    return [arrays](SignalFrame& slot) {
      const frameConfig geometry = J9Geometry(4);
      WriteRawFrame(slot, kRadarJ9, arrays, 1, 1, &geometry);
    };
  };
  // Adds usable masks, which leaves the baseband array as the one thing wrong with the frame.
  const auto masks = [](std::vector<std::pair<uint32_t, ValueBuilder>> arrays) {
    arrays.push_back({ARRAY_SEMANTIC_RADAR_TX_MASK, UInt32Value({1})});
    arrays.push_back({ARRAY_SEMANTIC_RADAR_RX_MASK, UInt32Value({3})});
    return arrays;
  };
  struct Case {
    const char* name;
    TestParameterSet parameters;
    // Set where the error depends on what an earlier frame taught the node, such as its bin count
    // or its finished steering.
    bool goodFrameFirst;
    std::function<void(SignalFrame&)> write;
    Kind failure;
    std::string text;
  };
  const std::string missing =
      "Digitalbeamformer expected signal SIGNAL_SEMANTIC_FSB / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics";
  const Case cases[] = {
      {"no baseband array", Steering(1, {0, 0}), false, raw(masks({})), Kind::Process, missing},
      {"an empty baseband array", Steering(1, {0, 0}), false,
       raw(masks({{ARRAY_SEMANTIC_BBIQ_FLOAT32, FloatValue({}, {2, 2, 0})}})), Kind::Process, missing},
      {"an Int32 baseband array", Steering(1, {0, 0}), false,
       raw(masks({{ARRAY_SEMANTIC_BBIQ_FLOAT32, Int32Value({1, 2, 3, 4}, {1, 2, 2})}})), Kind::Runtime,
       "Semantic has bad datatype."},
      {"a J5 shape", Steering(1, {0, 0}), false,
       raw(masks({{ARRAY_SEMANTIC_BBIQ_FLOAT32, FloatValue(Ramp(8), {2, 4})}})), Kind::Process, "shape"},
      {"a shape promising more values than the data", Steering(1, {0, 0}), false,
       raw(masks({{ARRAY_SEMANTIC_BBIQ_FLOAT32, FloatValue(Ramp(15), {2, 2, 4})}})), Kind::Process,
       "bad float data"},
      {"no Rx mask", Steering(1, {0, 0}), false,
       raw({{ARRAY_SEMANTIC_BBIQ_FLOAT32, FloatValue(Ramp(16), {2, 2, 4})},
            {ARRAY_SEMANTIC_RADAR_TX_MASK, UInt32Value({1})}}),
       Kind::Process, "ARRAY_SEMANTIC_RADAR_RX_MASK"},
      {"a Float32 Tx mask", Steering(1, {0, 0}), false,
       raw({{ARRAY_SEMANTIC_BBIQ_FLOAT32, FloatValue(Ramp(16), {2, 2, 4})},
            {ARRAY_SEMANTIC_RADAR_TX_MASK, FloatValue({1})},
            {ARRAY_SEMANTIC_RADAR_RX_MASK, UInt32Value({3})}}),
       Kind::Runtime, "Semantic has bad datatype."},
      {"no transmitter", Steering(1, {0, 0}), false, with([](J9Baseband& f) { f.txMask = 4; }), Kind::Process,
       "No active Tx channel in tx_mask in downconverter node"},
      {"NumTxChannels left at 0", OwnSection({{kSteeringPhase, FloatValue({0, 0})}}), false, with([](auto&) {}),
       Kind::Process, "Tx channel 0 is beyond NumTxChannels"},
      {"Tx1 with one transmitter", Steering(1, {0, 0}), true, with([](J9Baseband& f) { f.txMask = 2; }),
       Kind::Process, "Tx channel 1 is beyond NumTxChannels"},
      {"steering shorter than NumTxChannels x channels", Steering(2, {0, 0, 0}), false, with([](auto&) {}),
       Kind::Process, "steering tables hold fewer than NumTxChannels x channels (4) values"},
      {"amplitudes shorter than the phases need", Steering(1, {0, 0}, {1}), false, with([](auto&) {}),
       Kind::Process, "steering tables hold fewer"},
      {"more steering values than fit", Steering(1, {0, 0, 0, 0, 0}), false, with([](auto&) {}),
       Kind::Configuration, "SteeringPhase holds 5 values, at most 4 fit"},
      {"more bins than the geometry", Steering(1, {0, 0}), true,
       with([](J9Baseband& f) {
         // Five bins only clash with the 4 already learnt. The frame carries no geometry of its
         // own, so the reference stays that of the good frame.
         f.bins = 5;
         f.carries = Carries::Nothing;
       }),
       Kind::Process, "frame of 5 range bins, the geometry has 4"},
      {"fewer rows than active channels", Steering(1, {0, 0}), true,
       with([](J9Baseband& f) {
         // The receive mask is still 3, so channel 1 is marked active without having a row in the
         // frame.
         f.channels = 1;
         f.carries = Carries::Nothing;
       }),
       Kind::Process, "Rx channel 1 is active, the frame holds 1 rows"},
      {"more active channels than the steering width", Steering(1, {0}), false,
       with([](J9Baseband& f) { f.channels = 1; }), Kind::Process, "Rx channel 1 is active, steering built for 1 channels"},
      {"a geometry of no range bins", Steering(1, {0, 0}), false,
       [](SignalFrame& slot) {
         // The geometry is marked valid but counts zero bins, while the arrays fit a frame of 2 x
         // 2 x 4 = 16 values, so the count alone has to cause the refusal.
         const frameConfig empty{true, 0, 0.0f, 0.0714f, 1};
         WriteRawFrame(slot, kRadarJ9,
                       {{ARRAY_SEMANTIC_BBIQ_FLOAT32, FloatValue(Ramp(16), {2, 2, 4})},
                        {ARRAY_SEMANTIC_RADAR_TX_MASK, UInt32Value({1})},
                        {ARRAY_SEMANTIC_RADAR_RX_MASK, UInt32Value({3})}},
                       1, 1, &empty);
       },
       Kind::Process, "frame configuration must hold 1 to 65535 range bins, not 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("DigitalBeamformer");
    // Configure runs inside the guarded call as well, since a table with too many values is
    // reported as a configuration error.
    const auto [failure, text] = Outcome([&] {
      node.Configure(c.parameters);
      if (c.goodFrameFirst) {
        WriteJ9Baseband(node.In(), good);
        // A failed ASSERT leaves only this lambda; the checks after it still run and report that
        // the expected error is absent.
        ASSERT_EQ(node.Process(), ProcessResult::Continue);
      }
      c.write(node.In());
      node.Process();
    });
    EXPECT_EQ(failure, c.failure);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

TEST(DigitalBeamformerTest, RegisteredUnderItsTypeIds) {
  // Both ids must lead to a registration. The lookup is checked for presence only, not for which
  // node it would create.
  EXPECT_NE(NodeRegistryNative::Instance().Find(4138512629u), nullptr);
  EXPECT_NE(NodeRegistryNative::Instance().Find(1729835160u), nullptr);
  // Pins the semantic as a number, so that a change of the constant shows up here and not just in
  // whoever reads the frames.
  EXPECT_EQ(ARRAY_SEMANTIC_BEAMINDEX, 2831021422u);
}

}  // namespace
