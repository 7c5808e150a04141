// The detector node alone: its settings checks, Doppler window placement,
// the published state choosing channel and thresholds, the report of a class
// that never detected, the once-per-process geometry and bad input frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Core/Errors.h"
#include "Core/ParameterBuilder.h"
#include "Nodes/Quiral/QuiralDetector.h"
#include "Nodes/Quiral/testing/QuiralChainScene.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::QuiralIds;
namespace Serialization = Halvex::Serialization;

namespace {

// Checks the detector node in isolation, through whole frames and through its static helpers. The
// tests start from working settings, change what they are about and build a Detector, whose
// constructor configures the node and then builds it up, so a refusal from either step surfaces as
// an exception from the constructor. Run feeds one frame of constant samples and returns the
// detection record, after which Debug reads further arrays from that same output. The geometry
// tests depend on state shared by all detectors in the process, so their order of construction and
// runs matters.
TestParameterSet WorkingParameters() {
  TestParameterSet set;
  QuiralChain::PresenceParameters(set);
  return set;
}

std::vector<uint8_t> StateMessage(uint32_t state) {
  flatbuffers::FlatBufferBuilder fbb;
  const uint16_t one[] = {1};
  const uint32_t value[] = {state};
  const auto bytes = BuildParameterMessage(fbb, Ids::kPresenceStateUpdate, Ids::kPresenceStateSection,
                                           ParameterEntryInput<uint32_t>{Ids::kCurrentStateKey, value, one});
  // The bytes are copied into a vector because the builder that made the message ends with this
  // function.
  return {bytes.begin(), bytes.end()};
}

// Minimal samples [2, bins, 2]: channel 0 all `zero`, channel 1 all `one` (i and q alike).
void WriteSamples(SignalFrame& slot, uint32_t counter, float zero, float one, uint16_t bins = 18) {
  // Two channels of i and q per bin make 4 * bins values. Channel 1 starts at 2 * bins, which is
  // index 36 of 72 for 18 bins.
  std::vector<float> values(4 * bins, zero);
  std::fill(values.begin() + 2 * bins, values.end(), one);
  WriteArray<float>(slot, counter, counter * 100, kRadarJ5, Ids::kMinimalSamples, {2, bins, 2}, values);
}

// The node member is initialised before the constructor body runs, and Configure must come before
// BuildUp, which checks the settings as a whole.
struct Detector {
  explicit Detector(TestParameterSet parameters = WorkingParameters()) {
    node.Configure(parameters);
    node.node->BuildUp();
  }
  std::vector<uint32_t> Run(float zero, float one) {
    // The counter is raised first, so the first frame carries 1, and the detection record is
    // expected to begin with that number.
    WriteSamples(node.In(), ++counter, zero, one);
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
    return ReadValues<uint32_t>(node.Out(), Ids::kDetectionSignal, Ids::kDetections);
  }
  // Reads the output of the latest Run, so it must be called before the next frame replaces it.
  std::vector<float> Debug(uint32_t array) { return ReadValues<float>(node.Out(), Ids::kDebugSignal, array); }

  NodeUnderTest node{"QuiralDetectionNode"};
  uint32_t counter = 0;
};

// Each case spoils one setting of a working set, so the error can only come from that setting. The
// limits are probed at their edges: a zone from bin 4 with 15 bins ends at 18, one past the last
// bin, while the working 14 end at 17. The coefficient bound 0.99609375 is itself excluded, and a
// factor of 0 has to be caught before it divides NBins.
TEST(QuiralDetectorTest, BuildUpRefusesSettingsTheCoreCannotRunWith) {
  const std::string kNotEighteen = "QuiralDetector: NBins / factor must be 18";
  const std::string kBadReference = "QuiralDetector: PNCorrection.refBin must be 0 to 17";
  const std::string kBadCoefficient = "QuiralDetector: DCMap.coeffs must lie in [0, 0.99609375)";
  const struct {
    const char* name;
    uint32_t section, key;
    ValueBuilder value;
    std::string error;
  } cases[] = {
      {"NBins / factor not 18", Ids::kThresholdingSection, Ids::kNBinsKey, Int32Value({36}), kNotEighteen},
      {"factor 0", Ids::kRangeDecimSection, Ids::kFactorKey, Int32Value({0}), kNotEighteen},
      {"reference bin 18", Ids::kPnCorrectionSection, Ids::kRefBinKey, Int32Value({18}), kBadReference},
      {"reference bin -1", Ids::kPnCorrectionSection, Ids::kRefBinKey, Int32Value({-1}), kBadReference},
      {"zone past bin 17", Ids::kThresholdingSection, Ids::kZoneBinsKey, Int32Value({15}),
       "QuiralDetector: the detection zone must lie within the 18 bins"},
      {"coefficient 0.99609375", Ids::kDcMapSection, Ids::kCoeffsKey, FloatValue({0, 0, 0.99609375f, 0, 0}),
       kBadCoefficient},
      {"coefficient below 0", Ids::kDcMapSection, Ids::kCoeffsKey, FloatValue({0, -0.5f, 0, 0, 0}), kBadCoefficient},
      {"no FFT length", Ids::kRangeDopplerSection, Ids::kFftLengthKey, Int32Value({0}),
       "QuiralDetector: RangeDoppler.fftlength must be 1 to 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestParameterSet set = WorkingParameters();
    set.Set(c.section, c.key, c.value);
    try {
      // Building the temporary is the whole test. Reaching the next line means the setting was
      // accepted, and an exception of another type escapes the catch and fails the test.
      Detector{set};
      ADD_FAILURE() << "no error";
    } catch (const FlowConfigurationError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
  const struct {
    const char* name;
    uint32_t section, missingKey;
  } unset[] = {{"NBins unset", Ids::kThresholdingSection, Ids::kNBinsKey},
               {"factor unset", Ids::kRangeDecimSection, Ids::kFactorKey}};
  for (const auto& c : unset) {
    SCOPED_TRACE(c.name);
    TestParameterSet set = WorkingParameters();
    // The key is removed rather than zeroed, so these cases cover a setting that was not given at
    // all.
    set.Erase(c.section, c.missingKey);
    EXPECT_THROW(Detector{set}, FlowConfigurationError);
  }
  // Threshold vectors: none, unequal, longer than the table.
  NodeUnderTest bare("QuiralDetectionNode");
  // The inner catch checks the text and rethrows, so that EXPECT_THROW can still see the exception
  // and check its type. Here the node was not configured, and BuildUp is what reports the missing
  // thresholds.
  EXPECT_THROW(
      try { bare.node->BuildUp(); } catch (const FlowConfigurationError& e) {
        EXPECT_STREQ(e.what(), "Threshold vectors not configured correctly!");
        throw;
      },
      FlowConfigurationError);
  TestParameterSet unequal = WorkingParameters();
  // One vector gets 2 entries while the others keep 18. Unlike missing vectors, unequal ones are
  // already refused by Configure.
  unequal.Set(Ids::kThresholdingSection, Ids::kThresholdKeys[0], Int32Value({1, 2}));
  EXPECT_THROW(
      try { bare.Configure(unequal); } catch (const FlowConfigurationError& e) {
        EXPECT_STREQ(e.what(), "Threshold vectors not same size!");
        throw;
      },
      FlowConfigurationError);
  TestParameterSet tooLong = WorkingParameters();
  for (const uint32_t key : Ids::kThresholdKeys) {
    // All vectors get 19 entries, so they agree with each other and only their length is wrong.
    tooLong.Set(Ids::kThresholdingSection, key, Int32Value(std::vector<int32_t>(19, 5)));
  }
  EXPECT_THROW(Detector{tooLong}, FlowConfigurationError);
}

TEST(QuiralDetectorTest, DopplerWindowsArePlacedInTheFoldedSpectrum) {
  // At length 64 one unit of frequency spans 16 bins, so 0.0625 is bin 1, and -0.5 is bin -8,
  // which wraps to 64 - 8 = 56. An end at 2.0 would be bin 32 but stops at 31, the last of the
  // non-negative half, while ends at 3.0 and -0.5 are both expected at 32.
  const struct {
    float frequency;
    bool start;
    uint16_t bin;
  } cases[] = {
      {-0.5f, true, 56}, {2.0f, false, 31}, {3.0f, false, 32}, {0.0625f, true, 1},
      {0.0f, true, 0},   {-4.0f, true, 63}, {1.0f, false, 16}, {-0.5f, false, 32},
      {0.1f, true, 2},   {0.1f, false, 1},  // bin 1.6: a start rounds up, an end down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frequency) + (c.start ? " start" : " end"));
    EXPECT_EQ(c.start ? QuiralDetector::PlaceWindowStart(c.frequency, 64) : QuiralDetector::PlaceWindowEnd(c.frequency, 64),
              c.bin);
  }
  // A window placed empty is named at BuildUp.
  TestParameterSet set = WorkingParameters();
  // The first window runs from -0.5, bin 56, to 3.0, bin 32, so its start lies after its end. The
  // second stays usable, which shows that only the empty one is reported, counted from 1.
  set.Set(Ids::kRangeDopplerSection, Ids::kDopplerWindowStartKey, FloatValue({-0.5f, 0.0625f}))
      .Set(Ids::kRangeDopplerSection, Ids::kDopplerWindowEndKey, FloatValue({3.0f, 2.0f}));
  // The capture has to exist before the detector is built, since the warning comes from BuildUp.
  // Comparing the full list also rules out further warnings.
  LogCapture log;
  Detector detector(set);
  EXPECT_EQ(log.At(LogLevel::Warning),
            (std::vector<std::string>{"QuiralDetector: Doppler window 1 is empty (bins 56 to 32); it detects nothing"}));
}

TEST(QuiralDetectorTest, ThePublishedStateChoosesTheChannelAndIsStoredUpToFour) {
  Detector detector;
  // A class that never detected reports bin 1 and no power.
  EXPECT_EQ(detector.Run(0, 0), (std::vector<uint32_t>{1, 0, 0, 0, 0, 1, 1, 0, 0}));
  // A published 7 is stored as 4. State 2 is the only one of these that runs on channel 0. Each
  // expected state differs from the one before it, also at the switch from messages to direct
  // calls, so an update that had no effect would show.
  const struct {
    uint32_t published;
    uint32_t coreState;
    bool channelOne;
  } cases[] = {{7, 4, true}, {3, 3, true}, {2, 2, false}, {1, 1, true}, {0, 0, true}};
  auto& node = dynamic_cast<QuiralDetector&>(*detector.node.node);
  for (const bool message : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.published) + (message ? " by message" : " set directly"));
      if (message) {
        detector.node.Message(StateMessage(c.published));
      } else {
        node.SetStateFromPublishedParam(c.published);
      }
      // Different levels per channel, 300 for channel 0 and 700 for channel 1, make the source of
      // each debug row recognisable.
      const auto detections = detector.Run(300, 700);
      EXPECT_EQ(detections[7], c.coreState);
      // The core's channel shows in the input rows; its corrected samples land in that channel's rows.
      const auto input = detector.Debug(Ids::kDebugInputIq);
      ASSERT_EQ(input.size(), 4u * 18);
      // The expected input layout is the same for all states: channel 1 begins at row 0 and
      // channel 0 at row 2, index 36.
      EXPECT_EQ(input[0], 700.0f);
      EXPECT_EQ(input[2 * 18], 300.0f);
      const auto corrected = detector.Debug(Ids::kDebugCorrectedIq);
      // Each channel owns two rows of 18 values, so the halves start at 0 and 36. The used half
      // needs at least one value other than zero, and the other must be zero throughout.
      const std::size_t filled = c.channelOne ? 0 : 2 * 18, empty = c.channelOne ? 2 * 18 : 0;
      EXPECT_NE(std::count(corrected.begin() + filled, corrected.begin() + filled + 36, 0.0f), 36);
      EXPECT_EQ(std::count(corrected.begin() + empty, corrected.begin() + empty + 36, 0.0f), 36);
    }
  }
}

TEST(QuiralDetectorTest, EmbeddedStateKeepsOneToFour) {
  // Here a state above 4 becomes 0, whereas the published state is capped: 5 gives 0 by this
  // conversion, but a published 7 was stored as 4.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {5, 0}, {UINT32_MAX, 0}};
  for (const auto& [state, embedded] : cases) {
    EXPECT_EQ(QuiralDetector::ConvertToEmbeddedState(state), embedded) << state;
  }
}

TEST(QuiralDetectorTest, CoreResultsFillTheReportAndTheDebugLayouts) {
  quiral_v2_state core{};
  // The fields are detected flag, 0-based bin and power. The report counts bins from 1, so 4
  // becomes 5.
  core.result[QUIRAL_CLASS_MINOR] = {1, 4, 700};
  Quiral::DetectorAlgorithmOutput report;
  QuiralDetector::PopulateDetectionDataFromFW(core, report);
  EXPECT_EQ(std::make_tuple(report.minorDetected, report.minorBin, report.minorPower), std::make_tuple(1, 5, 700u));
  // The major class has not detected yet, so its bin stays at the initial 1 and its power at 0.
  EXPECT_EQ(std::make_tuple(report.majorDetected, report.majorBin, report.majorPower), std::make_tuple(0, 1, 0u));
  // The report is reused on purpose. Without a detection the earlier bin 5 must stay, the new bin
  // 9 must be ignored and the power must drop to 0 instead of 800.
  core.result[QUIRAL_CLASS_MINOR] = {0, 9, 800};
  core.result[QUIRAL_CLASS_MAJOR] = {1, 0, 900};
  QuiralDetector::PopulateDetectionDataFromFW(core, report);
  EXPECT_EQ(std::make_tuple(report.minorDetected, report.minorBin, report.minorPower), std::make_tuple(0, 5, 0u));
  EXPECT_EQ(std::make_tuple(report.majorDetected, report.majorBin, report.majorPower), std::make_tuple(1, 1, 900u));

  for (int16_t k = 0; k < 18; ++k) {
    core.corrected[k] = {k, static_cast<int16_t>(-k)};
    core.baseband[k] = {0x10000 + k, -0x10000 - k};  // narrowed to k and -k
    // The top bit makes this negative as int32_t, while the layout is expected to hold it as a
    // large positive number, so the power has to be read as unsigned before it becomes a float.
    core.power[k].i = static_cast<int32_t>(0x80000000u + static_cast<uint32_t>(k));
    core.power2[k].i = 10 * k;
  }
  // Channel 0 fills rows 2 and 3 of the IQ layouts and rows 0 and 1 of the power layout; 20 samples leave two 0.
  Quiral::Frame corrected, dcFree;
  Quiral::PowerFrame primary, secondary;
  QuiralDetector::PopulateDebugIqDataFromFW(core, 0, corrected, dcFree);
  QuiralDetector::PopulateDebugPowerDataFromFW(core, 0, primary, secondary);
  // The row length is deliberately more than the 18 bins. Rows are 20 apart, so the last real
  // sample of row 2 sits at 2 * 20 + 17 = 57 and the two cells after it stay zero.
  const std::size_t n = 20;
  for (const auto& layout :
       {QuiralDetector::CreateDebugIQOutput(corrected, n), QuiralDetector::CreateDebugIQOutput(dcFree, n)}) {
    ASSERT_EQ(layout.size(), 4 * n);
    EXPECT_EQ(std::count(layout.begin(), layout.begin() + 2 * n, 0.0f), static_cast<long>(2 * n));
    EXPECT_EQ(layout[2 * n + 17], 17.0f);
    EXPECT_EQ(layout[3 * n + 17], -17.0f);
    EXPECT_EQ(layout[3 * n + 18], 0.0f);
  }
  const auto power = QuiralDetector::CreateDebugPowerOutput(primary, secondary, n);
  ASSERT_EQ(power.size(), 4 * n);
  // Row 0 holds the primary power and row 1 the secondary, so bin 3 of the secondary is at index
  // 23 with 10 * 3 = 30.
  EXPECT_EQ(power[3], static_cast<float>(0x80000003u));
  EXPECT_EQ(power[n + 3], 30.0f);
  EXPECT_EQ(power[n + 18], 0.0f);
  EXPECT_EQ(std::count(power.begin() + 2 * n, power.end(), 0.0f), static_cast<long>(2 * n));

  // One frame: primary power in i, secondary in q, 16 bits each.
  Quiral::Frame powers;
  // Channel 0 has one sample and channel 1 two, so rows are two long and channel 0 is padded with
  // zeros. Its q of -1 reads as 65535 in 16 unsigned bits. Channel 1 is split into primary 2, 4
  // and secondary 3, 5.
  powers.samples[0] = {{1, -1}};
  powers.samples[1] = {{2, 3}, {4, 5}};
  EXPECT_EQ(QuiralDetector::CreateDebugPowerOutput(powers),
            (std::vector<float>{1, 0, 65535, 0, 2, 4, 3, 5}));
}

TEST(QuiralDetectorTest, ClearingTheRangeDopplerMatrixFillsRowsWithOne) {
  const struct {
    int16_t bins, length;
    std::size_t rows, columns;
  } cases[] = {{2, 3, 2, 3}, {40, 100, 18, 64}, {-1, 5, 0, 0}, {3, -2, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bins) + " x " + std::to_string(c.length));
    // A fresh zeroed core per case lets the loops tell untouched cells, still 0, from filled ones.
    quiral_v2_state core{};
    QuiralDetector::ClearRangeDopplerDebugMatrix(core, c.bins, c.length);
    for (std::size_t bin = 0; bin < QUIRAL_NUM_BINS; ++bin) {
      for (std::size_t j = 0; j < QUIRAL_FFT_LENGTH; ++j) {
        ASSERT_EQ(core.rangedoppler_map[bin][j], bin < c.rows && j < c.columns ? 1.0f : 0.0f) << bin << " " << j;
      }
    }
  }
}

TEST(QuiralDetectorTest, WithUseInputStateTheFrameCarriesTheState) {
  TestParameterSet set = WorkingParameters();
  // With this setting the state is taken from the frame's record, so no state message is sent; the
  // expected 3 differs from the 0 a new detector runs with.
  set.Set(Ids::kSyncSection, Ids::kUseInputStateKey, Int32Value({1}));
  Detector detector(set);
  WriteRawFrame(detector.node.In(), kRadarJ5,
                {{Ids::kMinimalSamples, FloatValue(std::vector<float>(72, 5.0f), {2, 18, 2})},
                 {Ids::kFirmwarePresence, UInt32Value({9, 8, 3, 6, 5, 4, 3, 2, 1}, {1, 9})}});
  ASSERT_EQ(detector.node.Process(), ProcessResult::Continue);
  EXPECT_EQ(ReadValues<uint32_t>(detector.node.Out(), Ids::kDetectionSignal, Ids::kDetections)[7], 3u);
  // The record is also expected to pass through to the debug output unchanged.
  EXPECT_EQ(ReadValues<uint32_t>(detector.node.Out(), Ids::kDebugSignal, Ids::kDebugFirmware),
            (std::vector<uint32_t>{9, 8, 3, 6, 5, 4, 3, 2, 1}));
}

TEST(QuiralDetectorTest, OnlyTheFirstFrameAfterTheLatestBuildUpCarriesTheGeometry) {
  QuiralDetector::ResetSharedGeometry();
  Detector first;
  first.Run(0, 0);
  EXPECT_NE(GetStateChanges(ReadSignalFrame(first.node.Out())), nullptr);
  // Building a second detector arms the shared geometry again. It has not run yet, so the next
  // frame of the first detector carries the geometry a second time.
  Detector second;
  first.Run(0, 0);
  EXPECT_NE(GetStateChanges(ReadSignalFrame(first.node.Out())), nullptr);
  const frameConfig geometry = ReadFrameConfig(GetStateChanges(ReadSignalFrame(first.node.Out())));
  EXPECT_EQ(geometry.numberOfBins, 18);
  EXPECT_EQ(geometry.rangeOffset, -0.42177501f);
  EXPECT_EQ(geometry.binLength, 0.1129f);
  EXPECT_EQ(geometry.decimationFactor, 2);
  // The second detector has not sent a geometry itself, yet its first frame has none, because the
  // first detector already used up the shared one.
  second.Run(0, 0);
  first.Run(0, 0);
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(second.node.Out())), nullptr);
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(first.node.Out())), nullptr);
}

TEST(QuiralDetectorTest, ACountMismatchOfAFixedSizeParameterIsLoggedAndIgnored) {
  NodeUnderTest node("QuiralDetectionNode");
  LogCapture log;
  TestParameterSet set;
  // Four coefficients are given where five are expected; the message names the expected count
  // first. Configure accepts the set without thresholds, since their absence is only reported by
  // BuildUp.
  set.Set(Ids::kDcMapSection, Ids::kCoeffsKey, FloatValue({0.5f, 0.5f, 0.5f, 0.5f}));
  node.Configure(set);
  EXPECT_EQ(log.At(LogLevel::Warning), (std::vector<std::string>{"Parameter size mismatch: 5 4"}));
}

TEST(QuiralDetectorTest, BadInputFramesFailTheFrame) {
  Detector detector;
  const auto samples = [](std::vector<float> values, std::vector<uint16_t> shape) {
    return std::pair<uint32_t, ValueBuilder>{Ids::kMinimalSamples, FloatValue(std::move(values), std::move(shape))};
  };
  // 72 values fill the shape 2 x 18 x 2 exactly. The cases below mostly keep data and shape
  // consistent, as with 2 x 36 or 2 x 10 x 2, so that only the rule named in the case is broken.
  const std::vector<float> full(72, 1.0f);
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, ValueBuilder>> arrays;
    bool runtimeError;  // the frame readers' type error rather than FlowProcessError
  } cases[] = {
      {"no samples", {}, false},
      {"samples of another type", {{Ids::kMinimalSamples, Int32Value(std::vector<int32_t>(72), {2, 18, 2})}}, true},
      {"two dimensions", {samples(full, {2, 36})}, false},
      {"data shorter than the shape", {samples(std::vector<float>(71, 1.0f), {2, 18, 2})}, false},
      {"fewer than 18 bins", {samples(std::vector<float>(40, 1.0f), {2, 10, 2})}, false},
      {"one channel", {samples(std::vector<float>(36, 1.0f), {1, 18, 2})}, false},
      {"record of one dimension", {samples(full, {2, 18, 2}), {Ids::kFirmwarePresence, UInt32Value({1, 2, 3}, {9})}}, false},
      {"record shorter than its shape", {samples(full, {2, 18, 2}), {Ids::kFirmwarePresence, UInt32Value({1, 2, 3}, {1, 9})}}, false},
      {"record of floats", {samples(full, {2, 18, 2}), {Ids::kFirmwarePresence, FloatValue(std::vector<float>(9), {1, 9})}}, true},
  };
  // One detector takes all the bad frames in turn, so the good frame at the end also shows that
  // none of them left it unusable.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRawFrame(detector.node.In(), kRadarJ5, c.arrays);
    if (c.runtimeError) {
      // The text is checked inside and the exception rethrown, because std::runtime_error alone
      // would be too broad to identify the type error.
      EXPECT_THROW(
          try { detector.node.Process(); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Semantic has bad datatype.");
            throw;
          },
          std::runtime_error);
    } else {
      EXPECT_THROW(detector.node.Process(), FlowProcessError);
    }
  }
  // A good frame still runs afterwards.
  EXPECT_EQ(detector.Run(0, 0).size(), 9u);
}

}  // namespace
