/*
 * Runs the registered node through its public interface with small synthetic maps and compares the
 * frames, errors and messages it produces. The Detection helper owns one node, feeds it a power
 * row and a noise row per call and attaches the geometry to the first pair. Map() sends the bins
 * in order, so its last result shows whether the map closed. Tests that need bad order, bad data
 * or missing arrays call Row() or write the input slots directly. Blockout() builds the messages
 * meant for a node that is already running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include <boost/numeric/conversion/cast.hpp>

#include "Core/Errors.h"
#include "Core/ParameterHelper.h"
#include "Nodes/ThresholdAndCluster2D/tests/ThresholdAndClusterTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;

namespace {

// A map of 4 bins by 16 cells has 64 cells, small enough to work out expected values by hand.
constexpr uint32_t kN = 16;
constexpr int32_t kBins = 4;
const frameConfig kGeometry{true, kBins, 0.0f, 1.0f, 1};
// The step is 20 / 16 = 1.25 Hz. Centred index 8 is zero Doppler, so index 11 lies at 3 * 1.25 =
// 3.75 Hz.
constexpr float kDopplerStep = 20.0f / kN;

// Transform-order cell of a centred Doppler index.
std::size_t Cell(uint32_t centred, uint32_t n = kN) { return (centred + n / 2) % n; }

// A node with the range-Doppler row in slot 0 and the noise row in slot 1.
struct Detection {
  explicit Detection(const TestParameterSet& parameters) { node.Configure(parameters); }

  // One row pair; the first pair of the node's life brings the geometry.
  ProcessResult Row(int32_t bin, const std::vector<float>& power, const NoiseRow& noise, uint32_t counter = 1) {
    // Only the power row carries the geometry, and only while `first` is set. A test that wants to
    // start the node again sets `first` back to true.
    WriteRangeDopplerRow(node.In(0), bin, power, counter, first ? &kGeometry : nullptr);
    WriteNoiseRow(node.In(1), noise, counter);
    // Cleared before Process(), so the geometry counts as sent even when that call throws.
    first = false;
    return node.Process();
  }
  // A whole map of flat rows (power 1, noise 1) with `target` power at (bin, centred cell).
  std::vector<ProcessResult> Map(int32_t targetBin, uint32_t targetCell, float target, uint32_t counter = 1) {
    std::vector<ProcessResult> results;
    for (int32_t bin = 0; bin < kBins; ++bin) {
      std::vector<float> power(kN, 1.0f);
      if (bin == targetBin) {
        // Targets are given as centred indices, but the row is stored in transform order: index 11
        // of 16 goes to cell (11 + 8) % 16 = 3.
        power[Cell(targetCell)] = target;
      }
      results.push_back(Row(bin, power, FlatNoise(bin, kN), counter));
    }
    return results;
  }
  // The default is the array of a fast node; tests with a slow node pass the PD0 semantic.
  std::vector<float> Clusters(uint32_t semantic = ARRAY_SEMANTIC_CLUSTER_PD1) {
    return ReadValues<float>(node.Out(), SIGNAL_SEMANTIC_CLUSTER, semantic);
  }
  std::vector<float> Crossings(uint32_t semantic = ARRAY_SEMANTIC_THRESHOLDING_PD1) {
    return ReadValues<float>(node.Out(), SIGNAL_SEMANTIC_CLUSTER, semantic);
  }

  NodeUnderTest node{"thresholdAndCluster2D", 2};
  bool first = true;
};

// Builds a blockout message from which individual entries can be left out. An empty flag omits the
// flag itself, and the two booleans drop the trigger time and the sender. The section is created
// first, so it exists even with nothing in it.
std::vector<uint8_t> Blockout(std::optional<uint8_t> flag, bool withTime = true, bool withSender = true,
                              uint32_t flagKey = kTransientBlockOutFlagKey) {
  TestParameterSet set;
  set.EmptySection(kTransientBlockOutMsgSection);
  if (flag) {
    set.Set(kTransientBlockOutMsgSection, flagKey, UInt8Value({*flag}));
  }
  if (withTime) {
    set.Set(kTransientBlockOutMsgSection, kTriggerTimeKey, FloatValue({2.5f}));
  }
  if (withSender) {
    set.Set(kTransientBlockOutMsgSection, kTransientBlockOutSenderKey, Int32Value({3}));
  }
  return set.Finish();
}

// Follows a single strong cell through a whole map: the first three bins return Break and the
// fourth Continue. The second map shows what changes after the first output and that no crossing
// is carried over.
TEST(CombinedThresholdingClusteringNodeTest, EmitsOneClusterFrameWhenTheLastRangeBinOfAMapArrives) {
  auto parameters = DetectionParameters(kN);
  // Without the debug switch the crossing array would have no rows, and the crossing checks below
  // would have nothing to compare.
  parameters.Set(kNodeSection, "EnableDebug"_id, BoolValue({1}));
  Detection d(parameters);
  const std::vector<ProcessResult> rowsThenMap{ProcessResult::Break, ProcessResult::Break, ProcessResult::Break,
                                               ProcessResult::Continue};
  EXPECT_EQ(d.Map(2, 11, 1000.0f, 7), rowsThenMap);

  const auto* frame = ReadSignalFrame(d.node.Out());
  EXPECT_EQ(frame->counter(), 7u);
  EXPECT_EQ(frame->timestamp(), 507u);
  EXPECT_EQ(ReadFrameConfig(GetStateChanges(frame)).numberOfBins, kBins);
  EXPECT_EQ(ReadValues<uint32_t>(d.node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_NODELET_ID),
            std::vector<uint32_t>{77});
  EXPECT_EQ(ReadShape(d.node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1),
            (std::vector<uint16_t>{1, 10}));
  const auto cluster = d.Clusters();
  // Stops the test here if the row is short, because the following lines index into it.
  ASSERT_EQ(cluster.size(), 10u);
  EXPECT_FLOAT_EQ(cluster[1], 2.0f);                            // range, m
  EXPECT_NEAR(cluster[2], 3 * kDopplerStep, 1e-4f);             // Doppler, Hz
  EXPECT_LT(cluster[3], 0.0f);                                  // receding: negative radial speed
  EXPECT_FLOAT_EQ(cluster[7], 1000.0f);                         // mean power
  EXPECT_FLOAT_EQ(cluster[8], 1.0f);                            // mean noise
  EXPECT_FLOAT_EQ(cluster[9], 1.0f);                            // crossings
  // Row, centred column, power and noise of the single crossing. The flat cells have power 1 over
  // noise 1, which is 0 dB, and do not cross.
  EXPECT_EQ(d.Crossings(), (std::vector<float>{2.0f, 11.0f, 1000.0f, 1.0f}));

  // The next map: geometry only in the first output; the crossings went back to their pool.
  EXPECT_EQ(d.Map(1, 4, 500.0f, 8), rowsThenMap);
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(d.node.Out())), nullptr);
  EXPECT_EQ(d.Crossings(), (std::vector<float>{1.0f, 4.0f, 500.0f, 1.0f}));
  EXPECT_FLOAT_EQ(d.Clusters().at(1), 1.0f);
}

// Checks where the two halves of a packed noise row land and what happens to cells that neither
// covers. Power 5 over noise 1 is about 7 dB and stays below the threshold, while 5 over 0.1 is
// about 17 dB and crosses.
TEST(CombinedThresholdingClusteringNodeTest, NoiseRowsFillTheirIntervalsAndUnfilledCellsAlwaysCross) {
  constexpr uint32_t n = 64;
  auto parameters = DetectionParameters(n);
  parameters.Set(kNodeSection, "EnableDebug"_id, BoolValue({1}));
  // With clustering off the frame is still emitted, so the crossings can be read and the cluster
  // array is expected to have 0 rows of 10.
  parameters.Set(kNodeSection, "EnableClustering"_id, BoolValue({0}));
  Detection d(parameters);
  // Positions 54..63 take the first ten values (noise 1: power 5 stays below 10 dB), positions 1..10
  // the next ten (noise 0.1: power 5 crosses); unfilled positions hold NaN and always cross.
  std::vector<float> cells(10, 1.0f);
  cells.resize(20, 0.1f);
  for (int32_t bin = 0; bin < kBins; ++bin) {
    d.Row(bin, std::vector<float>(n, 5.0f), NoiseRow{bin, cells, {1, 10, 54, 63}, true});
  }
  const auto crossings = d.Crossings();
  ASSERT_EQ(crossings.size() % 4, 0u);
  std::vector<std::size_t> crossedCells;
  std::size_t unknownNoise = 0;
  for (std::size_t i = 0; i < crossings.size(); i += 4) {
    // The four bins receive identical rows, so looking at bin 0 is enough.
    if (crossings[i] == 0.0f) {
      // Crossings report a centred column; converting it back gives positions comparable with the
      // noise intervals.
      crossedCells.push_back(Cell(static_cast<uint32_t>(crossings[i + 1]), n));
      unknownNoise += std::isnan(crossings[i + 3]) ? 1 : 0;
    }
  }
  std::sort(crossedCells.begin(), crossedCells.end());
  std::vector<std::size_t> expected;
  // Cells 0 to 53 are expected: 1 to 10 because of their low noise, and 0 and 11 to 53 because
  // nothing filled them. The latter are 1 + 43 = 44 cells, the number of NaN noise values checked
  // below.
  for (std::size_t p = 0; p <= 53; ++p) {
    expected.push_back(p);
  }
  EXPECT_EQ(crossedCells, expected);
  EXPECT_EQ(unknownNoise, 44u);
  EXPECT_EQ(d.Clusters(), std::vector<float>{});
  EXPECT_EQ(ReadShape(d.node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1),
            (std::vector<uint16_t>{0, 10}));
}

// Covers the calls that end in Break without touching the output. The counter of the output frame
// tells which map wrote it last: 1 after the first map, still 1 after the refused row, and 3 once
// the map has closed.
TEST(CombinedThresholdingClusteringNodeTest, WaitsForAnInitialisedNoiseMapAndPassesOverOtherFrames) {
  Detection d(DetectionParameters(kN));
  // Debug off: the crossing array has no rows.
  d.Map(1, 3, 1000.0f);
  EXPECT_EQ(ReadShape(d.node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_THRESHOLDING_PD1),
            (std::vector<uint16_t>{0, 4}));

  // A noise map not yet initialised: the last bin's row is not thresholded and no map is emitted.
  NoiseRow waiting = FlatNoise(kBins - 1, kN);
  waiting.initialised = false;
  // The refused row is strong in every cell, so if it had been thresholded by mistake the map that
  // closes next would contain clusters.
  std::vector<float> strong(kN, 1000.0f);
  for (int32_t bin = 0; bin < kBins - 1; ++bin) {
    d.Row(bin, std::vector<float>(kN, 1.0f), FlatNoise(bin, kN), 2);
  }
  EXPECT_EQ(d.Row(kBins - 1, strong, waiting, 2), ProcessResult::Break);
  EXPECT_EQ(ReadSignalFrame(d.node.Out())->counter(), 1u);
  // The map closes with the next last-bin row, holding no crossing from the refused one.
  EXPECT_EQ(d.Row(kBins - 1, std::vector<float>(kN, 1.0f), FlatNoise(kBins - 1, kN), 3), ProcessResult::Continue);
  EXPECT_TRUE(d.Clusters().empty());

  // A frame of another signal ends the call at once, without output.
  WriteBaseband(d.node.In(0), 9, 9, std::vector<float>(8, 1.0f));
  // Slot 1 still holds a valid noise row, but the baseband frame in slot 0 ends the call before it
  // is looked at.
  EXPECT_EQ(d.node.Process(), ProcessResult::Break);
  EXPECT_EQ(ReadSignalFrame(d.node.Out())->counter(), 3u);
}

// Each case breaks a different check, and the message shows which one fired. Arrays that are
// missing or have the wrong type are written by hand afterwards, since the row helpers produce
// complete frames.
TEST(CombinedThresholdingClusteringNodeTest, BadInputRowsAreRefusedWithTheirErrors) {
  const auto flat = std::vector<float>(kN, 1.0f);
  // Bin 4 is used for both rows, so the range check fires and not the mismatch. Fifteen values
  // cannot fill two intervals of 8 cells each. Index 16 is one past the last cell of a 16-cell
  // row, and the interval from 15 to 8 runs backwards.
  const struct {
    const char* what;
    int32_t rdBin;
    std::vector<float> power;
    NoiseRow noise;
  } cases[] = {
      {"rangebin from rd and nmap different", 1, flat, FlatNoise(2, kN)},
      {"rangebin too big from noisemap", kBins, flat, FlatNoise(kBins, kN)},
      {"fftsize error", 1, std::vector<float>(kN / 2, 1.0f), FlatNoise(1, kN)},
      {"wrong size of noisemap data", 1, flat, {1, std::vector<float>(kN - 1, 1.0f), {8, 15, 0, 7}, true}},
      {"doppler idx vector from noisemap outside the row", 1, flat, {1, flat, {8, 16, 0, 6}, true}},
      {"doppler idx vector from noisemap outside the row", 1, flat, {1, flat, {15, 8, 0, 7}, true}},
  };
  for (const auto& c : cases) {
    Detection d(DetectionParameters(kN));
    // A good first row brings the geometry and starts the node, so the error comes from the row
    // under test and not from the start.
    d.Row(0, flat, FlatNoise(0, kN));
    try {
      d.Row(c.rdBin, c.power, c.noise);
      ADD_FAILURE() << "accepted: " << c.what;
    } catch (const FlowProcessError& error) {
      EXPECT_STREQ(error.what(), c.what);
    }
  }

  Detection d(DetectionParameters(kN));
  d.Row(0, flat, FlatNoise(0, kN));
  // The negative bin fails in the numeric conversion itself, so the exception is Boost's and not a
  // FlowProcessError.
  EXPECT_THROW(d.Row(1, flat, FlatNoise(-1, kN)), boost::numeric::bad_numeric_cast);
  // Arrays missing from the rows.
  WriteNoiseRow(d.node.In(1), FlatNoise(1, kN));
  WriteArray<float>(d.node.In(0), 1, 1, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER, {1, kN}, flat);
  EXPECT_THROW(d.node.Process(), FlowProcessError);  // "bad rangebin data"
  const int32_t bin = 1;
  // This time the bin is present and the power is not. The power row then counts as absent, and
  // together with a valid noise row that is an error.
  WriteArray<int32_t>(d.node.In(0), 1, 1, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RANGEBIN_INT32, {1}, {bin});
  try {
    d.node.Process();
    ADD_FAILURE();
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "empty rangedoppler vector call to thresholding");
  }
  WriteArray<uint32_t>(d.node.In(1), 1, 1, SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_INITIALISED, {1}, {1u});
  EXPECT_THROW(d.node.Process(), std::runtime_error);  // "Semantic has bad datatype."
}

// The bins arrive as 0, 2, 1, 3, so crossings of bin 2 come before those of bin 1. The exception
// appears only with the last bin, since clustering does not run before that.
TEST(CombinedThresholdingClusteringNodeTest, AMapThatFailsToCloseDoesNotSpoilTheNext) {
  Detection d(DetectionParameters(kN));
  // Rows out of range-bin order leave crossings the clustering cannot bucket.
  std::vector<float> strong(kN, 1.0f);
  strong[Cell(3)] = 1000.0f;
  d.Row(0, std::vector<float>(kN, 1.0f), FlatNoise(0, kN));
  d.Row(2, strong, FlatNoise(2, kN));
  d.Row(1, strong, FlatNoise(1, kN));
  // The exception passes through completeMap(), whose local release object returns the crossings
  // while the stack unwinds.
  EXPECT_THROW(d.Row(kBins - 1, std::vector<float>(kN, 1.0f), FlatNoise(kBins - 1, kN)), std::invalid_argument);
  // Its crossings went back to the pool: the next map clusters normally.
  EXPECT_EQ(d.Map(2, 5, 1000.0f, 2).back(), ProcessResult::Continue);
  const auto cluster = d.Clusters();
  ASSERT_EQ(cluster.size(), 10u);
  // A range of 2 and a single crossing show that neither stale crossing, in bin 2 or in bin 1, was
  // counted in.
  EXPECT_FLOAT_EQ(cluster[1], 2.0f);
  EXPECT_FLOAT_EQ(cluster[9], 1.0f);
}

// All three caps ask for 2147483647 records, which are cut to the map's 64 cells. The results have
// to be the same as with ordinary caps.
TEST(CombinedThresholdingClusteringNodeTest, CapsBeyondTheMapDoNotSizeItsMemory) {
  // Pools and buffers hold at most one record per cell of the map, whatever the caps ask for.
  auto parameters = DetectionParameters(kN);
  constexpr int32_t kHuge = std::numeric_limits<int32_t>::max();
  parameters.Set(kNodeSection, "MaxNumDetections"_id, Int32Value({kHuge}))
      .Set(kNodeSection, "MaxNumDetsPerRangeBin"_id, Int32Value({kHuge}))
      .Set(kNodeSection, "MaxNumClusters"_id, Int32Value({kHuge}))
      .Set(kNodeSection, "EnableDebug"_id, BoolValue({1}));
  Detection d(parameters);
  EXPECT_EQ(d.Map(2, 5, 1000.0f).back(), ProcessResult::Continue);
  EXPECT_EQ(d.Clusters().size(), 10u);
  EXPECT_EQ(d.Crossings(), (std::vector<float>{2.0f, 5.0f, 1000.0f, 1.0f}));
}

// Configure() accepts these values; the error comes with the first row, because the settings are
// checked when the geometry arrives.
TEST(CombinedThresholdingClusteringNodeTest, RefusesSettingsItCannotRunWith) {
  const struct {
    const char* key;
    int32_t value;
  } cases[] = {{"MemoryModel", 0}, {"MemoryModel", 4}, {"PFA_method", 0}, {"MaxNumDetections", -1},
               {"Stride_Range", -2}};
  for (const auto& c : cases) {
    auto parameters = DetectionParameters(kN);
    parameters.Set(kNodeSection, Fnv1a(c.key), Int32Value({c.value}));
    Detection d(parameters);
    EXPECT_THROW(d.Row(0, std::vector<float>(kN, 1.0f), FlatNoise(0, kN)), FlowConfigurationError) << c.key;
  }
  auto incomplete = DetectionParameters(kN);
  // With an FFT size of 0 the range-Doppler settings count as incomplete. Process() refuses them
  // before it reads any frame, so the power-of-two check is not reached.
  incomplete.Set(kNodeSection, 3525455930, Int32Value({0}));  // FFTSize
  Detection d(incomplete);
  try {
    d.Row(0, std::vector<float>(kN, 1.0f), FlatNoise(0, kN));
    ADD_FAILURE();
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "not all rangedoppler parameters set in noisemap2d node");
  }
}

// NumPts 0 fails late, after the thresholding module and its pool have been created. The second
// start has thresholding off, so a module left from the first would show up as a cluster from the
// strong cell.
TEST(CombinedThresholdingClusteringNodeTest, AFailedStartLeavesNothingBehindForTheNextGeometry) {
  auto failing = DetectionParameters(kN);
  failing.Set(kNodeSection, "NumPts"_id, Int32Value({0}));
  Detection d(failing);
  EXPECT_THROW(d.Row(0, std::vector<float>(kN, 1.0f), FlatNoise(0, kN)), FlowProcessError);
  // Still configurable; the next geometry starts from the new parameters alone.
  auto fixed = DetectionParameters(kN);
  fixed.Set(kNodeSection, "EnableThresholding"_id, BoolValue({0}));
  d.node.Configure(fixed);
  // Makes the helper send the geometry again, since the failed start marked the first one invalid.
  d.first = true;
  EXPECT_EQ(d.Map(2, 3, 1000.0f).back(), ProcessResult::Continue);
  EXPECT_TRUE(d.Clusters().empty());
}

TEST(CombinedThresholdingClusteringNodeTest, WithoutThresholdingMapsCloseWithoutCrossings) {
  auto parameters = DetectionParameters(kN);
  parameters.Set(kNodeSection, "EnableThresholding"_id, BoolValue({0}));
  parameters.Set(kNodeSection, "MemoryModel"_id, Int32Value({7}));  // unused without thresholding
  Detection d(parameters);
  EXPECT_EQ(d.Map(2, 3, 1000.0f).back(), ProcessResult::Continue);
  EXPECT_TRUE(d.Clusters().empty());
  EXPECT_TRUE(d.Crossings().empty());
}

// One fast and one slow node work side by side, then the fast one is destroyed. The slow node has
// to go on with its own pools and write its results to its own arrays.
TEST(CombinedThresholdingClusteringNodeTest, TwoNodesKeepTheirOwnWorkingMemory) {
  auto slow = DetectionParameters(kN, 10.0f, kSlowSemantic);
  auto first = std::make_unique<Detection>(DetectionParameters(kN));
  Detection second(slow);
  first->Map(1, 3, 1000.0f);
  second.Map(2, 5, 1000.0f);
  first.reset();
  // The slow node writes the PD0 arrays.
  EXPECT_EQ(second.Map(3, 6, 1000.0f).back(), ProcessResult::Continue);
  const auto cluster = second.Clusters(ARRAY_SEMANTIC_CLUSTER_PD0);
  ASSERT_EQ(cluster.size(), 10u);
  EXPECT_FLOAT_EQ(cluster[1], 3.0f);
  EXPECT_EQ(ReadShape(second.node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_THRESHOLDING_PD0),
            (std::vector<uint16_t>{0, 4}));
}

// Checks which combinations of map kind, control switch and flag lead to an event, then the
// messages that are incomplete or have an unknown flag.
TEST(CombinedThresholdingClusteringNodeTest, BlockoutMessagesOfASlowNodeRaiseAFrameTransientEvent) {
  const auto configured = [](uint32_t kind, bool enable) {
    auto parameters = DetectionParameters(kN, 10.0f, kind);
    parameters.Set("ThresholdingCtrl"_id, "Enable"_id, BoolValue({enable}));
    auto d = std::make_unique<Detection>(parameters);
    // A full map gives the node its geometry. Before that, the message would be taken as a
    // parameter delivery.
    d->Map(0, 3, 1000.0f);
    return d;
  };
  // Only a slow node with the control enabled and flag 0 publishes. Each other row changes one of
  // these conditions, and the last leaves the flag out altogether.
  const struct {
    uint32_t kind;
    bool enable;
    std::optional<uint8_t> flag;
    std::size_t events;
  } cases[] = {
      {kSlowSemantic, true, 0, 1},  {kSlowSemantic, true, 1, 0}, {kSlowSemantic, false, 0, 0},
      {kFastSemantic, true, 0, 0},  {kSlowSemantic, true, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto d = configured(c.kind, c.enable);
    d->node.Message(Blockout(c.flag));
    ASSERT_EQ(d->node.services.messages.size(), c.events) << c.kind << " " << c.enable;
    if (c.events == 1) {
      const auto& message = d->node.services.messages[0];
      EXPECT_EQ(message.sender, d->node.node.get());
      const auto* set = ParameterHelper::GetParameterSet(message.bytes);
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->semantic(), kMessageSemantic);
      const auto event = ParameterHelper::FindSection(message.bytes, kFrameTransientEventSection)[kFrameTransientEventKey];
      EXPECT_EQ(ParameterHelper::GetScalar<uint8_t>(event), std::optional<uint8_t>(1));
    }
  }

  // The flag is also read under the hash of its name.
  auto named = configured(kSlowSemantic, true);
  named->node.Message(Blockout(0, true, true, Fnv1a("TransientBlockOutFlag")));
  EXPECT_EQ(named->node.services.messages.size(), 1u);

  auto d = configured(kSlowSemantic, true);
  EXPECT_THROW(d->node.Message(Blockout(0, false)), FlowConfigurationError);
  EXPECT_THROW(d->node.Message(Blockout(0, true, false)), FlowConfigurationError);
  LogCapture log;
  // Flag 2 is complete but out of range, so it is logged as an error and nothing is thrown.
  d->node.Message(Blockout(2));
  EXPECT_EQ(log.At(LogLevel::Error), std::vector<std::string>{"couldnt process transient blockout msg"});
  // Once running, a parameter buffer changes nothing: the node still clusters as configured.
  d->node.Configure(TestParameterSet().Set(kNodeSection, "EnableClustering"_id, BoolValue({0})));
  d->Map(1, 3, 1000.0f);
  EXPECT_EQ(d->Clusters(ARRAY_SEMANTIC_CLUSTER_PD0).size(), 10u);
  // Also confirms that the two incomplete messages and the one with flag 2 published nothing.
  EXPECT_TRUE(d->node.services.messages.empty());
}

}  // namespace
