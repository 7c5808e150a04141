/*
 * Draws queued range-Doppler blocks as a surface, one block per call. newDetectionZone() stores
 * the zone that gives the number of rows and their ranges, and newPowerRangeDopplerData() returns
 * without fetching a block until that zone is valid and a series is bound. rangeDopplerSurface()
 * does the conversion without touching the item.
 */
#include "RangeDopplerPlot.h"

#include <QTimer>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <cfloat>
#include <cmath>

#include "Application.h"

namespace Halvex {

using QtDataVisualization::QSurfaceDataArray;
using QtDataVisualization::QSurfaceDataItem;
using QtDataVisualization::QSurfaceDataRow;

// About -379.3 dB, from the smallest normal float.
const float RangeDopplerPlot::kFloorPowerDb = 10.0f * std::log10(FLT_MIN);

namespace {

// Doppler bins run along the surface's z axis from -125 over 250 units.
constexpr float kDopplerStart = -125.0f;
constexpr float kCentimetresPerMetre = 100.0f;

float powerDb(float value) { return value > 0.0f ? 10.0f * std::log10(value) : RangeDopplerPlot::kFloorPowerDb; }

}  // namespace

RangeDopplerPlot::RangeDopplerPlot(QQuickItem* parent) : QQuickItem(parent) {
  // Needed for the zone to travel through a queued connection.
  qRegisterMetaType<DetectionZone>("DetectionZone");
  if (Application* application = Application::current()) {
    connect(application, &Application::newRangeDopplerData, this, &RangeDopplerPlot::newPowerRangeDopplerData);
    connect(application, &Application::newDetectionZone, this, &RangeDopplerPlot::newDetectionZone);
  }
}

void RangeDopplerPlot::newDetectionZone(DetectionZone detectionZone) { m_detectionZone = detectionZone; }

void RangeDopplerPlot::newPowerRangeDopplerData() {
  Application* application = Application::current();
  if (m_powerSeries == nullptr || !m_detectionZone.valid || application == nullptr) {
    return;
  }
  const auto block = application->getRangeDopplerData(m_dataType);
  if (!block) {
    return;
  }
  if (application->rangeDopplerDataSize(m_dataType) > 0) {
    // A zero timer lets the event loop run between blocks, and with this item as context it does
    // not fire after the item is gone.
    QTimer::singleShot(0, this, &RangeDopplerPlot::newPowerRangeDopplerData);
  }
  QSurfaceDataArray* surface = m_rangeAxis ? rangeDopplerSurface(**block, m_detectionZone, m_rangeAxis->min(),
                                                                  m_rangeAxis->max())
                                           : rangeDopplerSurface(**block, m_detectionZone);
  // The proxy takes ownership of the new array and frees the old one.
  m_powerSeries->dataProxy()->resetArray(surface);
}

QSurfaceDataArray* rangeDopplerSurface(const std::vector<float>& block, const DetectionZone& zone, float shownFrom,
                                       float shownTo) {
  auto* surface = new QSurfaceDataArray;
  const size_t rows = zone.rangeBins;
  if (rows == 0 || block.size() < rows) {
    return surface;
  }
  // Values left over by the integer division are ignored: 100 values in 8 rows give 12 columns and
  // leave 4 unused.
  const size_t columns = block.size() / rows;
  for (size_t r = 0; r < rows; ++r) {
    const float x = (zone.rangeOffset + zone.binLength * static_cast<float>(r)) * kCentimetresPerMetre;
    // Written as a negation so that a NaN range is skipped too.
    if (!(x >= shownFrom && x <= shownTo)) {
      continue;
    }
    auto* row = new QSurfaceDataRow(static_cast<int>(columns));
    for (size_t c = 0; c < columns; ++c) {
      // With 64 columns the step is 250 / 64, about 3.9: column 0 lies at -125, column 32 at 0 and
      // column 63 at about 121.1.
      const float z = static_cast<float>(c) * 500.0f / (2.0f * static_cast<float>(columns)) + kDopplerStart;
      (*row)[static_cast<int>(c)].setPosition(QVector3D(x, powerDb(block[c + columns * r]), z));
    }
    surface->append(row);
  }
  return surface;
}

}  // namespace Halvex
