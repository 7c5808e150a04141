/*
 * Drives both phase-noise nodes through whole Process calls: parameters go in, a baseband frame is
 * written to the input slot, and the output or the changed input is read back. Settings must be in
 * place before the first frame with geometry, because the nodes fix them there. Expected values
 * come from a separate calculation in double precision or from small profiles worked by hand.
 * Other tests pin the rounding of the reference, the cases that give Break and the exact error
 * texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/PhaseNoiseCorrection/PhaseNoiseCorrection.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

using Complex = std::complex<double>;

constexpr uint32_t kAmpPhaseSection = Fnv1a("AmpPhaseCorrection");
constexpr uint32_t kEnablePhase = 0x5853abf7;
constexpr uint32_t kEnableAmp = 0xaafe58e6;
constexpr uint32_t kReferenceRange = 0x009f1e06;

// With the default offset and bin length, a range of r metres falls on bin 2r, so 1.0 m is bin 2.
frameConfig Geometry(int32_t bins, float offset = 0.0f, float binLength = 0.5f) {
  return {true, bins, offset, binLength, 1};
}

// The reference range where both nodes read it: "pnCorr" in its fixed
// section, "pnCorrInplace" in its own.
TestParameterSet ReferenceAt(float range) {
  TestParameterSet parameters = OwnSection({{kReferenceRange, FloatValue({range})}});
  parameters.Set(kAmpPhaseSection, kReferenceRange, FloatValue({range}));
  return parameters;
}

// A profile of `bins` random complex values as I row then Q row.
std::vector<float> RandomProfile(std::size_t bins, uint32_t seed) {
  // A fixed seed repeats the same profile on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::vector<float> rows(2 * bins);
  for (auto& v : rows) {
    v = value(random);
  }
  return rows;
}

// Pairs element i with element bins + i, the layout the nodes use. Doubles keep the rounding of
// the expected values far below the test tolerance.
std::vector<Complex> AsComplex(const std::vector<float>& rows) {
  const std::size_t bins = rows.size() / 2;
  std::vector<Complex> values;
  for (std::size_t i = 0; i < bins; ++i) {
    values.emplace_back(rows[i], rows[bins + i]);
  }
  return values;
}

struct CorrectionCase {
  std::string name;
  bool phase;
  bool amplitude;
};

// The expected profile: every bin times (A0/|r|)·e^(−j·arg r) with the
// parts that are switched on, r being this frame's reference value.
std::vector<Complex> Expected(const std::vector<Complex>& in, std::size_t reference, double firstAmplitude,
                              const CorrectionCase& c) {
  // For r = 3 + 4j the phase part is 0.6 - 0.8j, and r times that is 5, real and positive. With a
  // first amplitude of 10 the amplitude part is 2, so the reference bin ends at 10.
  const Complex r = in[reference];
  Complex factor = 1.0;
  if (c.amplitude) {
    factor *= firstAmplitude / std::abs(r);
  }
  if (c.phase) {
    factor *= std::conj(r) / std::abs(r);
  }
  std::vector<Complex> out;
  for (const auto& v : in) {
    out.push_back(v * factor);
  }
  return out;
}

TEST(PhaseNoiseCorrectionTest, RotatesAndScalesEveryBinAgainstTheReferenceBin) {
  // The four combinations of the two switches; with both off the factor stays 1 and the output
  // must equal the input.
  const CorrectionCase cases[] = {
      {"phase only", true, false}, {"amplitude only", false, true}, {"both", true, true}, {"both off", false, false}};
  constexpr std::size_t kBins = 12;
  const frameConfig geometry = Geometry(kBins, 0.5f, 0.25f);
  // 1.6 m over 0.5 m offset and 0.25 m bins: bin 4.4, so bin 4.
  constexpr std::size_t kReference = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new node for each case, since the stored reference amplitude and the settings would
    // otherwise carry over.
    NodeUnderTest node("pnCorr");
    TestParameterSet parameters;
    parameters.Set(kAmpPhaseSection, kEnablePhase, BoolValue({c.phase}))
        .Set(kAmpPhaseSection, kEnableAmp, BoolValue({c.amplitude}))
        .Set(kAmpPhaseSection, kReferenceRange, FloatValue({1.6f}));
    node.Configure(parameters);
    double firstAmplitude = 0.0;
    for (uint32_t frame = 0; frame < 3; ++frame) {
      const auto rows = RandomProfile(kBins, frame + 1);
      // Only frame 0 carries geometry, so frames 1 and 2 also show that the stored geometry is
      // enough.
      WriteBaseband(node.In(), 100 + frame, 5000 + frame, rows, frame == 0 ? &geometry : nullptr);
      ASSERT_EQ(node.Process(), ProcessResult::Continue);
      const auto in = AsComplex(rows);
      // The amplitude of frame 0 is the target for all three frames, so it must not be
      // recalculated later.
      if (frame == 0) {
        firstAmplitude = std::abs(in[kReference]);
      }
      const auto expected = Expected(in, kReference, firstAmplitude, c);
      const auto out = AsComplex(Baseband(node.Out()));
      ASSERT_EQ(out.size(), kBins);
      for (std::size_t i = 0; i < kBins; ++i) {
        EXPECT_NEAR(out[i].real(), expected[i].real(), 1e-5) << "frame " << frame << " bin " << i;
        EXPECT_NEAR(out[i].imag(), expected[i].imag(), 1e-5) << "frame " << frame << " bin " << i;
      }
      const auto* written = ReadSignalFrame(node.Out());
      EXPECT_EQ(written->counter(), 100 + frame);
      EXPECT_EQ(written->timestamp(), 5000 + frame);
      // The geometry goes into the first output frame only.
      EXPECT_EQ(GetStateChanges(written) != nullptr, frame == 0);
    }
  }
}

TEST(PhaseNoiseCorrectionTest, ReferenceRangeRoundsToTheNearestBinWithHalvesAwayFromZero) {
  struct Case {
    float range;
    int expectedBin;  // −1: beyond the profile, frames pass unchanged
  };
  // Divided by 0.5 m: 0.25 gives 0.5 and so bin 1, 0.74 gives 1.48 and bin 1, 0.75 gives 1.5 and
  // bin 2, 3.6 gives 7.2 and bin 7. 100 m gives bin 200, past the 8 bins.
  const Case cases[] = {{0.25f, 1}, {-0.2f, 0}, {0.74f, 1}, {0.75f, 2}, {3.6f, 7}, {100.0f, -1}};
  const frameConfig geometry = Geometry(8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    NodeUnderTest node("pnCorrInplace");
    // Phase correction is left at its default, on, so the range is the only setting needed.
    node.Configure(OwnSection({{kReferenceRange, FloatValue({c.range})}}));
    const auto rows = RandomProfile(8, 9);
    WriteBaseband(node.In(), 1, 1, rows, &geometry);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    const auto out = Baseband(node.In());
    if (c.expectedBin < 0) {
      // Exact equality is right here: the module returns before touching a value.
      EXPECT_EQ(out, rows);
      continue;
    }
    // Only the reference bin ends with phase zero.
    for (int bin = 0; bin < 8; ++bin) {
      const bool real = std::abs(out[8 + bin]) < 1e-6f && out[bin] > 0.0f;
      EXPECT_EQ(real, bin == c.expectedBin) << "bin " << bin;
    }
  }
}

TEST(PhaseNoiseCorrectionTest, ReferenceBeforeTheRangeOffsetIsRefused) {
  NodeUnderTest node("pnCorrInplace");
  // -0.25 m is -0.5 bins, which rounds away from zero to -1 and is refused.
  node.Configure(OwnSection({{kReferenceRange, FloatValue({-0.25f})}}));
  const frameConfig geometry = Geometry(8);
  WriteBaseband(node.In(), 1, 1, RandomProfile(8, 1), &geometry);
  try {
    // The error appears here and not in Configure, because the bin cannot be found before the
    // geometry arrives.
    node.Process();
    FAIL() << "expected a configuration error";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "Phase-noise reference is before range offset.");
  }
  // The default reference lies before any offset: a flow must set it.
  NodeUnderTest unconfigured("pnCorr");
  // No Configure call, so the default of -10000 m is still in force when set-up runs.
  WriteBaseband(unconfigured.In(), 1, 1, RandomProfile(8, 1), &geometry);
  EXPECT_THROW(unconfigured.Process(), FlowConfigurationError);
}

TEST(PhaseNoiseCorrectionTest, FramesBeforeTheGeometryGiveBreak) {
  for (const char* name : {"pnCorr", "pnCorrInplace"}) {
    SCOPED_TRACE(name);
    NodeUnderTest node(name);
    node.Configure(ReferenceAt(1.0f));
    const auto rows = RandomProfile(4, 3);
    WriteBaseband(node.In(), 1, 1, rows);
    // Counted before the call, so the check does not depend on how many writes the slot has
    // already seen.
    const int32_t writes = node.Out().writeCount;
    EXPECT_EQ(node.Process(), ProcessResult::Break);
    EXPECT_EQ(node.Out().writeCount, writes);
    EXPECT_EQ(Baseband(node.In()), rows);
    // Empty inputs must give Break before inputs[0] is touched.
    EXPECT_EQ(node.node->Process(node.frames, {}, node.output), ProcessResult::Break);
  }
}

TEST(PhaseNoiseCorrectionTest, BadFramesAreRefusedWithTheirMessages) {
  struct Case {
    std::string name;
    int32_t configuredBins;
    // Writes the faulty frame, including geometry for configuredBins, into the given slot.
    std::function<void(SignalFrame&, const frameConfig&)> write;
    std::string message;
  };
  const std::string missing = "PNCORR expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics.h";
  auto floats = [](uint16_t rows, uint16_t bins) {
    // Captures by value, since the returned writer outlives the parameters rows and bins.
    return [=](SignalFrame& slot, const frameConfig& geometry) {
      WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
        return BuildSignalFrame(fbb, {rows, bins}, 1, 1, kRadarJ5, kBasebandFloat,
                                std::vector<float>(rows * bins, 1.0f), createStateChanges(fbb, geometry));
      });
    };
  };
  const Case cases[] = {
      {"no array", 4,
       [](SignalFrame& slot, const frameConfig& geometry) {
         // The array lies under another signal, so the lookup fails although shape and geometry
         // fit.
         WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
           return BuildSignalFrame(fbb, {2, 4}, 1, 1, kRadarJ9, kBasebandFloat, std::vector<float>(8),
                                   createStateChanges(fbb, geometry));
         });
       },
       missing},
      {"integer array", 4,
       [](SignalFrame& slot, const frameConfig& geometry) {
         // Signal and array semantics match here; only the element type is wrong.
         WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
           return BuildSignalFrame(fbb, {2, 4}, 1, 1, kRadarJ5, kBasebandFloat, std::vector<int32_t>(8),
                                   createStateChanges(fbb, geometry));
         });
       },
       "Semantic has bad datatype."},
      {"three rows", 4, floats(3, 4), "bad float data"},
      {"301 bins", 301, floats(2, 301), "way too much float data"},
      {"fewer bins than configured", 5, floats(2, 4), "not exactly enough float data"},
      {"more bins than configured", 3, floats(2, 4), "not exactly enough float data"},
  };
  for (const auto& c : cases) {
    // Both nodes fetch their rows through PrepareRows, so the same messages are expected from
    // each.
    for (const char* name : {"pnCorr", "pnCorrInplace"}) {
      SCOPED_TRACE(c.name + " / " + name);
      NodeUnderTest node(name);
      // Range 0 is bin 0, so set-up succeeds and the error has to come from the array checks.
      node.Configure(ReferenceAt(0.0f));
      c.write(node.In(), Geometry(c.configuredBins));
      try {
        node.Process();
        // Records the failure without leaving the test, so the remaining cases still run.
        ADD_FAILURE() << "expected an error";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), c.message);
      }
    }
  }
}

// The widest profile these tests accept; 301 bins are refused in the test above.
TEST(PhaseNoiseCorrectionTest, ThreeHundredBinsPass) {
  NodeUnderTest node("pnCorr");
  node.Configure(ReferenceAt(0.0f));
  const frameConfig geometry = Geometry(300);
  WriteBaseband(node.In(), 1, 1, RandomProfile(300, 5), &geometry);
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(ReadShape(node.Out(), kRadarJ5, kBasebandFloat), (std::vector<uint16_t>{2, 300}));
}

// "pnCorr" reads the fixed section "AmpPhaseCorrection", the in-place node
// its own sections; later settings do not reach an initialised node.
TEST(PhaseNoiseCorrectionTest, EachNodeReadsItsOwnSectionsAndSettlesAtSetUp) {
  const frameConfig geometry = Geometry(4);
  // Bin 1 is 1 + 1j. Phase correction would turn it by -45 degrees, so unchanged rows prove that
  // no rotation took place.
  const std::vector<float> rows = {0.0f, 1.0f, 2.0f, 3.0f, 1.0f, 1.0f, 1.0f, 1.0f};

  NodeUnderTest copying("pnCorr");
  // The range is stored only in the node's own section, which "pnCorr" does not read, so the
  // default range remains and set-up throws.
  copying.Configure(OwnSection({{kReferenceRange, FloatValue({0.5f})}, {kEnablePhase, BoolValue({0})}}));
  WriteBaseband(copying.In(), 1, 1, rows, &geometry);
  EXPECT_THROW(copying.Process(), FlowConfigurationError) << "own section must not be read";

  NodeUnderTest inplace("pnCorrInplace");
  inplace.Configure(OwnSection({{kReferenceRange, FloatValue({0.5f})}, {kEnablePhase, BoolValue({0})}}));
  WriteBaseband(inplace.In(), 1, 1, rows, &geometry);
  ASSERT_EQ(inplace.Process(), ProcessResult::Continue);
  EXPECT_EQ(Baseband(inplace.In()), rows) << "phase correction was switched off";
  // This changes settings_, but module_ took its copy of the switch on the first frame.
  inplace.Configure(OwnSection({{kEnablePhase, BoolValue({1})}}));
  // Sent without geometry: the node is already set up and goes on with the stored one.
  WriteBaseband(inplace.In(), 2, 2, rows);
  ASSERT_EQ(inplace.Process(), ProcessResult::Continue);
  EXPECT_EQ(Baseband(inplace.In()), rows) << "settings after set-up must not reach the module";
}

TEST(PhaseNoiseCorrectionTest, ConfigurationRecordBuildsTheInPlaceNode) {
  FlowNodeConfiguration<kPhaseNoiseCorrectionInplaceTypeId> configuration;
  configuration.ReferenceRangePhaseCorrection = 1.0f;  // bin 2
  // Settings come through the constructor, with no SetParameters call; the unique_ptr takes over
  // the raw pointer.
  std::unique_ptr<FlowNode> node(CreateNodeByTypeId<kPhaseNoiseCorrectionInplaceTypeId>(5, configuration));
  std::vector<SignalFrame> frames(1);
  const std::vector<uint32_t> inputs = {0};
  const frameConfig geometry = Geometry(3);
  WriteBaseband(frames[0], 1, 1, {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, -2.0f}, &geometry);
  ASSERT_EQ(node->Process(frames, inputs, 0), ProcessResult::Continue);
  const auto out = Baseband(frames[0]);
  // Bin 2 (0 − 2j) turns onto the positive real axis; bin 0 (1) turns by +90°.
  EXPECT_NEAR(out[2], 2.0f, 1e-6f);
  // With three bins the Q row starts at index 3, so index 5 is the Q value of bin 2.
  EXPECT_NEAR(out[5], 0.0f, 1e-6f);
  EXPECT_NEAR(out[0], 0.0f, 1e-6f);
  EXPECT_NEAR(out[3], 1.0f, 1e-6f);
}

}  // namespace
