/*
 * Checks the arithmetic behind range-Doppler detections: index and unit conversion of a map,
 * merging of threshold crossings into clusters, variances and bins of single coordinates, and a
 * piecewise linear table. A cluster is built on a map, takes crossings through addDetection, which
 * keeps the running centre, extent and peak, and is closed by clusterFinished, after which the
 * weighted centre, power and variances are checked. Several settings are static members shared by
 * the whole process, so the tests set them before use and put them back afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/PiecewiseInterpolator.h"
#include "Nodes/DSP/RDMapCoord.h"
#include "Nodes/DSP/RDMapInfo.h"

namespace {

// 64 Doppler bins over 32 Hz (0.5 Hz per bin), 10 range bins of 0.25 m from 1 m.
RDMapInfo Map() {
  // With these values range is 1 + 0.25 * ix metres and Doppler is (ix - 32) * 0.5 Hz, so index 32
  // is standstill and the axis runs from -16 to +15.5 Hz.
  RDMapInfo map;
  map.rangeOffset = 1.0f;
  map.binLength = 0.25f;
  map.dopplerSpan = 32.0f;
  map.dopplerLength = 64;
  map.rangeBinCount = 10;
  map.carrierFrequency = 7.5e9f;
  map.coherentTime = 2.0f;
  // The first two limits bound the range variance and the last two the Doppler variance. The
  // cluster tests below rely on 0.01, 4 and 0.1 showing up as clamped results.
  map.setVarMinMax(0.01f, 4.0f, 0.1f, 9.0f);
  return map;
}

// The process-wide cluster settings start from their load-time values in every test.
class ClusterTest : public ::testing::Test {
 protected:
  // The id checks expect exactly 0 and 1, which only holds if the counter restarts before each
  // test.
  void SetUp() override {
    clusteringDetection::clusterIDCounter_ = 0;
    clusteringDetection::usePowerForClusterCentreEstimation = false;
  }
  // Resetting again afterwards keeps a changed weighting flag from reaching later tests; the
  // centre test ends with it set to true.
  void TearDown() override { SetUp(); }

  // Clusters are given the address of this map, so it has to outlive them. GoogleTest builds a new
  // fixture, and with it a new map, for each test.
  RDMapInfo map = Map();
};

TEST(RDMapInfoTest, ConvertsBetweenIndicesAndUnits) {
  const RDMapInfo map = Map();
  EXPECT_FLOAT_EQ(map.ixToRange(4), 2.0f);
  EXPECT_FLOAT_EQ(map.ixToDoppler(32), 0.0f);
  EXPECT_FLOAT_EQ(map.ixToDoppler(0), -16.0f);
  EXPECT_FLOAT_EQ(map.ixToDoppler(63), 15.5f);
  EXPECT_FLOAT_EQ(map.getDopplerStep(), 0.5f);

  // Ranges go to the nearest bin, halves upwards: (1.125 - 1) / 0.25 = 0.5 gives bin 1, while
  // 1.124 gives 0.496 and bin 0. Results are held within 0 to 9, and NaN ends at 0.
  const struct {
    float range;
    unsigned ix;
  } ranges[] = {{0.0f, 0}, {1.0f, 0}, {1.125f, 1}, {1.124f, 0}, {2.0f, 4}, {100.0f, 9}, {NAN, 0}, {-INFINITY, 0}};
  for (const auto& c : ranges) {
    EXPECT_EQ(map.rangeToIx(c.range), c.ix) << c.range;
  }
  // The same rounding applies to Doppler: 0.25 Hz lies at 32.5 and gives 33, 0.2 Hz lies at 32.4
  // and gives 32. Values outside the span stop at the first or last bin; they do not wrap round.
  const struct {
    float doppler;
    unsigned ix;
  } dopplers[] = {{-16.0f, 0}, {-40.0f, 0}, {0.0f, 32}, {0.25f, 33}, {0.2f, 32}, {15.5f, 63}, {1e30f, 63}};
  for (const auto& c : dopplers) {
    EXPECT_EQ(map.dopplerToIx(c.doppler), c.ix) << c.doppler;
  }
}

TEST(RDMapInfoTest, Resolutions) {
  RDMapInfo map = Map();
  map.setPulseWidth(1e-9f);
  map.setDecimationFactor(4);
  // Decimation widens the range resolution in proportion: 4 * 3e8 * 1e-9 / 2 = 0.6 m.
  EXPECT_FLOAT_EQ(map.getRangeRes(), 4 * 3e8f * 1e-9f * 0.5f);
  EXPECT_FLOAT_EQ(map.getDopplerRes(), 0.5f);
  // The speed resolution is c / (2 * carrier * coherent time) = 3e8 / 3e10 = 0.01 m/s.
  EXPECT_FLOAT_EQ(map.getRadSpeedRes(), 3e8f / (2 * 7.5e9f * 2.0f));
}

TEST_F(ClusterTest, OneCrossingFinishesAtItsCellWithTheMinimumVariances) {
  clusteringDetection cluster(&map);
  cluster.addDetection(RDMapCoordBase(4, 32, 50.0f, 5.0f), 1.0f, 10.0f);
  cluster.clusterFinished();
  EXPECT_EQ(cluster.id, 0u);
  EXPECT_EQ(cluster.detectionCount, 1u);
  EXPECT_FLOAT_EQ(cluster.range, 2.0f);
  // EXPECT_FLOAT_EQ leaves almost no room around zero, so an absolute tolerance is used here.
  EXPECT_NEAR(cluster.doppler, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(cluster.power, 50.0f);
  EXPECT_FLOAT_EQ(cluster.noisePower, 5.0f);
  // A single crossing has no spread, so both variances are raised to the minimum set in the map.
  EXPECT_FLOAT_EQ(cluster.varRange, 0.01f);
  EXPECT_FLOAT_EQ(cluster.varDoppler, 0.1f);
  EXPECT_FLOAT_EQ(cluster.minRange, 2.0f);
  EXPECT_FLOAT_EQ(cluster.maxRange, 2.0f);
  EXPECT_EQ(cluster.mark, 0u);

  // Ids count on over every cluster of the process.
  clusteringDetection second(&map);
  second.addDetection(RDMapCoordBase(1, 1, 1.0f, 1.0f), 1.0f, 10.0f);
  second.clusterFinished();
  EXPECT_EQ(second.id, 1u);
  // The counter holds the next id to give out, hence 2 after ids 0 and 1.
  EXPECT_EQ(clusteringDetection::clusterIDCounter_, 2u);
}

TEST_F(ClusterTest, CrossingsOnBothSidesOfTheWrapMergeAtHalfTheSpan) {
  // Doppler indices 1 and 63: -15.5 Hz and +15.5 Hz, 0.5 Hz from the +-16 Hz wrap.
  clusteringDetection cluster(&map);
  cluster.addDetection(RDMapCoordBase(2, 63, 10.0f, 1.0f), 1.0f, 10.0f);
  // Order matters for the running value. Starting at +15.5 Hz, the second crossing counts as -15.5
  // + 32 = 16.5 Hz, and the mean of the two is 16 Hz; without that shift it would be 0.
  cluster.addDetection(RDMapCoordBase(2, 1, 10.0f, 1.0f), 1.0f, 10.0f);
  // The running mean followed the alias +16.5 Hz of -15.5 Hz.
  EXPECT_FLOAT_EQ(cluster.doppler, 16.0f);
  cluster.clusterFinished();
  // On a 32 Hz circle +16 and -16 Hz are the same point, so the finished centre may carry either
  // sign.
  EXPECT_NEAR(std::fabs(cluster.doppler), 16.0f, 1e-3f);
  EXPECT_LT(cluster.varDoppler, 1.0f);  // 0.25 Hz^2 around the wrap, not 240 across zero
  // The expected speed is taken from the cluster's own Doppler, so it follows whichever sign came
  // out; its size is 16 * 0.02 = 0.32 m/s.
  EXPECT_NEAR(cluster.getRadSpeed(), -cluster.doppler * 3e8f / (2 * 7.5e9f), 1e-6f);
}

TEST_F(ClusterTest, CentreIsWeightedBySNROrByPower) {
  // Range bins 0 and 8 (1 m and 3 m). The first has twice the SNR, the second twice the power.
  const RDMapCoordBase nearCell(0, 32, 20.0f, 1.0f);
  const RDMapCoordBase farCell(8, 32, 40.0f, 4.0f);
  for (const bool byPower : {false, true}) {
    // The flag is set before the cluster exists, so adding and finishing both see the same
    // weighting.
    clusteringDetection::usePowerForClusterCentreEstimation = byPower;
    clusteringDetection cluster(&map);
    cluster.addDetection(nearCell, 1.0f, 10.0f);
    cluster.addDetection(farCell, 1.0f, 10.0f);
    cluster.clusterFinished();
    // By SNR the weights are 20 and 10, which puts the centre at 1 + 2 * 10 / 30 = 1.667 m. By
    // power they are 20 and 40, which gives 1 + 2 * 40 / 60 = 2.333 m.
    EXPECT_NEAR(cluster.range, byPower ? 1.0f + 2.0f * 2 / 3 : 1.0f + 2.0f / 3, 1e-5f) << byPower;
    // Mean power weighted the same way: (20*w1 + 40*w2) / (w1 + w2).
    EXPECT_NEAR(cluster.power, byPower ? (400.0f + 1600.0f) / 60.0f : (400.0f + 400.0f) / 30.0f, 1e-4f);
  }
}

TEST_F(ClusterTest, RangeExtentGrowsOnlyNearThePeak) {
  // Each case adds a second crossing to a peak of power 100 in range bin 4 (2 m), Doppler bin 32.
  // Bin 33 is one bin away and 100 / 50 = 2 is below the limit 4, so the extent reaches 3 m. Bin
  // 40 is eight bins away, and 100 / 10 = 10 exceeds the limit, so both leave it alone. Limits of
  // 0 shut out even a crossing at the same Doppler.
  struct Case {
    const char* name;
    RDMapCoordBase second;
    float tolerance;
    float ratioLimit;
    float minRange;
    float maxRange;
  } cases[] = {
      {"close in Doppler and power", RDMapCoordBase(8, 33, 50.0f, 1.0f), 1.0f, 4.0f, 2.0f, 3.0f},
      {"Doppler beyond the tolerance", RDMapCoordBase(8, 40, 50.0f, 1.0f), 1.0f, 4.0f, 2.0f, 2.0f},
      {"too weak against the peak", RDMapCoordBase(0, 32, 10.0f, 1.0f), 1.0f, 4.0f, 2.0f, 2.0f},
      {"both limits 0", RDMapCoordBase(8, 32, 50.0f, 1.0f), 0.0f, 0.0f, 2.0f, 2.0f},
  };
  for (const Case& c : cases) {
    clusteringDetection cluster(&map);
    cluster.addDetection(RDMapCoordBase(4, 32, 100.0f, 1.0f), c.tolerance, c.ratioLimit);
    cluster.addDetection(c.second, c.tolerance, c.ratioLimit);
    // There is no clusterFinished here: addDetection itself keeps the extent and the peak up to
    // date.
    EXPECT_FLOAT_EQ(cluster.minRange, c.minRange) << c.name;
    EXPECT_FLOAT_EQ(cluster.maxRange, c.maxRange) << c.name;
    EXPECT_FLOAT_EQ(cluster.peakPower, 100.0f) << c.name;
    EXPECT_FLOAT_EQ(cluster.rangeAtPeak, 2.0f) << c.name;
  }
}

TEST_F(ClusterTest, VariancesAreClampedAndSpeedsConverted) {
  // The last two arguments are the variances: 100 lies above the range maximum of 4 and 0 lies
  // below the Doppler minimum of 0.1, so the clamp is tested in both directions.
  clusteringDetection cluster(&map, 7, 2.0f, -3.0f, 10.0f, 1.0f, 100.0f, 0.0f);
  EXPECT_EQ(cluster.id, 7u);
  EXPECT_EQ(cluster.next, nullptr);
  cluster.saturateVariances();
  EXPECT_FLOAT_EQ(cluster.varRange, 4.0f);
  EXPECT_FLOAT_EQ(cluster.varDoppler, 0.1f);
  const float scale = 3e8f / (2 * 7.5e9f);
  EXPECT_FLOAT_EQ(cluster.getRadSpeed(), 3.0f * scale);  // approaching: positive
  // A variance scales with the square of the factor: 0.02 * 0.02 * 0.1 = 4e-5.
  EXPECT_FLOAT_EQ(cluster.getVarRadSpeed(), scale * scale * 0.1f);
}

TEST(RDMapCoordTest, VariancesFollowTheSaturatedSNR) {
  // These limits are static and apply to every RDMapCoord, so they are set before the first record
  // is built.
  RDMapCoord::setResolutionParams(0.3f);
  RDMapCoord::setSNRlimits(100.0f);
  RDMapCoord::setMinRangeStdDev(0.01f);
  RDMapCoord weak(1, 2, 10.0f, 1.0f);
  // The variance is resolution squared over twice the SNR: 0.3 * 0.3 / (2 * 10) = 0.0045.
  EXPECT_FLOAT_EQ(weak.getVarRange(), 0.09f / 20.0f);
  weak.calcVarDoppler(0.5f);
  EXPECT_FLOAT_EQ(weak.getVarDoppler(), 0.25f / 20.0f);
  // An SNR of 1e6 counts as 100, so the variance stops falling at 0.09 / 200 = 0.00045.
  const RDMapCoord strong(1, 2, 1e6f, 1.0f);
  EXPECT_FLOAT_EQ(strong.getSNR_saturated(), 100.0f);
  EXPECT_FLOAT_EQ(strong.getVarRange(), 0.09f / 200.0f);
  const RDMapCoord unset;
  EXPECT_TRUE(unset.isEmpty());
  // An empty record reports a variance of 0, not the result of a division by its missing SNR.
  EXPECT_EQ(unset.getVarRange(), 0.0f);
  // The statics outlive the test, so they go back to 0 for whatever runs next.
  RDMapCoord::setResolutionParams(0.0f);
  RDMapCoord::setSNRlimits(0.0f);
  RDMapCoord::setMinRangeStdDev(0.0f);
}

TEST(RDMapCoordTest, InterpolatedCoordinates) {
  RDMapCoordInterp::rangeBinDistance_baseband_ = 0.5f;
  RDMapCoordInterp coord;
  // Range is bin times bin distance, 6 * 0.5 = 3 m. A Doppler bin is the PRF over the bin count,
  // 20 / 64 = 0.3125 Hz.
  coord.calcInterpolatedCoord(RDMapCoordBase(6, 32, 8.0f, 2.0f), 20.0f, 64);
  EXPECT_FLOAT_EQ(coord.getRange(), 3.0f);
  EXPECT_FLOAT_EQ(coord.getDopplerBinDistance_Hz(), 20.0f / 64);
  // Bin 32 of 64 lies exactly at PRF/2 and folds to the negative side.
  EXPECT_FLOAT_EQ(coord.getDopplerNegPos_Hz(), -10.0f);
  // The object is reused on purpose: an empty input has to clear range bin 6 left by the previous
  // call.
  coord.calcInterpolatedCoord(RDMapCoordBase(), 20.0f, 64);
  EXPECT_EQ(coord.getRangeBin(), 0.0f);
  EXPECT_TRUE(coord.isEmpty());

  // 1.25 / 0.5 = 2.5 bins truncates to 2 and rounds to 3. NEXT is one past the truncated bin, so
  // even a range of almost nothing gives 1.
  const struct {
    float range;
    RangeBinType kind;
    unsigned bin;
  } bins[] = {{1.25f, RANGE_BIN_TRUNCATE, 2}, {1.25f, RANGE_BIN_ROUND, 3}, {1.25f, RANGE_BIN_NEXT, 3},
              {5e-7f, RANGE_BIN_TRUNCATE, 0}, {5e-7f, RANGE_BIN_ROUND, 0}, {5e-7f, RANGE_BIN_NEXT, 1}};
  for (const auto& c : bins) {
    EXPECT_EQ(RDMapCoordInterp::calcRangeBin(c.range, c.kind), c.bin) << c.range << " kind " << c.kind;
  }
  RDMapCoordInterp::rangeBinDistance_baseband_ = 0.0f;

  // Without a bin distance a range is infinitely many bins (saturated) and
  // no range (0 / 0) none; a negative distance gives no bins either.
  constexpr unsigned kMost = std::numeric_limits<unsigned>::max();
  // The expected bins are looked up by the enumerator's value, so their order must match TRUNCATE,
  // ROUND, NEXT. Saturated results stay at the maximum for NEXT too and do not wrap to 0.
  const struct {
    float range;
    float distance;
    unsigned bins[3];
  } degenerate[] = {{2.0f, 0.0f, {kMost, kMost, kMost}}, {0.0f, 0.0f, {0, 0, 1}}, {2.0f, -1.0f, {0, 0, 1}},
                    {1e30f, 1.0f, {kMost, kMost, kMost}}};
  for (const auto& c : degenerate) {
    for (const RangeBinType kind : {RANGE_BIN_TRUNCATE, RANGE_BIN_ROUND, RANGE_BIN_NEXT}) {
      EXPECT_EQ(RDMapCoordInterp::calcRangeBin(c.range, c.distance, kind), c.bins[kind])
          << c.range << " / " << c.distance << " kind " << kind;
    }
  }
}

TEST(PiecewiseInterpolatorTest, InterpolatesAndExtrapolatesWithTheOuterSegments) {
  // The two segments have slopes of +10 from 0 to 1 and -10 from 1 to 3, so each result shows
  // which one was used.
  const piecewise_interpolator table({0.0f, 1.0f, 3.0f}, {10.0f, 20.0f, 0.0f});
  EXPECT_FLOAT_EQ(table.genY(0.5f), 15.0f);
  EXPECT_FLOAT_EQ(table.genY(2.0f), 10.0f);
  EXPECT_FLOAT_EQ(table.genY(-1.0f), 0.0f);   // first segment, slope 10
  EXPECT_FLOAT_EQ(table.genY(4.0f), -10.0f);  // last segment, slope -10
  EXPECT_EQ(table.whichInterval(1.0f), 0u);   // a shared breakpoint belongs to the earlier interval
  // The slope at the shared breakpoint also comes from the earlier interval, so it is +10 and not
  // -10.
  EXPECT_FLOAT_EQ(table.calcSlope(1.0f), 10.0f);

  // 9 is no interval of this table, so the first check also proves that the output argument is
  // written.
  unsigned interval = 9;
  // The return value tells the position: 0 below the table, 1 inside, 2 above. The output argument
  // still names the outer segment that serves for extrapolation.
  EXPECT_EQ(table.whichInterval(2.0f, interval), 1);
  EXPECT_EQ(interval, 1u);
  EXPECT_EQ(table.whichInterval(-5.0f, interval), 0);
  EXPECT_EQ(interval, 0u);
  EXPECT_EQ(table.whichInterval(5.0f, interval), 2);
  EXPECT_EQ(interval, 1u);
  EXPECT_TRUE(table.inInterval(3.0f));
  EXPECT_FALSE(table.inInterval(3.5f));

  // The output has to be sized beforehand; a shorter one is refused in the next test.
  std::vector<float> out(3);
  table.generateVector({0.0f, 1.0f, 2.0f}, out);
  EXPECT_EQ(out, (std::vector<float>{10.0f, 20.0f, 10.0f}));
}

TEST(PiecewiseInterpolatorTest, TooShortTablesThrow) {
  // One point forms no segment, and neither do empty tables; the second table has fewer values
  // than breakpoints. Each check covers construction and lookup together, so it does not fix which
  // of them throws.
  EXPECT_THROW(piecewise_interpolator({1.0f}, {1.0f}).genY(0.0f), std::out_of_range);
  EXPECT_THROW(piecewise_interpolator({0.0f, 1.0f}, {1.0f}).genY(0.5f), std::out_of_range);
  EXPECT_THROW(piecewise_interpolator({}, {}).genY(0.5f), std::out_of_range);
  std::vector<float> shortOut(1);
  EXPECT_THROW(piecewise_interpolator({0.0f, 1.0f}, {0.0f, 1.0f}).generateVector({0.0f, 1.0f}, shortOut),
               std::out_of_range);
}

}  // namespace
