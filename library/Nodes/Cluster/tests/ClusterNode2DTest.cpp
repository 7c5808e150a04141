/*
 * Exercises the cluster node and its clustering module on small synthetic maps of 16 range bins by
 * 64 Doppler bins. Parameters turns a Settings value into a node configuration, and Cluster2D
 * feeds one thresholding frame per range bin and reads the cluster rows back. One test compares
 * the node chain with the combined node and with the global modules; others cover seed selection,
 * capacity limits, frame timing, refused input and the threshold table. A Cluster2D sends its
 * geometry with its first frame alone, so maps fed to the same fixture share one initialisation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/numeric/conversion/cast.hpp>

#include "Core/Errors.h"
#include "Nodes/Cluster/ClusteringModule2D.h"
#include "Nodes/DSP/ClusterListHelper.h"
#include "Nodes/DSP/ClusteringModule.h"
#include "Nodes/DSP/ClusteringParameterHelper.h"
#include "Nodes/DSP/RangeDopplerHelper.h"
#include "Nodes/DSP/ThresholdingModule.h"
#include "Nodes/NoiseMap2D/NoiseMapSemantics.h"
#include "Nodes/RangeDoppler/tests/RangeDopplerTestSupport.h"
#include "Nodes/Thresholding2D/Thresholding2DSemantics.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr int32_t kN = 64;
constexpr int32_t kBins = 16;
// Valid flag, number of bins, range of bin 0, bin length and decimation factor. Bin 6 therefore
// lies at 0.5 + 6 x 0.1 = 1.1 m.
const frameConfig kGeometry{true, kBins, 0.5f, 0.1f, 1};
constexpr uint32_t kSlowSemantic = 3925276641;
constexpr uint32_t kRdSemanticKey = 119246322;
constexpr uint32_t kClusteringSemanticKey = 267609822;

// 20 frames/s over 64 Doppler bins: 0.3125 Hz a bin; 0.1 m range bins.
struct Settings {
  // The defaults leave room for the small maps used here: neither cap is reached by the 13
  // crossings of TargetMap, and the local-maximum test is off.
  int32_t maxClusters = 10;
  int32_t maxDetections = 100;
  int32_t maxPerBin = 10;
  int32_t rangeStride = 1;
  int32_t dopplerStride = 1;
  int32_t localMax = 0;
  // 0.25 / 0.1 = 2.5 is cut to 2 bins.
  float epsRange = 0.25f;    // 2 bins
  // 0.7 / 0.3125 = 2.24 is cut to 2 bins as well, so crossings three or more bins apart are not
  // direct neighbours.
  float epsDoppler = 0.7f;   // 2 bins
  // Optional, so that a test can leave Pfa_max out of the configuration instead of sending some
  // value for it.
  std::optional<float> pfa = 1e-6f;
  bool slow = false;
};

TestParameterSet Parameters(const Settings& s) {
  RangeDopplerGeometry rd;
  // Sets the Doppler length, at which the columns of the local-maximum test wrap around.
  rd.fftSize = kN;
  TestParameterSet set = RangeDopplerParameters(rd);
  // The range-Doppler and the clustering parameters get the same semantic, so both helpers
  // describe the same kind of map.
  const uint32_t semantic = s.slow ? kSlowSemantic : kFastSemantic;
  set.Set(kNodeSection, kRdSemanticKey, UInt32Value({semantic}))
      .Set(kNodeSection, kClusteringSemanticKey, UInt32Value({semantic}))
      .Set(kNodeSection, 2996374832, FloatValue({0.0f}))  // variance limits
      .Set(kNodeSection, 2827318714, FloatValue({100.0f}))
      .Set(kNodeSection, 3572423741, FloatValue({0.0f}))
      .Set(kNodeSection, 3738816835, FloatValue({100.0f}))
      .Set(kNodeSection, 1019563164, Int32Value({s.maxClusters}))
      .Set(kNodeSection, Fnv1a("MaxNumDetections"), Int32Value({s.maxDetections}))
      .Set(kNodeSection, Fnv1a("MaxNumDetsPerRangeBin"), Int32Value({s.maxPerBin}))
      .Set(kNodeSection, Fnv1a("Stride_Range"), Int32Value({s.rangeStride}))
      .Set(kNodeSection, Fnv1a("Stride_Doppler"), Int32Value({s.dopplerStride}))
      .Set(kNodeSection, 407220937, Int32Value({s.localMax}))
      .Set(kNodeSection, 2487759494, FloatValue({s.epsRange}))
      .Set(kNodeSection, Fnv1a("EPSDoppler"), FloatValue({s.epsDoppler}))
      .Set(kNodeSection, Fnv1a("MaxRegion_RangeDiff"), FloatValue({10.0f}))
      .Set(kNodeSection, Fnv1a("MaxRegion_DopplerDiff"), FloatValue({10.0f}));
  // Without a value the key is not written at all, which is how the refusal of an unset limit is
  // reached.
  if (s.pfa) {
    set.Set(kNodeSection, Fnv1a("Pfa_max"), FloatValue({*s.pfa}));
  }
  return set;
}

// A crossing as the thresholding frames carry it: centred Doppler index.
struct Cell {
  int row;
  int col;
  float power;  // noise 1
};

// One thresholding frame per range bin of a map, the cells of each bin in it.
class Cluster2D {
 public:
  // Configures only. The node is sized later, by the first frame fed to it, so errors of
  // initialisation show up in Feed and not here.
  explicit Cluster2D(const Settings& settings = {}) { node.Configure(Parameters(settings)); }

  ProcessResult Feed(int32_t bin, const std::vector<Cell>& cells, uint32_t counter = 1) {
    std::vector<float> rows;
    for (const Cell& c : cells) {
      // Row layout of a crossing: range bin, Doppler index, power, noise. A cell {6, 40, 70}
      // becomes 6, 40, 70, 1.
      rows.insert(rows.end(), {static_cast<float>(c.row), static_cast<float>(c.col), c.power, 1.0f});
    }
    return FeedRows(bin, rows, counter);
  }
  // Rows of 4 floats as a thresholding frame holds them.
  ProcessResult FeedRows(int32_t bin, const std::vector<float>& rows, uint32_t counter = 1) {
    // The timestamp is derived from the counter, 503 for counter 3, so a test can tell that both
    // were taken over from the input. The geometry goes with the first frame alone.
    WriteRawFrame(node.In(), SIGNAL_SEMANTIC_THRESHOLDING2D,
                  {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({bin}, {1})},
                   {ARRAY_SEMANTIC_THRESHOLDING_LIST, FloatValue(rows, {static_cast<uint16_t>(rows.size() / 4), 4})}},
                  counter, 500 + counter, first_ ? &kGeometry : nullptr);
    first_ = false;
    return node.Process();
  }

  // A whole map; the result of its last frame.
  ProcessResult Map(const std::vector<Cell>& cells, uint32_t counter = 1) {
    ProcessResult result = ProcessResult::Break;
    // Sends a frame for empty bins too, since it is the frame of the last bin that completes a
    // map. Cells keep their order within a bin, and one whose row is outside 0 to 15 would not be
    // sent.
    for (int32_t bin = 0; bin < kBins; ++bin) {
      std::vector<Cell> inBin;
      for (const Cell& c : cells) {
        if (c.row == bin) {
          inBin.push_back(c);
        }
      }
      result = Feed(bin, inBin, counter);
      // Checked on each frame, so a node that emits too early is caught at the bin where it
      // happens.
      EXPECT_EQ(result, bin + 1 < kBins ? ProcessResult::Break : ProcessResult::Continue) << "bin " << bin;
    }
    return result;
  }

  // Cluster rows without their process-wide ids.
  std::vector<std::vector<float>> Clusters(uint32_t array = ARRAY_SEMANTIC_CLUSTER_PD1) {
    const auto values = ReadValues<float>(node.Out(), SIGNAL_SEMANTIC_CLUSTER, array);
    std::vector<std::vector<float>> rows;
    // Starts one past the id, which shifts the indices: power is at 6 and the crossing count at 8
    // in these rows, against 7 and 9 in the full ones.
    for (std::size_t i = 0; i + kClusterRowLength <= values.size(); i += kClusterRowLength) {
      rows.emplace_back(values.begin() + i + 1, values.begin() + i + kClusterRowLength);
    }
    return rows;
  }

  NodeUnderTest node{"cluster2D"};

 private:
  bool first_ = true;
};

// A spread target (range bins 5..7) and a single strong spike (bin 11).
std::vector<Cell> TargetMap() {
  std::vector<Cell> cells;
  for (int row = 5; row <= 7; ++row) {
    for (int col = 40; col <= 43; ++col) {
      // Row 6 is the strongest, with powers 70 to 73 against 60 to 63 in the rows beside it, so
      // the target's range should come out near bin 6.
      cells.push_back({row, col, 60.0f + 10.0f * static_cast<float>(row == 6) + static_cast<float>(col - 40)});
    }
  }
  // Four bins from the target in range and far off in Doppler, beyond the EPS window, so it must
  // form a cluster of its own. It brings the map to 13 crossings.
  cells.push_back({11, 20, 900.0f});
  return cells;
}

std::vector<std::vector<float>> Rows(const std::vector<float>& values, std::size_t width) {
  std::vector<std::vector<float>> rows;
  // Keeps the id, unlike Cluster2D::Clusters; values left over after the last full row are
  // ignored.
  for (std::size_t i = 0; i + width <= values.size(); i += width) {
    rows.emplace_back(values.begin() + i, values.begin() + i + width);
  }
  return rows;
}

// The same map through "thresholding2D" and "cluster2D", through the
// combined node and through the global thresholding and clustering modules:
// the same crossings, the same target clusters.
TEST(ClusterNode2DTest, ThresholdingThenClusteringFindsWhatTheGlobalModulesFind) {
  const Settings settings;
  TestParameterSet parameters = Parameters(settings);
  // Over a noise of 1, 10 dB is a power of 10: the background of 0.5 stays below it and the
  // weakest target cell, 60, lies above.
  parameters.Set(kNodeSection, 1409029589, FloatValue({10.0f, 10.0f}))  // dBVec: a flat 10 dB
      .Set(kNodeSection, 2558272920, FloatValue({0.0f, 2.0f}));
  // Two inputs, one for the power row and one for the noise map.
  NodeUnderTest thresholding("thresholding2D", 2);
  thresholding.Configure(parameters);
  NodeUnderTest clustering("cluster2D");
  clustering.Configure(parameters);
  // The combined node over the same rows: Doppler -10 .. 9.6875 Hz without
  // the zero-Doppler cell (centred 32, transform index 0), as the noise
  // intervals leave it out; the crossings written as well.
  TestParameterSet combinedParameters = parameters;
  // One Doppler bin, 0.3125 Hz. The intervals for the combined node stop one step short of zero on
  // either side.
  const float step = 20.0f / kN;
  combinedParameters.Set(kNodeSection, 4094870977, UInt32Value({kFastSemantic}))  // ThresholdSemantic
      .Set(kNodeSection, Fnv1a("EnableThresholding"), BoolValue({1}))
      .Set(kNodeSection, Fnv1a("EnableClustering"), BoolValue({1}))
      .Set(kNodeSection, Fnv1a("EnableDebug"), BoolValue({1}))
      .Set(kNodeSection, Fnv1a("NumPts"), Int32Value({2}))
      .Set(kNodeSection, Fnv1a("PFA_method"), Int32Value({2}))
      .Set(kNodeSection, Fnv1a("DopplerMinMax"), FloatValue({-10.0f, -step, step, 31 * step}));
  NodeUnderTest combined("thresholdAndCluster2D", 2);
  combined.Configure(combinedParameters);

  // Power rows in transform order: centred index c lies at (c + N/2) mod N.
  std::vector<std::vector<float>> power(kBins, std::vector<float>(kN, 0.5f));
  for (const Cell& c : TargetMap()) {
    // Centred column 40 is written to index 8 and column 20 to index 52.
    power[c.row][(c.col + kN / 2) % kN] = c.power;
  }
  // Two maps through the same nodes. The comparisons below read the output of the second, so a
  // crossing or cluster left over from the first would show.
  for (uint32_t frame = 0; frame < 2; ++frame) {
    for (int32_t bin = 0; bin < kBins; ++bin) {
      const frameConfig* geometry = frame == 0 && bin == 0 ? &kGeometry : nullptr;
      WriteRawFrame(thresholding.In(0), SIGNAL_SEMANTIC_RANGEDOPPLER,
                    {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({bin}, {1})},
                     {ARRAY_SEMANTIC_RD_POWER, FloatValue(power[bin], {1, kN})}},
                    frame, frame, geometry);
      // The index pairs 1 to 31 and 32 to 63 cover 31 + 32 = 63 values, which is why the data has
      // one entry fewer than the power row.
      WriteRawFrame(thresholding.In(1), SIGNAL_SEMANTIC_NOISEMAP,
                    {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({bin}, {1})},
                     {ARRAY_SEMANTIC_NOISEMAP_DOPPLERIDX, UInt32Value({1, kN / 2 - 1, kN / 2, kN - 1}, {1, 4})},
                     {ARRAY_SEMANTIC_NOISEMAP_DATA, FloatValue(std::vector<float>(kN - 1, 1.0f), {1, kN - 1})},
                     {ARRAY_SEMANTIC_NOISEMAP_INITIALISED, BoolValue({1}, {1})}},
                    frame, frame);
      ASSERT_EQ(thresholding.Process(), ProcessResult::Continue);
      // The raw output buffer is passed on, so the clustering node reads just what the
      // thresholding node wrote, the geometry of the first frame included.
      clustering.In().CopyFrom(thresholding.Out().GetBuffer());
      const ProcessResult last = bin + 1 < kBins ? ProcessResult::Break : ProcessResult::Continue;
      ASSERT_EQ(clustering.Process(), last);
      // Taken from the thresholding node's inputs, so that both paths work on identical data.
      combined.In(0).CopyFrom(thresholding.In(0).GetBuffer());
      combined.In(1).CopyFrom(thresholding.In(1).GetBuffer());
      ASSERT_EQ(combined.Process(), last);
    }
  }

  // The reference: global modules over the same rows (centred 0..63 but 32,
  // which is transform index 0, left out as the noise intervals leave it).
  RangeDopplerHelper rd;
  rd.updateForNode(kNodeSections, parameters.Finish());
  ClusteringParameterHelper clusteringHelper;
  clusteringHelper.updateForNode(kNodeSections, parameters.Finish());
  RDMapInfo map = clusteringHelper.createRDMapInfo(1, kGeometry, rd.rdConfig());
  // The pools are declared before the modules that use them and are therefore destroyed after
  // them. Each goes back through its own destroy function instead of delete.
  std::unique_ptr<MemoryPool_linkedlist<RDMapCoordBase>, void (*)(MemoryPool_linkedlist<RDMapCoordBase>*)> coords(
      MemoryPool_linkedlist<RDMapCoordBase>::create(101, MEMORY_DEFAULT), MemoryPool_linkedlist<RDMapCoordBase>::destroy);
  std::unique_ptr<MemoryPool_linkedlist<clusteringDetection>, void (*)(MemoryPool_linkedlist<clusteringDetection>*)>
      clusterPool(MemoryPool_linkedlist<clusteringDetection>::create(10, MEMORY_SLOW),
                  MemoryPool_linkedlist<clusteringDetection>::destroy);
  ThresholdingModule reference;
  reference.setRangeBins(0, kBins - 1, kGeometry.binLength);
  // Two centred intervals, 0 to 31 and 33 to 63, with the zero-Doppler column 32 left out between
  // them.
  reference.setDopplerBins(kN, 0, kN / 2 - 1, kN / 2 + 1, kN - 1);
  reference.setStride(1, 1);
  reference.loadMemoryPool(coords.get());
  // The threshold is given as a plain factor of 10, which equals the 10 dB of the nodes. The
  // limits of 10 per bin and 100 per map repeat the defaults of Settings.
  reference.init({10.0f}, {0.0f}, 10, 100, kGeometry.rangeOffset);
  const std::vector<float> noise(kN, 1.0f);
  for (int32_t bin = 0; bin < kBins; ++bin) {
    reference.runThresholding(power[bin].data(), noise.data(), static_cast<unsigned>(bin));
  }
  ClusteringModule referenceClustering;
  referenceClustering.initialise(&map, 100, kBins);
  referenceClustering.loadMemoryPool(clusterPool.get());
  // EPS, region limits and caps repeat what Parameters sends to the nodes; a change there has to
  // be made here as well, or the comparison loses its meaning.
  referenceClustering.setEPS(settings.epsRange, settings.epsDoppler);
  referenceClustering.setMaxRegion(10.0f, 10.0f, 0.0f);
  referenceClustering.setPfaMax(*settings.pfa, 0.0f, 2);
  referenceClustering.setMaxNumClusters(10);
  referenceClustering.calculateThresholds(1, 1);
  LinkedList_inv_xt<clusteringDetection> expected;
  referenceClustering.doClustering(reference.detectionList, expected);

  std::vector<float> expectedCrossings;
  // Flattened in list order into the node's row layout, so the comparison below also covers the
  // order of the crossings.
  for (const RDMapCoordBase* c = reference.detectionList.head; c != nullptr; c = c->next) {
    expectedCrossings.insert(expectedCrossings.end(), {static_cast<float>(c->getRow()),
                                                       static_cast<float>(c->getCol()), c->getPower(),
                                                       c->getNoisePwr()});
  }
  // Guards the reference itself: twelve target cells and one spike, four floats each.
  EXPECT_EQ(expectedCrossings.size(), 4u * 13u);
  EXPECT_EQ(ReadValues<float>(clustering.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_THRESHOLDING_PD1),
            expectedCrossings);
  const auto clusters =
      Rows(ReadValues<float>(clustering.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1), 10);
  ASSERT_EQ(clusters.size(), 2u);
  // Needed before the loop below, which follows this list by pointer, one record per cluster row.
  ASSERT_EQ(expected.count, 2u);
  const clusteringDetection* c = expected.head;
  // Rows and records are compared in order and for exact equality, as both sides should do the
  // same arithmetic. The id is left out because it differs from one cluster to the next across the
  // process.
  for (const auto& row : clusters) {
    const std::vector<float> want{c->range, c->doppler, c->getRadSpeed(), c->varRange, c->varDoppler,
                                  c->getVarRadSpeed(), c->power, c->noisePower,
                                  static_cast<float>(c->detectionCount)};
    EXPECT_EQ(std::vector<float>(row.begin() + 1, row.end()), want);
    c = c->next;
  }
  EXPECT_EQ(clusters[0][9], 12.0f) << "the target's crossings";
  // The tolerance is half a range bin.
  EXPECT_NEAR(clusters[0][1], 0.5f + 0.6f, 0.05f) << "range of the target's middle bin";
  EXPECT_EQ(clusters[1][9], 1.0f) << "the spike alone";
  const auto combinedClusters =
      Rows(ReadValues<float>(combined.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1), 10);
  ASSERT_EQ(combinedClusters.size(), clusters.size());
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    EXPECT_EQ(std::vector<float>(combinedClusters[i].begin() + 1, combinedClusters[i].end()),
              std::vector<float>(clusters[i].begin() + 1, clusters[i].end()))
        << "cluster " << i << " of the combined node";
  }
  EXPECT_EQ(ReadValues<float>(combined.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_THRESHOLDING_PD1),
            expectedCrossings);
  // The records belong to the pool, so they are handed back before it is destroyed at the end of
  // the test.
  for (clusteringDetection* d = expected.popFront(); d != nullptr; d = expected.popFront()) {
    clusterPool->giveBack(d);
  }
  reference.clean_detection_vect();
}

// A plus of weaker crossings around a peak at (6, 40): the peak seeds with
// the four-neighbour test but not with eight; an isolated crossing seeds
// only without the test.
TEST(ClusterNode2DTest, LocalMaximumTestDecidesWhichCrossingsMaySeed) {
  const auto plus = [](int row, int col, float centre) {
    // Makes column 0 a neighbour of column 63, which the case across the Doppler wrap relies on.
    const auto wrap = [](int c) { return (c + kN) % kN; };
    return std::vector<Cell>{{row - 1, col, 50.0f}, {row, wrap(col - 1), 50.0f}, {row, col, centre},
                             {row, wrap(col + 1), 50.0f}, {row + 1, col, 50.0f}};
  };
  std::vector<Cell> withDiagonals = plus(6, 40, 400.0f);
  // Together with the next insertion this completes the 3 x 3 block, so the peak has a weaker
  // crossing at all eight positions.
  withDiagonals.insert(withDiagonals.begin(), {{5, 39, 40.0f}, {5, 41, 40.0f}});
  withDiagonals.insert(withDiagonals.end(), {{7, 39, 40.0f}, {7, 41, 40.0f}});
  std::sort(withDiagonals.begin(), withDiagonals.end(),
            [](const Cell& a, const Cell& b) { return a.row < b.row; });
  struct Case {
    std::string name;
    int32_t localMax;
    std::vector<Cell> cells;
    std::size_t clusters;
  };
  // The outer cells of a plus cannot seed either, because they lack neighbours themselves; a
  // refused centre therefore means no cluster. The weak centre fails since 45 is below 50, and the
  // seed in bin 0 because its lower neighbour lies outside the map.
  const Case cases[] = {
      {"isolated, no test", 0, {{8, 10, 500.0f}}, 1},
      {"isolated, four neighbours", 4, {{8, 10, 500.0f}}, 0},
      {"plus, four neighbours", 4, plus(6, 40, 400.0f), 1},
      {"plus, eight neighbours", 8, plus(6, 40, 400.0f), 0},
      {"plus with diagonals, eight neighbours", 8, withDiagonals, 1},
      {"plus whose centre is weaker than a neighbour", 4, plus(6, 40, 45.0f), 0},
      {"plus across the Doppler wrap", 4, plus(6, 0, 400.0f), 1},
      {"seed in range bin 0", 4, {{0, 39, 50.0f}, {0, 40, 400.0f}, {0, 41, 50.0f}, {1, 40, 50.0f}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.localMax = c.localMax;
    // A new node per case, so no state carries over from one map to the next.
    Cluster2D node(settings);
    ASSERT_EQ(node.Map(c.cells), ProcessResult::Continue);
    EXPECT_EQ(node.Clusters().size(), c.clusters);
  }
}

// Clusters per map, crossings per map and range bins are bounded; what
// does not fit is left out of the clustering, never written past a store.
TEST(ClusterNode2DTest, CapacityLimitsLeaveOutWhatDoesNotFit) {
  std::vector<Cell> spikes;
  for (int i = 0; i < 12; ++i) {
    // Range bins 1 to 12, columns 8 to 52, powers 500 to 511. Neighbouring spikes are four Doppler
    // bins apart, more than the EPS of 2, so they do not merge and each could be a cluster.
    spikes.push_back({i + 1, 8 + 4 * i, 500.0f + static_cast<float>(i)});
  }
  struct Case {
    std::string name;
    int32_t maxClusters;
    int32_t maxDetections;
    std::size_t clusters;
  };
  // Twelve spikes meet a different limit in each case: the module's ten records, a cap of 1, a cap
  // of 0, and a crossing cap of 3 that drops nine spikes before clustering.
  for (const Case& c : {Case{"ten records", 20, 100, 10}, Case{"max clusters 1", 1, 100, 1},
                        Case{"max clusters 0 still forms one", 0, 100, 1},
                        Case{"three crossings clustered of twelve", 20, 3, 3}}) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.maxClusters = c.maxClusters;
    settings.maxDetections = c.maxDetections;
    Cluster2D node(settings);
    LogCapture log;
    ASSERT_EQ(node.Map(spikes), ProcessResult::Continue);
    const auto clusters = node.Clusters();
    EXPECT_EQ(clusters.size(), c.clusters);
    // The raw rows are stored before the capacity check, so a crossing cap does not shorten them:
    // 48 floats in each case.
    EXPECT_EQ(ReadValues<float>(node.node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_THRESHOLDING_PD1).size(),
              4u * spikes.size())
        << "every crossing stays in the crossing rows";
    // Dropped crossings are reported in one line per map. Clusters left out for want of a record
    // or by the cluster cap give no warning.
    EXPECT_EQ(log.At(LogLevel::Warning).size(), c.maxDetections < 12 ? 1u : 0u);
    if (c.maxClusters == 1) {
      // Power is at index 6 once the id is gone. 511 is the last spike fed, so the cap keeps the
      // strongest and not the first.
      EXPECT_EQ(clusters[0][6], 511.0f) << "the strongest spike";
    }
  }

  Cluster2D node;
  LogCapture log;
  // Empty frames up to bin 14 leave the map waiting for its last one.
  for (int32_t bin = 0; bin < kBins - 1; ++bin) {
    ASSERT_EQ(node.Feed(bin, {}), ProcessResult::Break);
  }
  // A row beyond the map's bins, one out of range order and one that is no index.
  const float nan = std::nanf("");
  // The row for bin 15 is accepted first, which makes the later row for bin 2 out of order. Bin 40
  // is past the 16 bins, and NaN has no index.
  ASSERT_EQ(node.FeedRows(kBins - 1, {15, 3, 500, 1, 40, 3, 500, 1, 2, 9, 500, 1, nan, 1, 500, 1}),
            ProcessResult::Continue);
  EXPECT_EQ(node.Clusters().size(), 1u);
  ASSERT_EQ(log.At(LogLevel::Warning).size(), 1u);
  // Three refused rows are summed up in the one warning, not logged one by one.
  EXPECT_NE(log.At(LogLevel::Warning)[0].find(": 3 crossings"), std::string::npos) << log.At(LogLevel::Warning)[0];
}

TEST(ClusterNode2DTest, EmitsOneFramePerMapOnItsLastRangeBin) {
  Cluster2D fast;
  ASSERT_EQ(fast.Map(TargetMap(), 3), ProcessResult::Continue);
  const auto* first = ReadSignalFrame(fast.node.Out());
  EXPECT_EQ(first->counter(), 3u);
  EXPECT_EQ(first->timestamp(), 503u);
  // The geometry is passed on with the node's first output, so that later nodes can size
  // themselves from it.
  EXPECT_TRUE(ReadFrameConfig(GetStateChanges(first)).valid);
  EXPECT_EQ(ReadValues<uint32_t>(fast.node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_NODELET_ID),
            std::vector<uint32_t>{77});
  EXPECT_EQ(fast.Clusters().size(), 2u);
  // A frame beyond the last bin also completes a map.
  ASSERT_EQ(fast.Feed(0, {{0, 3, 500.0f}}, 4), ProcessResult::Break);
  // Bin 19 is past the last index, 15, and the end test is a comparison and not an equality, so a
  // map whose last bin is missed can still finish.
  ASSERT_EQ(fast.Feed(kBins + 3, {}, 4), ProcessResult::Continue);
  // Already written with the first map, so it is not repeated.
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(fast.node.Out())), nullptr);
  // The crossing from bin 0 was held until the map ended; the clusters of the previous map are
  // gone.
  EXPECT_EQ(fast.Clusters().size(), 1u);

  Settings slow;
  slow.slow = true;
  Cluster2D node(slow);
  ASSERT_EQ(node.Map(TargetMap()), ProcessResult::Continue);
  // A slow map moves both arrays to the PD0 semantics, and the PD1 cluster array must be absent
  // altogether, not just empty.
  EXPECT_EQ(node.Clusters(ARRAY_SEMANTIC_CLUSTER_PD0).size(), 2u);
  EXPECT_EQ(ReadValues<float>(node.node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_THRESHOLDING_PD0).size(),
            4u * 13u);
  EXPECT_EQ(FindVariantArray(ReadSignalFrame(node.node.Out()), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1),
            nullptr);

  // Clustering off at initialisation: every map still sends its crossings,
  // without clusters, also once the setting is switched on later.
  Cluster2D off;
  // Carries just this one key; the other settings from the constructor stay in force.
  off.node.Configure(OwnSection({{Fnv1a("EnableClustering"), BoolValue({0})}}));
  LogCapture log;
  // The first map runs with clustering off, the second after it has been switched on.
  for (int map = 0; map < 2; ++map) {
    SCOPED_TRACE(map);
    ASSERT_EQ(off.Map(TargetMap()), ProcessResult::Continue);
    EXPECT_TRUE(off.Clusters().empty());
    EXPECT_EQ(ReadValues<float>(off.node.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_THRESHOLDING_PD1).size(),
              4u * 13u);
    // Has no effect on the second map, since the choice was made when the first frame sized the
    // node.
    off.node.Configure(OwnSection({{Fnv1a("EnableClustering"), BoolValue({1})}}));
  }
  // With clustering off, rows return before the drop count, so 13 unclustered crossings are no
  // reason for a warning.
  EXPECT_TRUE(log.At(LogLevel::Warning).empty());
}

TEST(ClusterNode2DTest, RefusesBrokenFramesAndSettings) {
  {
    Cluster2D node;
    // The geometry arrives here and sizes the node before the missing range bin is noticed, so the
    // two frames below need none.
    WriteRawFrame(node.node.In(), SIGNAL_SEMANTIC_THRESHOLDING2D,
                  {{ARRAY_SEMANTIC_THRESHOLDING_LIST, FloatValue({1, 2, 3, 4}, {1, 4})}}, 1, 1, &kGeometry);
    EXPECT_THROW(node.node.Process(), FlowProcessError);
    // The right semantic with the wrong element type: floats where 32-bit integers are read.
    WriteRawFrame(node.node.In(), SIGNAL_SEMANTIC_THRESHOLDING2D,
                  {{ARRAY_SEMANTIC_RANGEBIN_INT32, FloatValue({1})}});
    EXPECT_THROW(node.node.Process(), std::runtime_error);
    // A negative bin fails in the checked conversion to unsigned, before its rows are looked at.
    WriteRawFrame(node.node.In(), SIGNAL_SEMANTIC_THRESHOLDING2D,
                  {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({-1})}});
    EXPECT_THROW(node.node.Process(), boost::numeric::negative_overflow);
  }
  Settings noPfa;
  noPfa.pfa.reset();
  Cluster2D unset(noPfa);
  try {
    // Configuring succeeds without the limit; the first frame with a geometry triggers the
    // refusal.
    unset.Feed(0, {});
    ADD_FAILURE() << "no error";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "Pfa_max is not set in cluster2D.");
  }
  // Strides are refused as early as Configure, with no frame needed.
  for (const char* key : {"Stride_Range", "Stride_Doppler"}) {
    NodeUnderTest node("cluster2D");
    EXPECT_THROW(node.Configure(OwnSection({{Fnv1a(key), Int32Value({0})}})), FlowConfigurationError) << key;
  }
  // Pfa_max alone is not enough: the range-Doppler configuration is missing, so initialisation
  // throws.
  NodeUnderTest bare("cluster2D");
  bare.Configure(OwnSection({{Fnv1a("Pfa_max"), FloatValue({1e-6f})}}));
  WriteRawFrame(bare.In(), SIGNAL_SEMANTIC_THRESHOLDING2D, {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({0})}}, 1, 1,
                &kGeometry);
  EXPECT_THROW(bare.Process(), FlowConfigurationError);
  // Configured later, the next frame with the geometry sizes the node.
  bare.Configure(Parameters({}));
  // The same input frame is processed again. The failed attempt had cleared the valid flag of the
  // stored geometry, so it is read once more and now sizes the node. Bin 0 does not complete a
  // map, hence Break.
  EXPECT_EQ(bare.Process(), ProcessResult::Break);
  WriteRawFrame(bare.In(), SIGNAL_SEMANTIC_THRESHOLDING2D,
                {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({kBins - 1})},
                 {ARRAY_SEMANTIC_THRESHOLDING_LIST, FloatValue({15, 3, 500, 1}, {1, 4})}});
  EXPECT_EQ(bare.Process(), ProcessResult::Continue);
  // One cluster row of ten values.
  EXPECT_EQ(ReadValues<float>(bare.Out(), SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1).size(), 10u);
}

// A geometry no frame can have is refused by every detection node before it
// sizes anything from it (2^30 bins once committed gigabytes).
TEST(ClusterNode2DTest, DetectionNodesRefuseImpossibleGeometries) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each entry spoils a single field and keeps the valid flag set, so it is the range check that
  // must refuse it: bin counts too large, zero or negative, decimation factors of 0 and 2^20, a
  // NaN offset and an infinite bin length.
  const frameConfig geometries[] = {
      {true, 1 << 30, 0.5f, 0.1f, 1}, {true, 65536, 0.5f, 0.1f, 1},   {true, 0, 0.5f, 0.1f, 1},
      {true, -3, 0.5f, 0.1f, 1},      {true, kBins, 0.5f, 0.1f, 0},   {true, kBins, 0.5f, 0.1f, 1 << 20},
      {true, kBins, nan, 0.1f, 1},    {true, kBins, 0.5f, INFINITY, 1},
  };
  TestParameterSet parameters = Parameters({});
  // Switches on what the combined node needs, so one parameter set serves the three node types.
  parameters.Set(kNodeSection, 4094870977, UInt32Value({kFastSemantic}))  // ThresholdSemantic
      .Set(kNodeSection, Fnv1a("EnableThresholding"), BoolValue({1}))
      .Set(kNodeSection, Fnv1a("EnableClustering"), BoolValue({1}));
  for (const char* type : {"thresholding2D", "cluster2D", "thresholdAndCluster2D"}) {
    for (const frameConfig& geometry : geometries) {
      SCOPED_TRACE(std::string(type) + " bins " + std::to_string(geometry.numberOfBins) + " factor " +
                   std::to_string(geometry.decimationFactor));
      NodeUnderTest node(type, 2);
      node.Configure(parameters);
      // The cluster node gets this range-Doppler frame as well, although it reads thresholding
      // data: its geometry check runs before it looks for crossings.
      WriteRawFrame(node.In(0), SIGNAL_SEMANTIC_RANGEDOPPLER,
                    {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({0}, {1})},
                     {ARRAY_SEMANTIC_RD_POWER, FloatValue(std::vector<float>(kN, 1.0f), {1, kN})}},
                    1, 1, &geometry);
      WriteRawFrame(node.In(1), SIGNAL_SEMANTIC_NOISEMAP, {{ARRAY_SEMANTIC_RANGEBIN_INT32, Int32Value({0}, {1})}});
      try {
        node.Process();
        ADD_FAILURE() << "accepted";
      } catch (const FlowProcessError& error) {
        // A result of 0 means the message starts with this text, so the error names the node type
        // that refused the geometry.
        EXPECT_EQ(std::string(error.what()).rfind(std::string(type) + ": frame configuration must hold", 0), 0u)
            << error.what();
      }
    }
  }
}

// The table over the strided EPS window: 2 ln(f! / ((f - k)! Pfa)).
TEST(ClusterNode2DTest, ThresholdTableCoversTheStridedWindow) {
  struct Case {
    int32_t rangeStride;
    int32_t maxDetections;
    int32_t maxPerBin;
    // The smallest of cells, map cap and rows x cap per bin. In order: min(25, 100, 50) = 25,
    // min(15, 100, 30) = 15, min(25, 100, 10) = 10, min(25, 7, 50) = 7, and 0 when a bin may hold
    // none.
    std::size_t length;
  };
  // EPS 2 x 2 bins: f = 25 cells with stride 1, 15 with range stride 2.
  for (const Case c : {Case{1, 100, 10, 25}, Case{2, 100, 10, 15}, Case{1, 100, 2, 10}, Case{1, 7, 10, 7},
                       Case{1, 100, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.rangeStride) + " " + std::to_string(c.maxDetections) + " " +
                 std::to_string(c.maxPerBin));
    RDMapInfo map;
    // With these values the EPS settings below come to 2 bins in range and 2 in Doppler, which is
    // asserted before the table is checked.
    map.binLength = 0.1f;
    map.dopplerSpan = 20.0f;
    map.dopplerLength = kN;
    Halvex::Algorithms::ClusteringModule module;
    module.settings.rangeStride = c.rangeStride;
    module.settings.maxDetections = c.maxDetections;
    module.settings.maxDetectionsPerRangeBin = c.maxPerBin;
    module.settings.epsRange_m = 0.25f;
    module.settings.epsDoppler_Hz = 0.7f;
    module.settings.pfaMax = 1e-6f;
    module.initialise(&map, kBins);
    ASSERT_EQ(module.epsRange(), 2);
    ASSERT_EQ(module.epsDoppler(), 2);
    ASSERT_EQ(module.tableSize(), c.length);
    EXPECT_EQ(module.thresholdCount(), c.length + 1);
    const double f = c.rangeStride == 1 ? 25.0 : 15.0;
    for (std::size_t k = 1; k <= c.length; ++k) {
      // lgamma(n + 1) is ln n!, so this closed form checks the module's running sums
      // independently. The tolerance is relative, as the table is summed up in float.
      const double expected = 2.0 * (std::lgamma(f + 1) - std::lgamma(f - static_cast<double>(k) + 1) - std::log(1e-6));
      EXPECT_NEAR(module.cumulativeTable()[k - 1], expected, 1e-4 * expected) << "k " << k;
    }
  }

  // A wide window with caps far beyond a map's 600 crossings: the table and
  // the candidate array stop at what a map can hold.
  RDMapInfo map;
  map.binLength = 0.1f;
  map.dopplerSpan = 20.0f;
  map.dopplerLength = kN;
  Halvex::Algorithms::ClusteringModule module;
  // The largest int32 values rule out both caps as the limit, and the EPS of 100 m and 100 Hz
  // spans far more than 600 cells, so the crossing store alone decides the length.
  module.settings.maxDetections = std::numeric_limits<int32_t>::max();
  module.settings.maxDetectionsPerRangeBin = std::numeric_limits<int32_t>::max();
  module.settings.epsRange_m = 100.0f;
  module.settings.epsDoppler_Hz = 100.0f;
  module.settings.pfaMax = 1e-6f;
  module.initialise(&map, kBins);
  EXPECT_EQ(module.tableSize(), Halvex::Algorithms::ClusteringModule::kMaxCrossings);
}

}  // namespace
