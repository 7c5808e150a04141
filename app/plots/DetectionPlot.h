#pragma once
// The presence history as coloured bars, one per horizontal unit of the
// item, newest on the right, all drawn through one geometry node.
#include <QQuickItem>
#include <boost/circular_buffer.hpp>
#include <cstdint>

#include "ZEVData.h"

class QSGGeometryNode;

namespace Halvex {

class DetectionPlot : public QQuickItem {
  Q_OBJECT
  // Stored for QML (the screen's pixel ratio); it does not enter the drawing.
  Q_PROPERTY(double scale READ scale WRITE setScale)
  Q_PROPERTY(int barCount READ barCount NOTIFY barCountChanged)
  Q_PROPERTY(int framePerBar READ framePerBar WRITE setFramePerBar NOTIFY framePerBarChanged)
  Q_PROPERTY(int barWidth READ barWidth WRITE setBarWidth NOTIFY barWidthChanged)

 public:
  // Quads at most, however wide the item: bounds the geometry and the history.
  static constexpr int kMaxBarCount = 1 << 15;
  // Longest history kept, in bars: two minutes at the highest output rate
  // a definition may give, and a full window.
  static constexpr double kHistorySeconds = 120.0;

  explicit DetectionPlot(QQuickItem* parent = nullptr);

  double scale() const { return m_scale; }
  void setScale(double scale) { m_scale = scale; }
  int barCount() const { return m_barCount; }
  int framePerBar() const { return m_framePerBar; }
  void setFramePerBar(int framesPerBar);
  int barWidth() const { return m_barWidth; }
  // Held to 1 .. the longest history: a bar never needs to reach further.
  void setBarWidth(int barWidth);

  // Folds one presence record into the bar being collected.
  void updatePresenceData(const ZEVData& record);
  // Called from painting with the number of quads that fit the item.
  void setBarCount(int barCount);

  const boost::circular_buffer<uint8_t>& presenceHistory() const { return m_presenceHistory; }

 Q_SIGNALS:
  void barCountChanged(int barCount);
  void framePerBarChanged(int framesPerBar);
  void barWidthChanged(int barWidth);

 protected:
  QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

 private:
  void createGeometry(QSGGeometryNode* node) const;
  static void createMaterial(QSGGeometryNode* node);
  void fillGeometry(QSGGeometryNode* node) const;

  boost::circular_buffer<uint8_t> m_presenceHistory{0};
  bool m_barPresence = false;
  int m_framePerBar = 1;
  int m_frameCounter = 0;
  int m_barWidth = 1;
  int m_barCount = 0;
  double m_scale = 1.0;
};

}  // namespace Halvex
