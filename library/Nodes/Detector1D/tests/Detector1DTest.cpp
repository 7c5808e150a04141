/*
 * Drives the Detector1D node from outside: settings go in through Configure, BuildUp prepares the
 * node, Process takes a baseband frame, and the tests read the arrays of the output frame back.
 * Each case is stated as a power per bin, which WritePowers turns into samples, so expected hits
 * can be worked out by comparing powers with thresholds. The geometry (bin count, first range, bin
 * length) travels in a frame and is kept for later ones, so a test has to send it before it can
 * expect output. The last test builds the node from a typed record instead of parameter sections.
 */
#include <gtest/gtest.h>

#include <boost/numeric/conversion/cast.hpp>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/Detector1D/Detector1D.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// Fixed ids of the node's settings. A setting can also be addressed by the Fnv1a hash of its name,
// as the skip test does.
constexpr uint32_t kUseNormalization = 1014682669;
constexpr uint32_t kNormalizationFactor = 305539709;
constexpr uint32_t kMaxNumDetections = 1414105503;
constexpr uint32_t kMaxNumClusters = 1019563164;
constexpr uint32_t kEnableDebug = 4049167417;
constexpr uint32_t kSkipFrames = 1597199433;
constexpr uint32_t kSensitivityLevel = 2696375154;
constexpr uint32_t kUseMofN = 2669716497;
constexpr uint32_t kM = 3356228888;
constexpr uint32_t kN = 3406561745;
constexpr uint32_t kThresholds = 595906679;
constexpr uint32_t kThresholdRanges = 2694217432;

// Ids for reading the output frame: kCluster selects the signal, the others select an array within
// it.
constexpr uint32_t kCluster = 3217114957;
constexpr uint32_t kNodeletId = 118236533;
constexpr uint32_t kDetections = 1172875112;
constexpr uint32_t kClusterRows = 1625584073;
constexpr uint32_t kThresholdPerBin = 3308802387;
constexpr uint32_t kPowerPerBin = 3501619502;
constexpr uint32_t kRangePerBin = 4259009524;

// A frame whose bin powers are `powers` (I = √p, Q = 0).
void WritePowers(SignalFrame& slot, uint32_t counter, const std::vector<float>& powers, const frameConfig* geometry) {
  std::vector<float> rows(2 * powers.size(), 0.0f);
  for (std::size_t i = 0; i < powers.size(); ++i) {
    rows[i] = std::sqrt(powers[i]);
  }
  // The timestamp is derived from the counter, so frame 3 carries 1003. A null geometry writes a
  // frame without state changes.
  WriteBaseband(slot, counter, 1000 + counter, rows, geometry);
}

// A flat 0 dB threshold (power 1) over bins of 1 m from 0 m.
TestParameterSet FlatThreshold(std::initializer_list<std::pair<uint32_t, ValueBuilder>> settings) {
  // Two breakpoints of 0 dB at 0 m and 100 m make the threshold 10^(0/10) = 1 at every bin between
  // them, so a bin is a hit exactly when its power exceeds 1.
  TestParameterSet parameters = OwnSection(settings);
  parameters.Set(kNodeSection, kThresholds, FloatValue({0.0f, 0.0f}));
  parameters.Set(kNodeSection, kThresholdRanges, FloatValue({0.0f, 100.0f}));
  return parameters;
}

// Parallel vectors: entry k of both comes from cluster row k.
struct Clusters {
  std::vector<float> ranges;
  std::vector<float> powers;
};

Clusters ReadClusters(SignalFrame& slot) {
  const auto rows = ReadValues<float>(slot, kCluster, kClusterRows);
  Clusters clusters;
  // Rows are ten floats wide, with the range in column 1 and the power in column 7, the positions
  // runThresholding fills. A change of the row layout there has to be repeated here.
  for (std::size_t row = 0; row + 10 <= rows.size(); row += 10) {
    clusters.ranges.push_back(rows[row + 1]);
    clusters.powers.push_back(rows[row + 7]);
  }
  return clusters;
}

// Covers both clustering modes on small profiles. With bins of 1 m starting at 0 m the reported
// range equals the bin index, so clusterBins can be compared with the ranges directly.
TEST(Detector1DTest, ClustersRunsOfHitsAtPeaksOrByMOfN) {
  struct Case {
    std::string name;
    TestParameterSet parameters;
    std::vector<float> powers;
    std::vector<float> clusterBins;
  };
  // Peak mode applies where kUseMofN is not set. In the M of N cases only a hit can yield a
  // cluster: for 0, 5, 5, 5, 0, 0 with 2 of 3, bin 1 has one hit in its window, bins 2 and 3 have
  // two and three, and bin 4 still has two behind it but is itself a miss.
  const Case cases[] = {
      {"peak then fall: the peak and the run's end",
       FlatThreshold({{kMaxNumClusters, Int32Value({10})}}),
       {0.5f, 5, 9, 7, 0.5f, 0.5f},
       {2, 3}},
      {"rising run: its last bin", FlatThreshold({{kMaxNumClusters, Int32Value({10})}}), {0.5f, 5, 7, 9, 0.5f}, {3}},
      {"power equal to the threshold is a miss",
       FlatThreshold({{kMaxNumClusters, Int32Value({10})}}),
       {1.0f, 2.0f, 1.0f},
       {1}},
      {"max clusters limits peak mode", FlatThreshold({{kMaxNumClusters, Int32Value({1})}}), {5, 0, 5, 0}, {0}},
      {"a hit in the last bin closes its run", FlatThreshold({{kMaxNumClusters, Int32Value({10})}}), {0, 3, 4}, {2}},
      {"2 of 3: isolated hits give nothing",
       FlatThreshold({{kUseMofN, BoolValue({1})}, {kM, Int32Value({2})}, {kN, Int32Value({3})}}),
       {5, 0, 0, 5, 0, 0, 5},
       {}},
      {"2 of 3: adjacent hits",
       FlatThreshold({{kUseMofN, BoolValue({1})}, {kM, Int32Value({2})}, {kN, Int32Value({3})}}),
       {0, 5, 5, 5, 0, 0},
       {2, 3}},
      {"2 of 3: a gap of one still counts",
       FlatThreshold({{kUseMofN, BoolValue({1})}, {kM, Int32Value({2})}, {kN, Int32Value({3})}}),
       {5, 0, 5, 0, 0, 5},
       {2}},
      {"M of 0: every hit, unlimited by max clusters",
       FlatThreshold({{kUseMofN, BoolValue({1})}, {kM, Int32Value({0})}, {kN, Int32Value({1})}}),
       {5, 0, 5, 5},
       {0, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh node for each case keeps settings and geometry from carrying over to the next one.
    NodeUnderTest node("Detector1D");
    node.Configure(c.parameters);
    node.node->BuildUp();
    // The bin count follows the case's profile, so the geometry and the frame agree on the length.
    const frameConfig geometry{true, static_cast<int32_t>(c.powers.size()), 0.0f, 1.0f, 1};
    WritePowers(node.In(), 1, c.powers, &geometry);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    const Clusters clusters = ReadClusters(node.Out());
    EXPECT_EQ(clusters.ranges, c.clusterBins);  // 1 m bins from 0 m: range = bin
    for (std::size_t k = 0; k < clusters.powers.size(); ++k) {
      EXPECT_FLOAT_EQ(clusters.powers[k], c.powers[static_cast<std::size_t>(c.clusterBins[k])]);
    }
  }
}

// Checks the whole debug output with a two-level threshold table, a first bin that is not at range
// 0, and a detection limit lower than the number of hits.
TEST(Detector1DTest, DebugFrameCarriesDetectionsAndPerBinArrays) {
  // The 31 is the nodelet id expected back in the output frame below.
  NodeUnderTest node("Detector1D", 1, 31);
  TestParameterSet parameters = OwnSection({{kEnableDebug, BoolValue({1})},
                                            {kMaxNumDetections, Int32Value({2})},
                                            {kMaxNumClusters, Int32Value({5})},
                                            {kUseNormalization, BoolValue({1})},
                                            {kNormalizationFactor, FloatValue({2.0f})},
                                            {kSensitivityLevel, Int32Value({2})}});
  // Two levels of three breakpoints; level 2 is selected.
  parameters.Set(kNodeSection, kThresholds, FloatValue({10, 20, 20, 0, 10, 30}, {2, 3}));
  // Level 2 is the second row of each table: 0, 10 and 30 dB at 0.2, 5.2 and 7.2 m. The first row
  // would give 10 dB at bin 0, so picking the wrong level shows at once.
  parameters.Set(kNodeSection, kThresholdRanges, FloatValue({0.2f, 2.2f, 10.2f, 0.2f, 5.2f, 7.2f}, {2, 3}));
  node.Configure(parameters);
  node.node->BuildUp();
  constexpr std::size_t kBins = 200;
  const frameConfig geometry{true, kBins, 0.2f, 0.05f, 1};
  // After normalisation the background is 0.25 * 2 = 0.5, below the lowest threshold of 1 at bin
  // 0, so only the three raised bins can be hits.
  std::vector<float> powers(kBins, 0.25f);
  powers[40] = powers[41] = powers[120] = 1e6f;
  WritePowers(node.In(), 3, powers, &geometry);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);

  const auto* frame = ReadSignalFrame(node.Out());
  EXPECT_EQ(frame->counter(), 3u);
  EXPECT_EQ(frame->timestamp(), 1003u);
  EXPECT_TRUE(ReadFrameConfig(GetStateChanges(frame)).valid);
  EXPECT_EQ(ReadValues<uint32_t>(node.Out(), kCluster, kNodeletId), std::vector<uint32_t>{31});

  // Level 2 over ranges shifted to 0, 5, 7 m: 2 dB per metre, then 10 dB per metre beyond 5 m.
  const auto thresholds = ReadValues<float>(node.Out(), kCluster, kThresholdPerBin);
  const auto ranges = ReadValues<float>(node.Out(), kCluster, kRangePerBin);
  ASSERT_EQ(thresholds.size(), kBins);
  ASSERT_EQ(ranges.size(), kBins);
  // Bins 99 and 100 sit on either side of the 5 m breakpoint, where both formulas give 10 dB at x
  // = 5. Bins 150 and 199 lie beyond the last breakpoint at 7 m and expect the slope of the last
  // segment to continue.
  for (const std::size_t bin : {0u, 40u, 99u, 100u, 150u, 199u}) {
    // x is the distance from the first bin, 0.2 m less than the bin's range. Bin 40 has x = 2 m,
    // hence 4 dB or a power of about 2.5.
    const double x = bin * 0.05;
    const double dB = x <= 5.0 ? 2.0 * x : 10.0 + 10.0 * (x - 5.0);
    // Comparing the ratio with 1 makes the tolerance relative, which matters as the thresholds run
    // from 1 at bin 0 to about 890000 (59.5 dB) at bin 199.
    EXPECT_NEAR(thresholds[bin] / std::pow(10.0, dB / 10.0), 1.0, 1e-4) << "bin " << bin;
    EXPECT_NEAR(ranges[bin], x + 0.2, 1e-5) << "bin " << bin;
  }
  const auto power = ReadValues<float>(node.Out(), kCluster, kPowerPerBin);
  ASSERT_EQ(power.size(), kBins);
  EXPECT_FLOAT_EQ(power[0], 0.5f) << "normalised by 2";
  EXPECT_FLOAT_EQ(power[41], 2e6f);

  // Three hits, two detection rows kept; clusters at the end of each run.
  EXPECT_EQ(ReadShape(node.Out(), kCluster, kDetections), (std::vector<uint16_t>{2, 4}));
  EXPECT_EQ(ReadValues<float>(node.Out(), kCluster, kDetections), (std::vector<float>{40, 0, 2e6f, 0, 41, 0, 2e6f, 0}));
  // Bins 40 and 41 have equal power, so the strict comparison rejects 40 and the run yields a row
  // only at 41. Bin 120 is a run of its own. The detection limit of 2 does not hold back this
  // second cluster.
  EXPECT_EQ(ReadShape(node.Out(), kCluster, kClusterRows), (std::vector<uint16_t>{2, 10}));
  EXPECT_EQ(ReadValues<float>(node.Out(), kCluster, kClusterRows),
            (std::vector<float>{0, ranges[41], 0, 0, 0, 0, 0, 2e6f, 0, 0, 0, ranges[120], 0, 0, 0, 0, 0, 2e6f, 0, 0}));

  // The second frame brings no geometry. It is still processed with the one kept from the first,
  // and the output announces no state change again.
  WritePowers(node.In(), 4, powers, nullptr);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(node.Out())), nullptr) << "geometry in the first frame only";
}

// The thresholds of bins 0 to 9 are NaN. No power compares greater than NaN, so these bins stay
// misses although their power of 5 is above the flat threshold of 1.
TEST(Detector1DTest, BinsBeforeTheFirstRangeGetNoThresholdAndNoHits) {
  NodeUnderTest node("Detector1D");
  node.Configure(FlatThreshold({{kEnableDebug, BoolValue({1})}, {kMaxNumClusters, Int32Value({10})}}));
  node.node->BuildUp();
  // Bins start 0.5 m before range 0: (0 + 0.5)/0.05 + 0.5 gives first bin 10.
  const frameConfig geometry{true, 20, -0.5f, 0.05f, 1};
  WritePowers(node.In(), 1, std::vector<float>(20, 5.0f), &geometry);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  const auto thresholds = ReadValues<float>(node.Out(), kCluster, kThresholdPerBin);
  ASSERT_EQ(thresholds.size(), 20u);
  for (std::size_t bin = 0; bin < 20; ++bin) {
    EXPECT_EQ(std::isnan(thresholds[bin]), bin < 10) << "bin " << bin;
  }
  // Bins 10 to 19 are one plateau of equal power, which gives a single cluster at bin 19.
  EXPECT_EQ(ReadClusters(node.Out()).ranges.size(), 1u) << "one run from bin 10 to the end";
}

// The frame without geometry gives Break and does not use up a skip: with SkipFrames 3, frames 1
// to 3 give Break as well and frame 4 is the first to pass.
TEST(Detector1DTest, SkippedFramesAndFramesBeforeTheGeometryGiveBreak) {
  NodeUnderTest node("Detector1D");
  // Named by its hash rather than its fixed id: both are read.
  node.Configure(FlatThreshold({{Fnv1a("SkipFrames"), Int32Value({3})}}));
  node.node->BuildUp();
  const frameConfig geometry{true, 4, 0.0f, 1.0f, 1};
  WritePowers(node.In(), 0, {0, 0, 0, 0}, nullptr);
  EXPECT_EQ(node.Process(), ProcessResult::Break);
  std::vector<ProcessResult> results;
  for (uint32_t frame = 1; frame <= 5; ++frame) {
    // The geometry comes with a frame that is itself skipped. Frames 4 and 5 carry none, so they
    // can only succeed if a skipped frame's geometry is kept.
    WritePowers(node.In(), frame, {0, 0, 0, 0}, frame == 1 ? &geometry : nullptr);
    results.push_back(node.Process());
  }
  EXPECT_EQ(results, (std::vector<ProcessResult>{ProcessResult::Break, ProcessResult::Break, ProcessResult::Break,
                                                 ProcessResult::Continue, ProcessResult::Continue}));
  EXPECT_EQ(ReadSignalFrame(node.Out())->counter(), 5u);
}

// A table without a level dimension accepts level 1 and also 0 and negative levels, while level 2
// is beyond it and makes BuildUp throw.
TEST(Detector1DTest, OneDimensionalTableIsOneLevel) {
  for (const int32_t level : {1, 0, -4}) {
    NodeUnderTest node("Detector1D");
    node.Configure(FlatThreshold({{kSensitivityLevel, Int32Value({level})}}));
    EXPECT_NO_THROW(node.node->BuildUp()) << level;
  }
  NodeUnderTest node("Detector1D");
  node.Configure(FlatThreshold({{kSensitivityLevel, Int32Value({2})}}));
  EXPECT_THROW(node.node->BuildUp(), FlowProcessError);
}

// Bad settings are tried first, each on its own node, then frames that do not suit a correctly
// built node.
TEST(Detector1DTest, BadSettingsAndFramesAreRefused) {
  struct Case {
    std::string name;
    TestParameterSet parameters;
    std::string message;
  };
  // Unlike FlatThreshold, this sets nothing but the two tables, so a case fails on its tables and
  // not on another setting.
  auto tables = [](ValueBuilder thresholds, ValueBuilder ranges) {
    TestParameterSet parameters;
    parameters.Set(kNodeSection, kThresholds, thresholds);
    parameters.Set(kNodeSection, kThresholdRanges, ranges);
    return parameters;
  };
  const std::string shapes = "The thresholds and their corresponding range arrays must have an equal shape.";
  // The limits are tested one step beyond the edge: 11 breakpoints against 10, N of 6 against a
  // window of 5, M of 3 against N of 2, and -1 for a count held as unsigned.
  const Case cases[] = {
      {"table shapes differ", tables(FloatValue({1, 2, 3}), FloatValue({1, 2, 3, 4})), shapes},
      {"table extents differ", tables(FloatValue({1, 2, 3, 4}, {2, 2}), FloatValue({1, 2, 3, 4}, {1, 4})), shapes},
      {"thresholds alone", OwnSection({{kThresholds, FloatValue({1, 2})}}), shapes},
      {"eleven breakpoints", tables(FloatValue(std::vector<float>(11)), FloatValue(std::vector<float>(11))),
       "Detector1D threshold tables hold at most 10 levels of 10 breakpoints."},
      {"data shorter than the shape", tables(FloatValue({1, 2, 3}, {2, 2}), FloatValue({1, 2, 3}, {2, 2})),
       "Detector1D threshold table holds fewer values than its shape."},
      {"no table", OwnSection({}), "Invalid SensitivityLevel."},
      {"level beyond the table", FlatThreshold({{kSensitivityLevel, Int32Value({3})}}), "Invalid SensitivityLevel."},
      {"window too long", FlatThreshold({{kN, Int32Value({6})}}),
       "Specified N in Detector1D is bigger than maximum allowed size of buffer."},
      {"M above N", FlatThreshold({{kM, Int32Value({3})}, {kN, Int32Value({2})}}),
       "Invalid M/N configuration in Detector1D: M > N."},
      {"negative N", FlatThreshold({{kN, Int32Value({-1})}}), "bad numeric conversion: negative overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("Detector1D");
    // Configure and BuildUp share the try block, so a case passes whichever of the two refuses the
    // setting.
    try {
      node.Configure(c.parameters);
      node.node->BuildUp();
      ADD_FAILURE() << "expected an error";
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }

  NodeUnderTest node("Detector1D");
  node.Configure(FlatThreshold({}));
  node.node->BuildUp();
  const frameConfig geometry{true, 4, 0.0f, 1.0f, 1};
  // A frame of valid shape and size but under another signal, so the signal check is what has to
  // refuse it.
  WriteSignalFrame(node.In(), [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrame(fbb, {2, 4}, 1, 1, kRadarJ9, kBasebandFloat, std::vector<float>(8),
                            createStateChanges(fbb, geometry));
  });
  try {
    node.Process();
    ADD_FAILURE() << "expected an error";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "Detector1D expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32.");
  }
  // Fewer bins than the geometry promises.
  WritePowers(node.In(), 2, {0, 0, 0}, nullptr);
  // This frame has no geometry, so the four bins it falls short of come from the refused frame
  // before it. Without a stored geometry, Process would return Break and not throw.
  EXPECT_THROW(node.Process(), std::out_of_range);
}

// The per-bin tables follow the geometry, so a damaged one (with a bin
// length that puts 999.9 m far out) must be refused before they are built.
TEST(Detector1DTest, RefusesAGeometryNoJ5FrameCanHave) {
  NodeUnderTest node("Detector1D");
  node.Configure(FlatThreshold({}));
  node.node->BuildUp();
  // Two billion bins would need about 8 GB for each float table, while the frame itself holds
  // three bins. The refusal has to come from the geometry alone, before any allocation.
  const frameConfig geometry{true, 2000000000, 0.0f, 1e-6f, 1};
  WritePowers(node.In(), 1, {0, 0, 0}, &geometry);
  try {
    node.Process();
    ADD_FAILURE() << "expected an error";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "way too much float data");
  }
}

// Takes the typed route: CreateNodeByTypeId gets the settings as a record, with one pushed vector
// per level, and no parameter ids are involved.
TEST(Detector1DTest, ConfigurationRecordBuildsTheNode) {
  FlowNodeConfiguration<kDetector1DTypeId> configuration;
  configuration.maxClusters = 4;
  configuration.thresholds.push_back({3.0f, 3.0f});
  configuration.ranges.push_back({0.0f, 10.0f});
  std::unique_ptr<FlowNode> node(CreateNodeByTypeId<kDetector1DTypeId>(9, configuration));
  node->BuildUp();
  std::vector<SignalFrame> frames(2);
  const std::vector<uint32_t> inputs = {0};
  const frameConfig geometry{true, 3, 0.0f, 1.0f, 1};
  // 3 dB is a power of about 2: only the middle bin lies above it.
  WritePowers(frames[0], 1, {1.9f, 2.1f, 1.9f}, &geometry);
  // Slot 0 is the input and slot 1 the output. The tables reach from 0 to 10 m, which covers the
  // three bins at 0, 1 and 2 m.
  ASSERT_EQ(node->Process(frames, inputs, 1), ProcessResult::Continue);
  EXPECT_EQ(ReadClusters(frames[1]).ranges, std::vector<float>{1.0f});
}

}  // namespace
