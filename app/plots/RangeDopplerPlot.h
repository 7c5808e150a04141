#pragma once
// Fills a 3-D surface with one of the six range-Doppler views of a run: one
// row per range bin, the Doppler bins along it, the power in dB as height.
#include <QPointer>
#include <QQuickItem>
#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QValue3DAxis>
#include <limits>
#include <vector>

#include "DetectionZone.h"
#include "J9DataType.h"

namespace Halvex {

class RangeDopplerPlot : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QtDataVisualization::QSurface3DSeries* powerSeries READ powerSeries WRITE setPowerSeries)
  Q_PROPERTY(Halvex::J9::DataType::Enum dataType READ dataType WRITE setDataType)
  // The graph's range axis: only the range bins it spans are drawn (a map
  // may reach far beyond it, and the surface would leave its box).
  Q_PROPERTY(QtDataVisualization::QValue3DAxis* rangeAxis READ rangeAxis WRITE setRangeAxis)

 public:
  // Height given to powers of 0 and below, which have no logarithm: far
  // below anything a map holds, so they show as the floor.
  static const float kFloorPowerDb;

  explicit RangeDopplerPlot(QQuickItem* parent = nullptr);

 public Q_SLOTS:
  void newDetectionZone(Halvex::DetectionZone detectionZone);
  // Draws the oldest queued block of this view, then comes back on the next
  // event-loop turn while more are queued.
  void newPowerRangeDopplerData();

  QtDataVisualization::QSurface3DSeries* powerSeries() const { return m_powerSeries; }
  void setPowerSeries(QtDataVisualization::QSurface3DSeries* series) { m_powerSeries = series; }
  Halvex::J9::DataType::Enum dataType() const { return m_dataType; }
  void setDataType(Halvex::J9::DataType::Enum type) { m_dataType = type; }
  QtDataVisualization::QValue3DAxis* rangeAxis() const { return m_rangeAxis; }
  void setRangeAxis(QtDataVisualization::QValue3DAxis* axis) { m_rangeAxis = axis; }

 private:
  QPointer<QtDataVisualization::QSurface3DSeries> m_powerSeries;
  QPointer<QtDataVisualization::QValue3DAxis> m_rangeAxis;
  DetectionZone m_detectionZone;
  J9::DataType::Enum m_dataType = J9::DataType::RangeDopplerLeftFast;
};

// The surface of one block: rows of range bins, Doppler bins along each, only
// the rows whose range (in centimetres) lies from `shownFrom` to `shownTo`.
// Empty when the zone has no bins or the block fewer values than bins.
QtDataVisualization::QSurfaceDataArray* rangeDopplerSurface(
    const std::vector<float>& block, const DetectionZone& zone,
    float shownFrom = -std::numeric_limits<float>::infinity(),
    float shownTo = std::numeric_limits<float>::infinity());

}  // namespace Halvex
