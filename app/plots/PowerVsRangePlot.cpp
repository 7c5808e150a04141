/*
 * Turns the application's signals into the points of chart series. A run's first usable range and
 * threshold curve are latched by flags until deinit() lowers them, while every power curve
 * rewrites the power, smoothed and distance series. The stored thresholds serve both
 * limitPowerValues() and updateDistance(), which pair them with power points by index, so they
 * have to arrive before the power curves and in equal number. The area setters attach the lines
 * owned here to areas owned by the chart, and the destructor settles who deletes those lines.
 */
#include "PowerVsRangePlot.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

#include "Application.h"

namespace Halvex {

namespace {

const char* const kSizeMismatch = "Size of threshold array is different from size of power data";

// Height of the distance marker and half the width of its band, in chart units.
constexpr double kDistanceMarkerHeight = 55.0;
// A distance of 120 gives a band from 117 to 123.
constexpr float kDistanceBandHalfWidth = 3.0f;
// The crossings that count toward the distance lie within this many bin
// spacings beyond the oldest one.
constexpr float kDistanceSpread = 4.0f;

// In ObjectBoundingMode the coordinates are fractions of the filled shape, so the gradient runs
// from its top (0) to its bottom (1) at whatever size the chart has.
QLinearGradient areaGradient() {
  QLinearGradient gradient(0.0, 0.0, 0.0, 1.0);
  gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
  gradient.setSpread(QGradient::RepeatSpread);
  gradient.setColorAt(0.5, QColor(78, 168, 144, 100));
  gradient.setColorAt(1.0, QColor(255, 255, 255, 100));
  return gradient;
}

}  // namespace

PowerVsRangePlot::PowerVsRangePlot(QQuickItem* parent)
    : QQuickItem(parent),
      m_powerLine(std::make_unique<QtCharts::QLineSeries>()),
      m_smoothMaxLine(std::make_unique<QtCharts::QLineSeries>()),
      m_distanceBandLine(std::make_unique<QtCharts::QLineSeries>()),
      m_areaGradient(areaGradient()) {
  // Without an application the item stays unconnected and changes only through direct calls.
  if (Application* application = Application::current()) {
    connect(application, &Application::newRange, this, &PowerVsRangePlot::newRange);
    connect(application, &Application::newThresholdPoints, this, &PowerVsRangePlot::newThresholdPoints);
    connect(application, &Application::newPowerPoints, this, &PowerVsRangePlot::newPowerPoints);
    connect(application, &Application::starting, this, &PowerVsRangePlot::deinit);
    connect(application, &Application::stopped, this, &PowerVsRangePlot::deinit);
  }
}

PowerVsRangePlot::~PowerVsRangePlot() {
  // An area series that outlives the item keeps drawing its upper series:
  // the series then goes with it.
  const std::pair<QtCharts::QAreaSeries*, std::unique_ptr<QtCharts::QLineSeries>*> bindings[] = {
      {m_powerOriginAreaSeries, &m_powerLine},
      {m_powerSmoothMaxAreaSeries, &m_smoothMaxLine},
      {m_distanceAreaSeries, &m_distanceBandLine}};
  for (const auto& [area, line] : bindings) {
    if (area != nullptr && area->upperSeries() == line->get()) {
      // The unique_ptr has to let go before the area becomes the parent, or both would delete the
      // line. An area already destroyed reads as null through its QPointer, and one since given
      // another upper series is skipped; the line is then deleted here.
      line->release()->setParent(area);
    }
  }
}

bool PowerVsRangePlot::presence() const {
  const Application* application = Application::current();
  return application != nullptr && application->state();
}

// The series keep their last points until the next curve replaces them; only the state behind them
// is reset. Lowering the two flags is what lets the next run set its axis and thresholds.
void PowerVsRangePlot::deinit() {
  m_rangeSet = false;
  m_thresholdsSet = false;
  m_thresholds.clear();
  m_smoothMaxValues.clear();
  setHasPowerData(false);
  if (m_powerPeak != 0.0f) {
    m_powerPeak = 0.0f;
    Q_EMIT powerPeakChanged();
  }
}

void PowerVsRangePlot::setHasPowerData(bool has) {
  if (m_hasPowerData != has) {
    m_hasPowerData = has;
    Q_EMIT hasPowerDataChanged();
  }
}

// The peak only grows until deinit() resets it, and a curve causes at most one signal: from a peak
// of 30, the values 25, 42 and 38 give 42 and a single powerPeakChanged().
void PowerVsRangePlot::raisePowerPeak(const QVector<QPointF>& points) {
  float peak = m_powerPeak;
  for (const QPointF& point : points) {
    peak = std::max(peak, static_cast<float>(point.y()));
  }
  if (peak > m_powerPeak) {
    m_powerPeak = peak;
    Q_EMIT powerPeakChanged();
  }
}

void PowerVsRangePlot::newRange(float start, float end, int count) {
  // The flag is raised only once an axis was there to take the range, so a signal that comes
  // before the axis is bound does not use up the run's one chance.
  if (m_rangeSet || m_rangeAxis == nullptr) {
    return;
  }
  m_rangeAxis->setRange(start, end);
  // The tick count includes both ends: 0 to 450 with 10 ticks puts one every 50.
  m_rangeAxis->setTickCount(count);
  m_rangeSet = true;
  setEffectiveRange(end);
}

void PowerVsRangePlot::newThresholdPoints(QVector<QPointF> threshodPoints) {
  if (m_thresholdsSet || m_thresholdsLineSeries == nullptr) {
    return;
  }
  // updateDistance() and limitPowerValues() read this copy, not the series, so thresholds that
  // come while no line series is bound are lost to them as well.
  m_thresholds = threshodPoints;
  m_thresholdsLineSeries->replace(threshodPoints);
  raisePowerPeak(threshodPoints);
  m_thresholdsSet = true;
}

void PowerVsRangePlot::newPowerPoints(QVector<QPointF> powerPoints) {
  const bool limit = m_useThresholdLimit && !presence();
  m_powerLine->replace(limit ? limitPowerValues(powerPoints) : powerPoints);
  // The smoothing takes the raw points and is limited only afterwards, so the maxima it remembers
  // do not depend on whether the limit was on.
  const QVector<QPointF> smoothed = updateSmoothMaxValues(powerPoints);
  m_smoothMaxLine->replace(limit ? limitPowerValues(smoothed) : smoothed);
  const float distance = updateDistance(powerPoints);
  if (m_distanceLineSeries != nullptr) {
    m_distanceLineSeries->replace(QVector<QPointF>{QPointF(distance, 0.0), QPointF(distance, kDistanceMarkerHeight)});
  }
  // Two points at equal height make the upper edge of a rectangle, since an area series without a
  // lower series fills down to the axis.
  m_distanceBandLine->replace(QVector<QPointF>{QPointF(distance - kDistanceBandHalfWidth, kDistanceMarkerHeight),
                               QPointF(distance + kDistanceBandHalfWidth, kDistanceMarkerHeight)});
  raisePowerPeak(powerPoints);
  setHasPowerData(true);
}

QVector<QPointF> PowerVsRangePlot::limitPowerValues(const QVector<QPointF>& values) const {
  QVector<QPointF> limited = values;
  if (values.size() != m_thresholds.size()) {
    // On a size mismatch the values go back unlimited, as there is no threshold to pair with each
    // bin.
    qWarning().noquote() << kSizeMismatch;
    return limited;
  }
  if (presence() || values.size() < 1) {
    return limited;
  }
  for (int i = 0; i < limited.size(); ++i) {
    // With a threshold of 20, a power of 35 becomes 20 and one of 12 stays 12.
    limited[i].setY(std::min(m_thresholds[i].y(), values[i].y()));
  }
  return limited;
}

QVector<QPointF> PowerVsRangePlot::updateSmoothMaxValues(const QVector<QPointF>& points) {
  // Smoothers belong to a point's index, not its range. The vector only grows here, so a shorter
  // curve leaves the state of the bins beyond it as it was.
  if (m_smoothMaxValues.size() < static_cast<size_t>(points.size())) {
    m_smoothMaxValues.resize(static_cast<size_t>(points.size()));
  }
  QVector<QPointF> smoothed;
  smoothed.reserve(points.size());
  for (int i = 0; i < points.size(); ++i) {
    smoothed.append(QPointF(points[i].x(), m_smoothMaxValues[static_cast<size_t>(i)].update(points[i].y())));
  }
  return smoothed;
}

float PowerVsRangePlot::updateDistance(const QVector<QPointF>& points) {
  if (!presence()) {
    m_distanceWindow.clear();
    return 0.0f;
  }
  if (points.size() != m_thresholds.size()) {
    qWarning().noquote() << kSizeMismatch;
    return 0.0f;
  }
  for (int i = 0; i < points.size(); ++i) {
    // Only the first point strictly above its threshold is kept, so a curve adds at most one
    // range. A curve without a crossing adds none, and the estimate then rests on the earlier
    // ones.
    if (points[i].y() > m_thresholds[i].y()) {
      m_distanceWindow.push_back(points[i].x());
      break;
    }
  }
  if (m_distanceWindow.empty() || points.size() < 2) {
    return 0.0f;
  }
  const float oldest = static_cast<float>(m_distanceWindow.front());
  // Ranges far beyond the oldest are left out of the average. With bins 10 apart and a window of
  // 100, 110, 120 and 200, the limit is 100 + 4 * 10 = 140, so 200 is dropped and the result is
  // 330 / 3 = 110. Ranges below the oldest are kept however far off they are.
  const float limit = oldest + kDistanceSpread * static_cast<float>(std::fabs(points[0].x() - points[1].x()));
  float sum = 0.0f;
  int count = 0;
  for (const double range : m_distanceWindow) {
    if (range <= limit) {
      sum += static_cast<float>(range);
      ++count;
    }
  }
  return count == 0 ? 0.0f : std::round(sum / static_cast<float>(count));
}

// The area gets a plain pointer and does not own the line, which is why the destructor must check
// the binding.
void PowerVsRangePlot::bindArea(QtCharts::QAreaSeries* series, QtCharts::QLineSeries* upper, const QBrush& fill) {
  if (series != nullptr) {
    series->setUpperSeries(upper);
    series->setBorderColor(m_areaColor);
    series->setBrush(fill);
  }
}

void PowerVsRangePlot::setPowerOriginAreaSeries(QtCharts::QAreaSeries* series) {
  m_powerOriginAreaSeries = series;
  bindArea(series, m_powerLine.get(), m_areaGradient);
}

void PowerVsRangePlot::setPowerSmoothMaxAreaSeries(QtCharts::QAreaSeries* series) {
  m_powerSmoothMaxAreaSeries = series;
  bindArea(series, m_smoothMaxLine.get(), m_areaGradient);
}

void PowerVsRangePlot::setDistanceAreaSeries(QtCharts::QAreaSeries* series) {
  m_distanceAreaSeries = series;
  bindArea(series, m_distanceBandLine.get(), m_areaColor);
}

void PowerVsRangePlot::setEffectiveRange(float range) {
  // Reached from newRange() as well as from QML; an unchanged value stays silent so that bindings
  // are not evaluated again for nothing.
  if (range != m_effectiveRange) {
    m_effectiveRange = range;
    Q_EMIT effectiveRangeChanged();
  }
}

void PowerVsRangePlot::setUseThresholdLimit(bool use) {
  if (use != m_useThresholdLimit) {
    m_useThresholdLimit = use;
    Q_EMIT useThresholdLimitChanged();
  }
}

}  // namespace Halvex
