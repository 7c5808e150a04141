// The range-Doppler item against the surface proxy: the geometry of one
// block, which blocks it takes, and draining the queue one turn at a time.
#include <QCoreApplication>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <cmath>
#include <memory>
#include <algorithm>
#include <numeric>
#include <utility>

#include <gtest/gtest.h>

#include "Application.h"
#include "FrameSemantics.h"
#include "RangeDopplerPlot.h"
#include "TapIds.h"
#include "TestFrames.h"

namespace Halvex {
namespace {

using QtDataVisualization::QSurface3DSeries;
using QtDataVisualization::QSurfaceDataArray;
using QtDataVisualization::QSurfaceDataProxy;
using View = J9::DataType;

Application& application() { return *Application::current(); }

DetectionZone zone(uint32_t bins, float offset, float binLength) {
  DetectionZone zone;
  zone.rangeBins = bins;
  zone.rangeOffset = offset;
  zone.binLength = binLength;
  zone.valid = true;
  return zone;
}

// Queues a map for the centre slow view as the runner does with a tapped
// frame; the first frame also carries the geometry of 40 range bins.
void queueCentreSlow(std::vector<float> map) {
  const auto frame = Testing::buildFrame(
      {{Semantics::SIGNAL_SEMANTIC_RANGEDOPPLER, {{Semantics::ARRAY_SEMANTIC_RD_POWER_2D, std::move(map)}}}}, 0, 0,
      Testing::zoneStateChanges(40, 0.5f, 0.25f, 1));
  ASSERT_EQ(application().runner().tapFunction(TapIds::RangeDopplerCenterSlow, frame.data(), frame.size()), 0);
}

size_t queuedCentreSlow() { return application().rangeDopplerDataSize(View::RangeDopplerCenterSlow); }

std::vector<float> ramp(size_t count) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), 1.0f);
  return values;
}

class RangeDopplerPlotTest : public testing::Test {
 protected:
  RangeDopplerPlotTest() {
    plot.setDataType(View::RangeDopplerCenterSlow);
    plot.setPowerSeries(&series);
  }
  ~RangeDopplerPlotTest() override {
    while (application().getRangeDopplerData(View::RangeDopplerCenterSlow)) {
    }
  }

  QSurface3DSeries series;
  RangeDopplerPlot plot;
};

TEST_F(RangeDopplerPlotTest, RowsAreRangeBinsAndColumnsDopplerBins) {
  queueCentreSlow(ramp(1200));
  Q_EMIT application().newDetectionZone(zone(40, 0.5f, 0.25f));
  Q_EMIT application().newRangeDopplerData(View::RangeDopplerCenterSlow);

  const QSurfaceDataProxy& proxy = *series.dataProxy();
  ASSERT_EQ(proxy.rowCount(), 40);
  ASSERT_EQ(proxy.columnCount(), 30);
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 30; ++c) {
      const QVector3D position = proxy.itemAt(r, c)->position();
      EXPECT_FLOAT_EQ(position.x(), (0.5f + 0.25f * r) * 100.0f) << r << "," << c;
      EXPECT_NEAR(position.y(), 10.0 * std::log10(1.0 + c + 30.0 * r), 1e-4) << r << "," << c;
      EXPECT_NEAR(position.z(), -125.0 + c * 250.0 / 30.0, 1e-4) << r << "," << c;
    }
  }
  EXPECT_EQ(queuedCentreSlow(), 0u);
}

// Bound to the graph's range axis, the item draws the bins the axis spans.
TEST_F(RangeDopplerPlotTest, DrawsOnlyTheRangeBinsItsAxisSpans) {
  QtDataVisualization::QValue3DAxis axis;
  axis.setRange(-120.0f, 580.0f);
  plot.setRangeAxis(&axis);
  queueCentreSlow(ramp(1200));
  Q_EMIT application().newDetectionZone(zone(40, 0.5f, 0.25f));
  Q_EMIT application().newRangeDopplerData(View::RangeDopplerCenterSlow);

  // Bins from 50 cm in steps of 25 cm: 50 to 575 cm lie within it.
  const QSurfaceDataProxy& proxy = *series.dataProxy();
  ASSERT_EQ(proxy.rowCount(), 22);
  EXPECT_FLOAT_EQ(proxy.itemAt(21, 0)->x(), 575.0f);
  EXPECT_NEAR(proxy.itemAt(21, 0)->y(), 10.0 * std::log10(1.0 + 30.0 * 21), 1e-4);
}

TEST_F(RangeDopplerPlotTest, DrawsOnlyItsOwnViewOnceItKnowsTheZone) {
  queueCentreSlow(ramp(40));
  Q_EMIT application().newRangeDopplerData(View::RangeDopplerCenterSlow);
  EXPECT_EQ(queuedCentreSlow(), 1u);  // no zone yet: the block waits

  RangeDopplerPlot other;
  QSurface3DSeries otherSeries;
  other.setPowerSeries(&otherSeries);
  other.setDataType(View::RangeDopplerLeftFast);
  RangeDopplerPlot unbound;
  unbound.setDataType(View::RangeDopplerCenterSlow);
  Q_EMIT application().newDetectionZone(zone(40, 0.5f, 0.25f));
  plot.setPowerSeries(nullptr);
  Q_EMIT application().newRangeDopplerData(View::RangeDopplerCenterSlow);
  EXPECT_EQ(queuedCentreSlow(), 1u);  // neither the other view nor an item without a series takes it
  EXPECT_EQ(otherSeries.dataProxy()->rowCount(), 0);

  plot.setPowerSeries(&series);
  plot.newPowerRangeDopplerData();
  EXPECT_EQ(series.dataProxy()->rowCount(), 40);
  EXPECT_EQ(series.dataProxy()->columnCount(), 1);
}

TEST_F(RangeDopplerPlotTest, QueuedBlocksAreDrawnOnePerEventLoopTurn) {
  for (const float value : {1.0f, 10.0f, 100.0f}) {
    queueCentreSlow(std::vector<float>(80, value));
  }
  Q_EMIT application().newDetectionZone(zone(40, 0.5f, 0.25f));
  Q_EMIT application().newRangeDopplerData(View::RangeDopplerCenterSlow);
  EXPECT_EQ(queuedCentreSlow(), 2u);
  EXPECT_FLOAT_EQ(series.dataProxy()->itemAt(0, 0)->y(), 0.0f);
  for (int turn = 0; turn < 20 && queuedCentreSlow() > 0; ++turn) {
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(queuedCentreSlow(), 0u);
  EXPECT_FLOAT_EQ(series.dataProxy()->itemAt(39, 1)->y(), 20.0f);
}

TEST(RangeDopplerSurface, ZonesTheBlockCannotFillGiveNoRowsAndNonPositivePowersTheFloor) {
  const std::unique_ptr<QSurfaceDataArray> noBins(rangeDopplerSurface({1, 2, 3}, zone(0, 0, 1)));
  EXPECT_TRUE(noBins->isEmpty());
  // More range bins than values: nothing to draw, and no row allocated per bin.
  const std::unique_ptr<QSurfaceDataArray> tooMany(rangeDopplerSurface({1, 2, 3}, zone(4000000000u, 0, 1)));
  EXPECT_TRUE(tooMany->isEmpty());

  const std::unique_ptr<QSurfaceDataArray> floor(rangeDopplerSurface({0, -1, 1e-3f, 7}, zone(2, 0, 1)));
  ASSERT_EQ(floor->size(), 2);
  EXPECT_EQ(floor->at(0)->at(0).y(), RangeDopplerPlot::kFloorPowerDb);
  EXPECT_EQ(floor->at(0)->at(1).y(), RangeDopplerPlot::kFloorPowerDb);
  EXPECT_NEAR(floor->at(1)->at(0).y(), -30.0f, 1e-4);
  EXPECT_LT(RangeDopplerPlot::kFloorPowerDb, -300.0f);
  for (const auto* row : *floor) {
    delete row;
  }
}

// A J9 map of 192 bins of 7.14 cm (to 13.7 m) on an axis from -120 to 580 cm:
// the rows of bins 0 to 81, the person's bin 60 among them with its powers;
// an offset that starts the map before the axis drops its first rows too.
TEST(RangeDopplerSurface, KeepsTheRowsWithinTheShownRange) {
  constexpr size_t kBins = 192, kDoppler = 16;
  std::vector<float> map(kBins * kDoppler, 1.0f);
  std::fill_n(map.begin() + 60 * kDoppler, kDoppler, 1e6f);
  const auto rows = [](QSurfaceDataArray* surface) {
    std::vector<std::pair<float, float>> spans;  // x and the row's highest power
    for (const auto* row : *surface) {
      float highest = row->at(0).y();
      for (const auto& item : *row) {
        highest = std::max(highest, item.y());
      }
      spans.emplace_back(row->at(0).x(), highest);
      delete row;
    }
    delete surface;
    return spans;
  };

  const auto shown = rows(rangeDopplerSurface(map, zone(kBins, 0.0f, 0.0714f), -120.0f, 580.0f));
  ASSERT_EQ(shown.size(), 82u);
  EXPECT_FLOAT_EQ(shown.front().first, 0.0f);
  EXPECT_NEAR(shown.back().first, 578.34f, 1e-3);
  EXPECT_NEAR(shown[60].first, 428.4f, 1e-3);
  EXPECT_FLOAT_EQ(shown[60].second, 60.0f);
  EXPECT_FLOAT_EQ(shown[59].second, 0.0f);

  const auto late = rows(rangeDopplerSurface(map, zone(kBins, -2.0f, 0.0714f), -120.0f, 580.0f));
  ASSERT_EQ(late.size(), 98u);  // bins 12 (-114.3 cm) to 109 (578.3 cm)
  EXPECT_NEAR(late.front().first, -114.32f, 1e-3);
  EXPECT_FLOAT_EQ(late[60 - 12].second, 60.0f);
}

}  // namespace
}  // namespace Halvex
