// The power chart's item against real chart series: axis and thresholds
// taken once per run, limiting, the smoothed maximum and the distance estimate.
#include <QCoreApplication>
#include <QSignalSpy>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "Application.h"
#include "MessageLog.h"
#include "PowerVsRangePlot.h"

namespace Halvex {
namespace {

using QtCharts::QAreaSeries;
using QtCharts::QLineSeries;
using QtCharts::QValueAxis;
using Points = QVector<QPointF>;

// Matched word for word by the log counts below, so this text and the item's warning must change
// together.
const QString kSizeMismatch = "Size of threshold array is different from size of power data";

// Application::current() is null until an Application has been built, so the test program must
// create one before any case runs.
Application& application() { return *Application::current(); }

// A curve over ranges 0, 10, 20, ... with the given powers.
Points curve(const std::vector<double>& powers) {
  Points points;
  for (size_t i = 0; i < powers.size(); ++i) {
    points.append(QPointF(10.0 * static_cast<double>(i), powers[i]));
  }
  return points;
}

// 50 bins under a threshold of 20 that the power crosses from `range` on.
Points crossingFrom(double range) {
  // Fifty bins 10 apart cover 0 to 490, so a crossing at a multiple of 10 falls exactly on a bin.
  Points points = curve(std::vector<double>(50, 10.0));
  for (QPointF& point : points) {
    // The bin at `range` itself is the first one above: for 150, bins 0 to 14 get 10 and bins 15
    // to 49 get 30.
    point.setY(point.x() >= range ? 30.0 : 10.0);
  }
  return points;
}

// The item inside a chart's worth of series, all bound.
class PowerVsRangePlotTest : public testing::Test {
 protected:
  PowerVsRangePlotTest() {
    // The application object is shared by all cases, so presence left over from another one is
    // cleared before the item is bound.
    application().setState(PresenceState::NoPresence);
    plot.setThresholdsLineSeries(&thresholds);
    plot.setDistanceLineSeries(&distance);
    plot.setPowerOriginAreaSeries(&power);
    plot.setPowerSmoothMaxAreaSeries(&smoothMax);
    plot.setDistanceAreaSeries(&distanceArea);
    plot.setRangeAxis(&axis);
  }
  ~PowerVsRangePlotTest() override { application().setState(PresenceState::NoPresence); }

  QLineSeries thresholds;
  QLineSeries distance;
  QAreaSeries power;
  QAreaSeries smoothMax;
  QAreaSeries distanceArea;
  QValueAxis axis;
  // Declared last, so it is destroyed first, while the series and the axis it was given still
  // exist.
  PowerVsRangePlot plot;
};

TEST_F(PowerVsRangePlotTest, AreasFillBelowTheItemsOwnLines) {
  EXPECT_EQ(power.upperSeries(), &plot.powerLine());
  EXPECT_EQ(smoothMax.upperSeries(), &plot.smoothMaxLine());
  EXPECT_EQ(distanceArea.upperSeries(), &plot.distanceBandLine());
  const QColor green(78, 168, 144, 100);
  for (const QAreaSeries* area : {&power, &smoothMax}) {
    EXPECT_EQ(area->lowerSeries(), nullptr);
    EXPECT_EQ(area->borderColor(), green);
    // gradient() returns the base class and the cast checks nothing; finalStop() below exists for
    // a linear gradient only.
    const auto* gradient = static_cast<const QLinearGradient*>(area->brush().gradient());
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ(gradient->coordinateMode(), QGradient::ObjectBoundingMode);
    EXPECT_EQ(gradient->spread(), QGradient::RepeatSpread);
    EXPECT_EQ(gradient->finalStop(), QPointF(0, 1));
    EXPECT_EQ(gradient->stops(), QGradientStops({{0.5, green}, {1.0, QColor(255, 255, 255, 100)}}));
  }
  EXPECT_EQ(distanceArea.borderColor(), green);
  EXPECT_EQ(distanceArea.color(), green);
}

TEST_F(PowerVsRangePlotTest, AxisAndThresholdsAreTakenOncePerRun) {
  QSignalSpy effective(&plot, &PowerVsRangePlot::effectiveRangeChanged);
  // Each of the run's edges starts the taking anew.
  for (const auto edge : {&Application::starting, &Application::stopped}) {
    Q_EMIT application().newRange(30, 450, 10);
    // A second range within the run must change nothing: the checks below still expect 30 to 450
    // with 10 ticks.
    Q_EMIT application().newRange(0, 600, 5);
    EXPECT_EQ(axis.min(), 30);
    EXPECT_EQ(axis.max(), 450);
    EXPECT_EQ(axis.tickCount(), 10);
    EXPECT_EQ(plot.effectiveRange(), 450.0f);

    Q_EMIT application().newThresholdPoints(curve({1, 2}));
    Q_EMIT application().newThresholdPoints(curve({7, 7, 7}));
    EXPECT_EQ(thresholds.pointsVector(), curve({1, 2}));

    // After the edge the next thresholds and the next range are taken again, so the single point 3
    // replaces {1, 2} and 250 replaces 450.
    Q_EMIT(application().*edge)();
    Q_EMIT application().newThresholdPoints(curve({3}));
    EXPECT_EQ(thresholds.pointsVector(), curve({3}));
    Q_EMIT application().newRange(0, 250, 6);
    EXPECT_EQ(axis.max(), 250);
    // Ends the round with the edge once more; otherwise the axis would hold on to 250 and the next
    // round's 30 to 450 would be ignored.
    Q_EMIT(application().*edge)();
  }
  QCoreApplication::processEvents();  // the run states settle back in idle
  EXPECT_EQ(effective.count(), 4);  // 450, 250, 450, 250: only changes are told
}

TEST_F(PowerVsRangePlotTest, TellsWhetherPowerCameAndItsPeakPerRun) {
  QSignalSpy peak(&plot, &PowerVsRangePlot::powerPeakChanged);
  EXPECT_FALSE(plot.hasPowerData()) << "a product that sends no curves";
  Q_EMIT application().newThresholdPoints(curve({20, 85}));
  EXPECT_FALSE(plot.hasPowerData()) << "thresholds alone are no power data";
  EXPECT_EQ(plot.powerPeak(), 85.0f) << "a threshold above the axis counts";
  Q_EMIT application().newPowerPoints(curve({40, 95.5}));
  Q_EMIT application().newPowerPoints(curve({30, 60}));
  EXPECT_TRUE(plot.hasPowerData());
  EXPECT_EQ(plot.powerPeak(), 95.5f) << "the peak only grows within a run";
  // Two changes: from 0 to 85 by the thresholds, then to 95.5 by the first curve. The second curve
  // peaks at 60 and tells nothing.
  EXPECT_EQ(peak.count(), 2);

  Q_EMIT application().starting();
  EXPECT_FALSE(plot.hasPowerData());
  EXPECT_EQ(plot.powerPeak(), 0.0f);
  QCoreApplication::processEvents();
}

TEST(PowerVsRangePlot, UnboundChartObjectsAreSkipped) {
  PowerVsRangePlot plot;
  Q_EMIT application().newRange(0, 450, 10);
  Q_EMIT application().newThresholdPoints(curve({25}));
  Q_EMIT application().newPowerPoints(curve({40}));
  // Without an axis the 450 is not recorded, and it does not use up the run's one taking either:
  // the 300 sent after binding still arrives.
  EXPECT_EQ(plot.effectiveRange(), 0.0f);
  EXPECT_EQ(plot.powerLine().pointsVector(), curve({40}));
  EXPECT_EQ(plot.distanceBandLine().count(), 2);

  // Bound later in the run: the next range and thresholds are taken.
  QValueAxis axis;
  plot.setRangeAxis(&axis);
  Q_EMIT application().newRange(0, 300, 4);
  EXPECT_EQ(axis.max(), 300);
}

TEST_F(PowerVsRangePlotTest, LimitingHoldsPowerToTheThresholdsWithoutPresence) {
  plot.setUseThresholdLimit(true);
  Testing::MessageLog log;
  Q_EMIT application().newPowerPoints(curve({40, 10}));  // no thresholds yet
  EXPECT_EQ(log.count(kSizeMismatch), 2);  // the power line and the smoothed line
  // Thresholds that do not match in size leave the curve as it came instead of cutting or dropping
  // it.
  EXPECT_EQ(plot.powerLine().pointsVector(), curve({40, 10}));

  Q_EMIT application().newThresholdPoints(curve({25, 25}));
  Q_EMIT application().newPowerPoints(curve({40, 10}));
  // Each bin gets the lower of power and threshold: 40 is held to 25, while 10 is already below 25
  // and stays.
  EXPECT_EQ(plot.powerLine().pointsVector(), curve({25, 10}));
  // The smoothed line must come out at 25 too, although both frames so far brought a 40 in that
  // bin.
  EXPECT_EQ(plot.smoothMaxLine().pointsVector(), curve({25, 10}));

  // Presence lifts the limit even though the option is still on.
  application().setState(PresenceState::Presence);
  Q_EMIT application().newPowerPoints(curve({40, 10}));
  EXPECT_EQ(plot.powerLine().pointsVector(), curve({40, 10}));

  // Presence is taken away again first, so that switching the option off is the one reason left
  // for the full 40.
  application().setState(PresenceState::NoPresence);
  plot.setUseThresholdLimit(false);
  Q_EMIT application().newPowerPoints(curve({40, 10}));
  EXPECT_EQ(plot.powerLine().pointsVector(), curve({40, 10}));
}

TEST(SmoothMax, RisesAtOnceAndDecaysOnceTheMaximumLeavesTheWindow) {
  SmoothMax smooth;
  // With the step fixed at 1.0 each decaying update keeps exp(-2), about 0.135, of the gap to the
  // window's maximum, which makes the expected values exact.
  smooth.fixedDeltaTime = 1.0;
  EXPECT_EQ(smooth.update(10), 10);
  // The 10 was the first input and these nine fill the window of ten; the update after the loop is
  // the eleventh and pushes the 10 out.
  for (int input = 1; input < 10; ++input) {
    EXPECT_EQ(smooth.update(5), 10) << input;  // the 10 is still among the last ten
  }
  const double first = smooth.update(5);
  // About 5.677, a gap of 0.677 above the new maximum of 5; the next update shrinks that gap to
  // about 0.092.
  EXPECT_NEAR(first, 5 + 5 * std::exp(-2.0), 1e-12);
  EXPECT_NEAR(smooth.update(5), 5 + (first - 5) * std::exp(-2.0), 1e-12);
  // 7 lies above the decayed 5.092, so the output jumps to it without any smoothing.
  EXPECT_EQ(smooth.update(7), 7);
}

TEST_F(PowerVsRangePlotTest, SmoothedMaximumKeepsOneFilterPerBinUntilTheRunEnds) {
  Q_EMIT application().newPowerPoints(curve({10, 3}));
  Q_EMIT application().newPowerPoints(curve({5, 4, 8}));
  // Bin 0 holds its earlier 10 against 5, bin 1 rises from 3 to 4, and bin 2, new in this curve,
  // starts at its own 8.
  EXPECT_EQ(plot.smoothMaxLine().pointsVector(), curve({10, 4, 8}));
  Q_EMIT application().stopped();
  QCoreApplication::processEvents();
  Q_EMIT application().newPowerPoints(curve({5}));
  // Had the filters outlived the run, bin 0 would still show the 10 from before.
  EXPECT_EQ(plot.smoothMaxLine().pointsVector(), curve({5}));
}

TEST_F(PowerVsRangePlotTest, DistanceAveragesRecentCrossingsNearTheOldest) {
  Q_EMIT application().newThresholdPoints(curve(std::vector<double>(50, 20.0)));
  application().setState(PresenceState::Presence);
  // Each pair is the crossing sent and the distance expected: 150 alone, then (150 + 120) / 2 =
  // 135. The limit is 150 + 4 * 10 = 190, so 400 leaves the 135 as it is.
  const std::vector<std::pair<double, float>> frames = {
      {150, 150}, {120, 135}, {400, 135}};  // 400 lies past 150 + 4 bins: left out
  for (const auto& [crossing, expected] : frames) {
    Q_EMIT application().newPowerPoints(crossingFrom(crossing));
    // The estimate is drawn as a vertical line, two points at the same range from 0 up to 55.
    EXPECT_EQ(distance.pointsVector(), Points({{expected, 0}, {expected, 55}})) << crossing;
  }
  // The band reaches 3 to either side of the estimate of 135, at the line's upper end of 55.
  EXPECT_EQ(plot.distanceBandLine().pointsVector(), Points({{132, 55}, {138, 55}}));

  // Without presence the estimate is 0 and the window empties.
  application().setState(PresenceState::NoPresence);
  Q_EMIT application().newPowerPoints(crossingFrom(120));
  EXPECT_EQ(distance.pointsVector(), Points({{0, 0}, {0, 55}}));
  application().setState(PresenceState::Presence);
  Q_EMIT application().newPowerPoints(crossingFrom(300));
  // Shows that the window was emptied: with the old 150 still in it, 300 would lie past 190 and be
  // left out.
  EXPECT_EQ(distance.pointsVector(), Points({{300, 0}, {300, 55}}));

  // A curve that does not match the thresholds gives 0 and a warning.
  Testing::MessageLog log;
  Q_EMIT application().newPowerPoints(curve({30}));
  EXPECT_EQ(distance.pointsVector(), Points({{0, 0}, {0, 55}}));
  // One warning and not two as in the limiting case: with presence the curves are not limited, so
  // the distance estimate alone compares the sizes.
  EXPECT_EQ(log.count(kSizeMismatch), 1);
}

TEST(PowerVsRangePlot, AreasThatOutliveTheItemKeepTheirLines) {
  auto plot = std::make_unique<PowerVsRangePlot>();
  QAreaSeries area;
  plot->setPowerOriginAreaSeries(&area);
  Q_EMIT application().newPowerPoints(curve({1, 2}));
  plot.reset();
  // An area series holds a plain pointer to its upper line, so a line destroyed along with the
  // item would leave it dangling.
  ASSERT_NE(area.upperSeries(), nullptr);
  EXPECT_EQ(area.upperSeries()->pointsVector(), curve({1, 2}));
}

}  // namespace
}  // namespace Halvex
