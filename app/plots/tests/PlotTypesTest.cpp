// The plot items as QML declares them: registered names, property types
// that take QML's own chart and surface objects, and the application's feed.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QValueAxis>
#include <memory>

#include <gtest/gtest.h>

#include "Application.h"
#include "DetectionPlot.h"
#include "PowerVsRangePlot.h"
#include "RangeDopplerPlot.h"

namespace Halvex {
namespace {

// Ids cannot be reached from C++, so the root item republishes them as properties. In a binding
// such as "power: power" the right-hand name finds the id, which QML looks up before properties of
// the same name.
const char* const kOutput = R"(
  import QtQuick 2.15
  import QtCharts 2.1
  import QtDataVisualization 1.15
  import Halvex.DetectionPlot 1.0
  import Halvex.PowerVsRangePlot 1.0
  import Halvex.RangeDopplerPlot 1.0
  import Halvex.J9.DataType 1.0
  Item {
    property var history: history
    property var power: power
    property var surface: surface
    property var powerArea: powerArea
    property var rangeAxis: rangeAxis
    DetectionPlot { id: history; width: 300; height: 40; scale: 2; barWidth: 5 }
    ChartView {
      width: 400; height: 300
      PowerVsRangePlot {
        id: power
        thresholdsLineSeries: thresholds
        distanceLineSeries: distance
        powerOriginAreaSeries: powerArea
        powerSmoothMaxAreaSeries: smoothArea
        distanceAreaSeries: distanceArea
        rangeAxis: rangeAxis
      }
      ValueAxis { id: powerAxis; min: 0; max: 70 }
      ValueAxis { id: rangeAxis }
      AreaSeries { id: powerArea; axisX: rangeAxis; axisY: powerAxis }
      AreaSeries { id: smoothArea; axisX: rangeAxis; axisY: powerAxis }
      AreaSeries { id: distanceArea; axisX: rangeAxis; axisY: powerAxis }
      LineSeries { id: thresholds; axisX: rangeAxis; axisY: powerAxis }
      LineSeries { id: distance; axisX: rangeAxis; axisY: powerAxis }
    }
    RangeDopplerPlot { id: surface; dataType: J9DataType.RangeDopplerRightSlow; powerSeries: series }
    Surface3DSeries { id: series }
  })";

// Gives null when the property is missing or holds an object of another type, which is what the
// callers' null checks catch.
template <typename T>
T* object(QObject& root, const char* name) {
  return qvariant_cast<T*>(root.property(name));
}

// Relies on main() having built the application and registered the types: the items connect to the
// application in their constructors, so one created earlier would receive no signals.
TEST(PlotTypes, QmlDeclaresTheItemsOverItsOwnChartsAndSurfaces) {
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(kOutput, QUrl());
  // Declared after the engine and therefore destroyed before it, as objects created by an engine
  // should be.
  std::unique_ptr<QObject> page(component.create());
  ASSERT_NE(page, nullptr) << component.errorString().toStdString();

  auto* history = object<DetectionPlot>(*page, "history");
  ASSERT_NE(history, nullptr);
  // A lookup by name finds the most derived property, the plot's own scale, while the cast below
  // reads the one of QQuickItem.
  EXPECT_EQ(history->property("scale").toDouble(), 2.0);
  EXPECT_EQ(static_cast<QQuickItem*>(history)->scale(), 1.0);  // the item's own scale is untouched
  EXPECT_EQ(history->barWidth(), 5);

  auto* power = object<PowerVsRangePlot>(*page, "power");
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(power->powerOriginAreaSeries(), object<QtCharts::QAreaSeries>(*page, "powerArea"));
  ASSERT_NE(power->rangeAxis(), nullptr);
  ASSERT_NE(power->thresholdsLineSeries(), nullptr);
  ASSERT_NE(power->distanceLineSeries(), nullptr);
  // Sender and item live in the same thread, so the slot has run by the time the emit returns and
  // the axis can be checked at once.
  Q_EMIT Application::current()->newRange(0, 450, 10);
  EXPECT_EQ(object<QtCharts::QValueAxis>(*page, "rangeAxis")->max(), 450);
  // The limit is off by default, so both points pass unchanged into the line that the item bound
  // as the area's upper series. A count of 2 shows that the binding made from QML and the signal
  // path both work.
  Q_EMIT Application::current()->newPowerPoints({{0, 30}, {10, 40}});
  EXPECT_EQ(object<QtCharts::QAreaSeries>(*page, "powerArea")->upperSeries()->count(), 2);

  auto* surface = object<RangeDopplerPlot>(*page, "surface");
  ASSERT_NE(surface, nullptr);
  // Differs from the default, RangeDopplerLeftFast, so it can only come from the QML assignment.
  EXPECT_EQ(surface->dataType(), J9::DataType::RangeDopplerRightSlow);
  EXPECT_NE(surface->powerSeries(), nullptr);
}

}  // namespace
}  // namespace Halvex
