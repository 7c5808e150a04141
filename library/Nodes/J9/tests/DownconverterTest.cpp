// "IF_DownConv_Node" against a double-precision model of the chain written
// here: calibration, masks, geometry and parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Core/testing/AllocationCounter.h"
#include "DownconverterTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// The chain in double precision. The oscillator phase grows to thousands of
// radians; the node defines it in single precision, so the model takes that
// phase and computes everything from there in double.
std::vector<double> Reference(const DownconverterSetup& setup, const RfFrame& frame) {
  const std::size_t n = frame.bins;
  const auto rf = RfSamples(frame);
  // Bit 1 alone decides: Tx masks 2 and 3 both select the Tx1 entries, mask 1 the Tx0 entries.
  const std::size_t tx = (frame.txMask & 2u) != 0 ? 1 : 0;
  std::vector<double> out(std::size_t{frame.channels} * 2 * n, 0.0);
  for (std::size_t r = 0; r < frame.channels; ++r) {
    if ((frame.rxMask & (1u << r)) == 0) continue;
    // The tables run through the Rx channels of Tx0, then those of Tx1. With two channels, Tx1 and
    // Rx 0 give entry 2, which in kTwoByTwo means offset 1, 120 degrees and gain 1.3.
    const std::size_t entry = tx * frame.channels + r;
    const auto offset = static_cast<std::size_t>(setup.calibration.offsets[entry]);
    std::vector<double> i(n, 0.0), q(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
      // The offset pulls samples towards bin 0 and leaves zeros at the end: with offset 3 and 150
      // bins, bin 0 reads sample 3 and bins 147 to 149 are zero.
      const double x = k + offset < n ? rf[r * n + k + offset] : 0.0;
      const float phase = (static_cast<float>(k) / 2.1e9f) * (6.2831855f * 7.875e9f);
      i[k] = x * setup.ampScaling * std::cos(static_cast<double>(phase));
      q[k] = -x * setup.ampScaling * std::sin(static_cast<double>(phase));
    }
    const auto filter = [&](const std::vector<double>& x) {
      std::vector<double> y(n, 0.0);
      for (std::size_t k = 0; k < n; ++k) {
        // Causal filter: fir[0] weights the current bin and samples before bin 0 count as zero.
        // With taps 0.25, 0.5, 0.25, y[1] is 0.25 * x[1] + 0.5 * x[0].
        for (std::size_t j = 0; j < setup.fir.size() && j <= k; ++j) y[k] += setup.fir[j] * x[k - j];
      }
      return y;
    };
    i = filter(i);
    q = filter(q);
    const double phi = setup.calibration.phase[entry] * M_PI / 180.0;
    // a and b are the real and imaginary part of one complex gain, so the loop below turns each
    // I/Q pair by phi and scales it by amp in a single multiplication.
    const double a = std::cos(phi) * setup.calibration.amp[entry];
    const double b = std::sin(phi) * setup.calibration.amp[entry];
    const double theta =
        setup.iqBalance && r < setup.iqDelay.size() ? setup.iqDelay[r] * 2.0 * M_PI * 7.875e9 / 1e9 : 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double gi = a * i[k] - b * q[k];
      const double gq = a * q[k] + b * i[k];
      out[r * 2 * n + k] = gi * std::cos(theta);
      out[r * 2 * n + n + k] = gq - gi * std::sin(theta);
    }
  }
  return out;
}

// Root of the summed squared differences over the summed squares of the expected values, so one
// bound fits signals of any level. `actual` must be at least as long as `expected`, and `expected`
// must not be all zero, or the division has no usable result.
double RelativeError(const std::vector<float>& actual, const std::vector<double>& expected) {
  double difference = 0.0;
  double norm = 0.0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    difference += (actual[k] - expected[k]) * (actual[k] - expected[k]);
    norm += expected[k] * expected[k];
  }
  return std::sqrt(difference / norm);
}

TEST(DownconverterTest, MatchesTheDoublePrecisionChain) {
  DownconverterSetup custom;
  custom.custom = true;
  // Ten taps without symmetry, so a filter that ran through them backwards would give another
  // result.
  custom.fir = {0.05f, -0.1f, 0.2f, 0.4f, 0.2f, -0.1f, 0.05f, 0.3f, 0.1f, 0.02f};
  custom.ampScaling = 0.5f;
  custom.iqBalance = true;
  custom.iqDelay = {0.013f, -0.021f};
  DownconverterSetup oneChannel;
  oneChannel.numTx = 1;
  // One Tx and one Rx need a single calibration entry. Its offset of 5 empties the last five of
  // the 40 bins before filtering.
  oneChannel.calibration = {{5}, {-60.0f}, {2.0f}};
  struct Case {
    const char* name;
    DownconverterSetup setup;
    RfFrame frame;
  };
  const Case cases[] = {
      {"device calibration, Tx0, two blocks and a part", DownconverterSetup{}, RfFrame{}},
      {"custom calibration, Tx1, 192 bins, IQ balance", custom, RfFrame{2, 192, 2}},
      {"one channel shorter than a block", oneChannel, RfFrame{1, 40, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownconverterUnderTest node(c.setup);
    // A second frame checks that nothing of the first carries over.
    for (int seed : {1, 2}) {
      RfFrame frame = c.frame;
      frame.seed = seed;
      // The counter changes with the seed, 41 and then 42, so a header kept from the first frame
      // would show.
      frame.counter = 40 + seed;
      const auto out = node.Run(frame);
      EXPECT_EQ(ReadShape(node.node.Out(), kRadarJ9, kBasebandFloat),
                (std::vector<uint16_t>{static_cast<uint16_t>(frame.channels), 2, static_cast<uint16_t>(frame.bins)}));
      // Must stop the test on a mismatch, because RelativeError indexes `out` by the length of the
      // reference.
      ASSERT_EQ(out.size(), std::size_t{frame.channels} * 2 * frame.bins);
      EXPECT_LE(RelativeError(out, Reference(c.setup, frame)), 1e-4);
      const auto* written = ReadSignalFrame(node.node.Out());
      EXPECT_EQ(written->counter(), frame.counter);
      EXPECT_EQ(written->timestamp(), frame.timestamp);
      EXPECT_EQ(ReadValues<uint32_t>(node.node.Out(), kRadarJ9, kTxMask), std::vector<uint32_t>{frame.txMask});
      EXPECT_EQ(ReadValues<uint32_t>(node.node.Out(), kRadarJ9, kRxMask), std::vector<uint32_t>{frame.rxMask});
    }
  }
}

TEST(DownconverterTest, SingleTapFirScalesTheMixedSignal) {
  DownconverterSetup setup;
  setup.numTx = 1;
  // Neutral calibration for one Tx and two Rx: no shift, no turn, gain 1. Only the mixing and the
  // single tap remain in the output.
  setup.calibration = {{0, 0}, {0.0f, 0.0f}, {1.0f, 1.0f}};
  setup.fir = {0.75f};
  DownconverterUnderTest node(setup);
  const RfFrame frame{2, 100};
  const auto out = node.Run(frame);
  const auto rf = RfSamples(frame);
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t k = 0; k < 100; ++k) {
      // Computed in float throughout, as in Reference, because the comparison below allows only a
      // few units in the last place.
      const float phase = (static_cast<float>(k) / 2.1e9f) * (6.2831855f * 7.875e9f);
      const float x = rf[r * 100 + k];
      EXPECT_FLOAT_EQ(out[r * 200 + k], 0.75f * (x * std::cos(phase))) << r << " " << k;
      EXPECT_FLOAT_EQ(out[r * 200 + 100 + k], 0.75f * (x * -std::sin(phase))) << r << " " << k;
    }
  }
}

TEST(DownconverterTest, MasksPickTheChannelsAndTheTransmitter) {
  // Bool masks are what the old-format converter writes.
  for (const bool boolMasks : {false, true}) {
    SCOPED_TRACE(boolMasks ? "Bool masks" : "UInt32 masks");
    const auto run = [&](uint32_t tx, uint32_t rx) {
      // A new node for each run, so no mask setting can influence the next one and the outputs can
      // be compared exactly.
      DownconverterUnderTest node{DownconverterSetup{}};
      RfFrame frame;
      frame.txMask = tx;
      frame.rxMask = rx;
      frame.boolMasks = boolMasks;
      return node.Run(frame);
    };
    const auto full = run(2, 3);
    const auto channel0 = run(2, 1);
    const std::size_t row = 2 * 150;
    EXPECT_EQ(std::vector<float>(channel0.begin(), channel0.begin() + row),
              std::vector<float>(full.begin(), full.begin() + row));
    EXPECT_EQ(std::vector<float>(channel0.begin() + row, channel0.end()), std::vector<float>(row, 0.0f));
    EXPECT_EQ(run(3, 3), full) << "Tx mask 3 is Tx1";
    // The Tx0 and Tx1 entries of kTwoByTwo differ, so equal outputs would mean the Tx mask was not
    // used.
    EXPECT_NE(run(1, 3), full);
  }
}

TEST(DownconverterTest, EachTransmittersFirstFrameCarriesTheGeometry) {
  DownconverterSetup setup;
  setup.rangeOffset = 0.42f;
  DownconverterUnderTest node(setup);
  const uint32_t txOfFrame[] = {1, 1, 2, 3, 1, 2};
  // True at the first Tx0 frame and the first Tx1 frame. Frame 3 has mask 3, which counts as Tx1,
  // and so carries nothing new.
  const bool carries[] = {true, false, true, false, false, false};
  for (std::size_t f = 0; f < std::size(txOfFrame); ++f) {
    SCOPED_TRACE(f);
    RfFrame frame;
    frame.txMask = txOfFrame[f];
    // Only frame 0 brings state changes of its own, so the geometry at frame 2 cannot be something
    // passed on from that frame's input.
    frame.sampleId = f == 0 ? std::optional<int32_t>(kSampleId) : std::nullopt;
    node.Run(frame);
    const auto* stateChanges = GetStateChanges(ReadSignalFrame(node.node.Out()));
    ASSERT_EQ(stateChanges != nullptr, carries[f]);
    if (carries[f]) {
      const frameConfig geometry = ReadFrameConfig(stateChanges);
      EXPECT_EQ(geometry.numberOfBins, 150);
      EXPECT_FLOAT_EQ(geometry.binLength, 0.0714f);
      EXPECT_FLOAT_EQ(geometry.rangeOffset, 0.42f);
      EXPECT_EQ(geometry.decimationFactor, 1);
    }
  }
}

TEST(DownconverterTest, FixedKeysAreReadUnderTheirNamesToo) {
  DownconverterSetup setup;
  setup.fir = {0.1f, 0.6f, 0.3f};
  setup.iqBalance = true;
  setup.iqDelay = {0.02f, 0.01f};
  const RfFrame frame{2, 150, 2};
  // The baseline, with these keys under their fixed ids.
  const auto expected = DownconverterUnderTest(setup).Run(frame);
  const struct {
    uint32_t fixed;
    const char* name;
    ValueBuilder value;
  } keys[] = {{kNumTx, "NumTxChannels", Int32Value({setup.numTx})},
              {kUseIQ, "UseIQPhaseBalanceCompensation", BoolValue({1})},
              {kIQDelay, "IQPhaseBalanceDelay", FloatValue(setup.iqDelay)},
              {kFir, "FIRCoefficients", FloatValue(setup.fir)}};
  for (const auto& key : keys) {
    SCOPED_TRACE(key.name);
    // If both ids were equal, the move below would change nothing and the comparison would prove
    // nothing.
    ASSERT_NE(key.fixed, Fnv1a(key.name));
    // The same set with that key moved to its name's hash.
    TestParameterSet renamed = Parameters(setup).Erase(kNodeSection, key.fixed);
    renamed.Set(kNodeSection, Fnv1a(key.name), key.value);
    EXPECT_EQ(DownconverterUnderTest(renamed).Run(frame), expected);
  }
}

TEST(DownconverterTest, CalibrationAfterTheFirstFrameIsIgnoredWithAWarning) {
  DownconverterSetup setup;
  // Given while the balance is still off, so that turning on the switch alone is enough at the
  // end.
  setup.iqDelay = {0.02f, 0.03f};
  DownconverterUnderTest node(setup);
  RfFrame frame;
  const auto before = node.Run(frame);
  // Starts after the first frame, so it collects what the second Configure and the frames after it
  // log.
  LogCapture log;
  DownconverterSetup changed = setup;
  changed.custom = true;
  // Every entry differs from the first calibration, so output equal to `before` shows that none of
  // it was taken over.
  changed.calibration = {{1, 1, 1, 1}, {90.0f, 90.0f, 90.0f, 90.0f}, {3.0f, 3.0f, 3.0f, 3.0f}};
  changed.fir = {1.0f};
  node.node.Configure(Parameters(changed));
  frame.sampleId.reset();
  EXPECT_EQ(node.Run(frame), before);
  const auto warnings = log.At(LogLevel::Warning);
  for (const char* name :
       {"RangeBinIndexOffset", "PhaseOffset", "SteeringAmp", "FIRCoefficients", "UseCustomCalibrationParameters"}) {
    const std::string text = std::string("Downconverter: ") + name + " given after initialisation is ignored";
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), text), warnings.end()) << name;
  }
  // The IQ-balance switch stays live.
  node.node.Configure(OwnSection({{kUseIQ, BoolValue({1})}}));
  // `setup` still holds the original calibration and filter, so the model differs from the first
  // run only by the balance.
  setup.iqBalance = true;
  EXPECT_LE(RelativeError(node.Run(frame), Reference(setup, frame)), 1e-4);
}

TEST(DownconverterTest, AllocatesNothingPerFrameOnceItsBuildersHaveGrown) {
  DownconverterUnderTest node{DownconverterSetup{}};
  // Both transmitters have to be warmed up, since the first frame of each also carries the
  // geometry. The second run of each covers the frame without it.
  for (const uint32_t tx : {1u, 2u}) {
    RfFrame frame;
    frame.txMask = tx;
    frame.bins = 192;
    node.Run(frame);
    node.Run(frame);
  }
  // The input stays in its slot; each Process writes the output slot anew.
  const uint64_t before = Halvex::Corvane::Testing::ThreadAllocationCount();
  // Calls Process directly because Run builds vectors for the samples and the output, which would
  // be counted too.
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_EQ(node.node.Process(), ProcessResult::Continue);
  }
  EXPECT_EQ(Halvex::Corvane::Testing::ThreadAllocationCount() - before, 0u);
}

}  // namespace
