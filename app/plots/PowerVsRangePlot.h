#pragma once
// Fills the series of the power chart: the power curve, its smoothed
// maximum, the threshold curve and a distance estimate, and sets the range
// axis. Draws nothing itself: it sits invisibly inside the chart.
#include <QLinearGradient>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QVector>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <boost/circular_buffer.hpp>
#include <memory>
#include <vector>

#include "SmoothMax.h"

namespace Halvex {

class PowerVsRangePlot : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QtCharts::QLineSeries* thresholdsLineSeries READ thresholdsLineSeries WRITE setThresholdsLineSeries)
  Q_PROPERTY(QtCharts::QLineSeries* distanceLineSeries READ distanceLineSeries WRITE setDistanceLineSeries)
  Q_PROPERTY(QtCharts::QAreaSeries* powerOriginAreaSeries READ powerOriginAreaSeries WRITE setPowerOriginAreaSeries)
  Q_PROPERTY(QtCharts::QAreaSeries* powerSmoothMaxAreaSeries READ powerSmoothMaxAreaSeries WRITE
                 setPowerSmoothMaxAreaSeries)
  Q_PROPERTY(QtCharts::QAreaSeries* distanceAreaSeries READ distanceAreaSeries WRITE setDistanceAreaSeries)
  Q_PROPERTY(QtCharts::QValueAxis* rangeAxis READ rangeAxis WRITE setRangeAxis)
  Q_PROPERTY(float effectiveRange READ effectiveRange WRITE setEffectiveRange NOTIFY effectiveRangeChanged)
  Q_PROPERTY(bool useThresholdLimit READ useThresholdLimit WRITE setUseThresholdLimit NOTIFY useThresholdLimitChanged)
  // What the chart needs to show all of the run's data: whether any power
  // curve came, and the highest power or threshold value so far.
  Q_PROPERTY(bool hasPowerData READ hasPowerData NOTIFY hasPowerDataChanged)
  Q_PROPERTY(float powerPeak READ powerPeak NOTIFY powerPeakChanged)

 public:
  // Detected ranges averaged into the distance estimate.
  static constexpr size_t kDistanceWindow = 10;

  explicit PowerVsRangePlot(QQuickItem* parent = nullptr);
  ~PowerVsRangePlot() override;

  // Upper series of the three area series, owned here.
  const QtCharts::QLineSeries& powerLine() const { return *m_powerLine; }
  const QtCharts::QLineSeries& smoothMaxLine() const { return *m_smoothMaxLine; }
  const QtCharts::QLineSeries& distanceBandLine() const { return *m_distanceBandLine; }

 Q_SIGNALS:
  void effectiveRangeChanged();
  void useThresholdLimitChanged();
  void hasPowerDataChanged();
  void powerPeakChanged();

 public Q_SLOTS:
  // Forgets the run's axis, threshold curve and smoothing (a run starts or ends).
  void deinit();
  void newRange(float start, float end, int count);
  void newPowerPoints(QVector<QPointF> powerPoints);
  void newThresholdPoints(QVector<QPointF> threshodPoints);

  QtCharts::QLineSeries* thresholdsLineSeries() const { return m_thresholdsLineSeries; }
  void setThresholdsLineSeries(QtCharts::QLineSeries* series) { m_thresholdsLineSeries = series; }
  QtCharts::QLineSeries* distanceLineSeries() const { return m_distanceLineSeries; }
  void setDistanceLineSeries(QtCharts::QLineSeries* series) { m_distanceLineSeries = series; }
  QtCharts::QAreaSeries* powerOriginAreaSeries() const { return m_powerOriginAreaSeries; }
  void setPowerOriginAreaSeries(QtCharts::QAreaSeries* series);
  QtCharts::QAreaSeries* powerSmoothMaxAreaSeries() const { return m_powerSmoothMaxAreaSeries; }
  void setPowerSmoothMaxAreaSeries(QtCharts::QAreaSeries* series);
  QtCharts::QAreaSeries* distanceAreaSeries() const { return m_distanceAreaSeries; }
  void setDistanceAreaSeries(QtCharts::QAreaSeries* series);
  QtCharts::QValueAxis* rangeAxis() const { return m_rangeAxis; }
  void setRangeAxis(QtCharts::QValueAxis* axis) { m_rangeAxis = axis; }
  float effectiveRange() const { return m_effectiveRange; }
  void setEffectiveRange(float range);
  bool useThresholdLimit() const { return m_useThresholdLimit; }
  void setUseThresholdLimit(bool use);
  bool hasPowerData() const { return m_hasPowerData; }
  float powerPeak() const { return m_powerPeak; }

 private:
  void setHasPowerData(bool has);
  void raisePowerPeak(const QVector<QPointF>& points);
  bool presence() const;
  // Each value held to its threshold while no presence is reported.
  QVector<QPointF> limitPowerValues(const QVector<QPointF>& values) const;
  QVector<QPointF> updateSmoothMaxValues(const QVector<QPointF>& points);
  // Average of the recent first threshold crossings; 0 without presence.
  float updateDistance(const QVector<QPointF>& points);
  // Makes the area fill below the line, edged and filled in the item's colours.
  void bindArea(QtCharts::QAreaSeries* series, QtCharts::QLineSeries* upper, const QBrush& fill);

  // Declared and owned by the QML chart.
  QPointer<QtCharts::QLineSeries> m_thresholdsLineSeries;
  QPointer<QtCharts::QLineSeries> m_distanceLineSeries;
  QPointer<QtCharts::QAreaSeries> m_powerOriginAreaSeries;
  QPointer<QtCharts::QAreaSeries> m_powerSmoothMaxAreaSeries;
  QPointer<QtCharts::QAreaSeries> m_distanceAreaSeries;
  QPointer<QtCharts::QValueAxis> m_rangeAxis;
  std::unique_ptr<QtCharts::QLineSeries> m_powerLine;
  std::unique_ptr<QtCharts::QLineSeries> m_smoothMaxLine;
  std::unique_ptr<QtCharts::QLineSeries> m_distanceBandLine;
  bool m_rangeSet = false;
  bool m_thresholdsSet = false;
  float m_effectiveRange = 0.0f;
  std::vector<SmoothMax> m_smoothMaxValues;
  bool m_useThresholdLimit = false;
  bool m_hasPowerData = false;
  float m_powerPeak = 0.0f;
  QVector<QPointF> m_thresholds;
  boost::circular_buffer<double> m_distanceWindow{kDistanceWindow};
  QColor m_areaColor{78, 168, 144, 100};
  QLinearGradient m_areaGradient;
};

}  // namespace Halvex
