/*
 * Folds presence records into a history of bars and paints its newest part. updatePresenceData()
 * adds one entry per group of records and asks for a repaint; Qt then calls updatePaintNode(),
 * which rebuilds the geometry when the width has changed and refills the vertices each time. The
 * history starts with capacity 0, at which a circular buffer drops what is pushed, and gains room
 * only through setBarCount() during painting. Qt blocks the GUI thread meanwhile, so the history
 * needs no lock.
 */
#include "DetectionPlot.h"

#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>
#include <algorithm>
#include <cmath>

#include "Application.h"
#include "OutputPages.h"

namespace Halvex {

namespace {

// Entries the history may hold at most, whatever rate a definition gives.
constexpr double kMaxHistory =
    DetectionPlot::kHistorySeconds * OutputPages::kHighestFrequency + DetectionPlot::kMaxBarCount;

struct Rgba {
  uchar r, g, b, a;
};
// Opaque on purpose of the material: it expects premultiplied colours, so a lower alpha would need
// the other channels scaled with it.
constexpr Rgba kPresence{78, 168, 144, 255};
constexpr Rgba kLight{158, 207, 194, 255};

// Bars narrower than this are drawn in one colour, wider ones fade.
constexpr float kShadedWidth = 2.0f;

// The corners run around the rectangle, which the index pattern in createGeometry() relies on.
// Colours are interpolated between corners, so a bar 1 wide is plain and one 2 or wider fades to
// the right.
void setQuad(QSGGeometry::ColoredPoint2D* quad, float left, float right, float height) {
  const Rgba& rightColour = right - left < kShadedWidth ? kPresence : kLight;
  quad[0].set(left, height, kPresence.r, kPresence.g, kPresence.b, kPresence.a);
  quad[1].set(left, 0.0f, kPresence.r, kPresence.g, kPresence.b, kPresence.a);
  quad[2].set(right, 0.0f, rightColour.r, rightColour.g, rightColour.b, rightColour.a);
  quad[3].set(right, height, rightColour.r, rightColour.g, rightColour.b, rightColour.a);
}

// Four equal corners span no area, so nothing is drawn. Skipping the quad instead would leave its
// previous vertices in the buffer.
void setEmptyQuad(QSGGeometry::ColoredPoint2D* quad) {
  for (int corner = 0; corner < 4; ++corner) {
    quad[corner].set(0.0f, 0.0f, kPresence.r, kPresence.g, kPresence.b, kPresence.a);
  }
}

}  // namespace

DetectionPlot::DetectionPlot(QQuickItem* parent) : QQuickItem(parent) {
  // Without this flag Qt does not call updatePaintNode().
  setFlag(QQuickItem::ItemHasContents);
  if (Application* application = Application::current()) {
    connect(application, &Application::newZevData, this, &DetectionPlot::updatePresenceData);
  }
}

void DetectionPlot::setFramePerBar(int framesPerBar) {
  if (framesPerBar == m_framePerBar) {
    return;
  }
  m_framePerBar = framesPerBar;
  update();
  Q_EMIT framePerBarChanged(framesPerBar);
}

void DetectionPlot::setBarWidth(int barWidth) {
  barWidth = std::clamp(barWidth, 1, static_cast<int>(kMaxHistory));
  if (barWidth == m_barWidth) {
    return;
  }
  m_barWidth = barWidth;
  update();
  Q_EMIT barWidthChanged(barWidth);
}

void DetectionPlot::updatePresenceData(const ZEVData& record) {
  if (record.state == PresenceState::Presence) {
    m_barPresence = true;
  }
  // With 3 frames per bar, two records return here and the third stores the bar; presence in one
  // of the three is enough to colour it. Values below 1 act like 1.
  if (++m_frameCounter < m_framePerBar) {
    return;
  }
  m_presenceHistory.push_back(m_barPresence ? 1 : 0);
  m_frameCounter = 0;
  m_barPresence = false;
  update();
}

void DetectionPlot::setBarCount(int barCount) {
  if (barCount == m_barCount) {
    return;
  }
  m_barCount = barCount;
  const Application* application = Application::current();
  const double frequency = application != nullptr ? application->runInfo().outputFrequency() : 0.0;
  // At 10 records per second and 601 bars this is 120 * 10 + 601 = 1801 entries.
  const double needed = std::clamp(kHistorySeconds * frequency + barCount, 0.0, kMaxHistory);
  // Capacity only grows, so narrowing the item discards no history.
  if (m_presenceHistory.capacity() < needed) {
    m_presenceHistory.set_capacity(static_cast<size_t>(needed));
  }
  Q_EMIT barCountChanged(barCount);
}

QSGNode* DetectionPlot::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
  auto* node = static_cast<QSGGeometryNode*>(oldNode);
  // One quad more than the width, for the bar cut by the left edge: width 600 gives 601 quads.
  const double wanted = width() + 1.0;
  if (wanted != m_barCount || node == nullptr) {
    if (wanted != m_barCount) {
      // Truncated like the width itself; NaN and negative widths give no bars.
      setBarCount(wanted >= 0.0 ? static_cast<int>(std::min(wanted, static_cast<double>(kMaxBarCount))) : 0);
    }
    if (node == nullptr) {
      node = new QSGGeometryNode;
      createMaterial(node);
    }
    createGeometry(node);
  }
  fillGeometry(node);
  // The stream pattern set in createGeometry() makes the renderer upload vertices only after this
  // mark.
  node->geometry()->markVertexDataDirty();
  node->markDirty(QSGNode::DirtyGeometry);
  return node;
}

// Indices have 32 bits because 32768 quads need 131072 vertices, more than 16 bits can address.
void DetectionPlot::createGeometry(QSGGeometryNode* node) const {
  auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), m_barCount * 4, m_barCount * 6,
                                   QSGGeometry::UnsignedIntType);
  geometry->setDrawingMode(QSGGeometry::DrawTriangles);
  geometry->setVertexDataPattern(QSGGeometry::StreamPattern);
  geometry->setIndexDataPattern(QSGGeometry::StaticPattern);
  quint32* indices = geometry->indexDataAsUInt();
  for (quint32 quad = 0; quad < static_cast<quint32>(m_barCount); ++quad) {
    const quint32 first = quad * 4;
    for (const quint32 corner : {0u, 1u, 2u, 2u, 3u, 0u}) {
      *indices++ = first + corner;
    }
  }
  // From the second call on the node already owns its geometry, so setGeometry() deletes the old
  // one.
  node->setGeometry(geometry);
  node->setFlag(QSGNode::OwnsGeometry);
}

void DetectionPlot::createMaterial(QSGGeometryNode* node) {
  node->setMaterial(new QSGVertexColorMaterial);
  node->setFlag(QSGNode::OwnsMaterial);
}

void DetectionPlot::fillGeometry(QSGGeometryNode* node) const {
  if (m_barCount < 1) {
    return;
  }
  QSGGeometry::ColoredPoint2D* quads = node->geometry()->vertexDataAsColoredPoint2D();
  const double w = width();
  const float h = static_cast<float>(height());
  const long long n = static_cast<long long>(m_presenceHistory.size());
  const long long barCount = m_barCount;

  // Quad 0: a bar that starts just left of the window but reaches into it.
  setEmptyQuad(quads);
  // At width 600 with 601 quads and bar width 5, j = 1 is the bar of age 601, starting at -1 and
  // reaching to 4; j = 2 reaches to 3. The first hit therefore covers all later ones and ends the
  // search.
  if (n - barCount + 1 > 0 && m_barWidth >= 2) {
    for (long long j = 1; j < m_barWidth; ++j) {
      const long long index = n - barCount - (j - 1);
      if (index < 0) {
        break;
      }
      if (m_presenceHistory[static_cast<size_t>(index)] == 1) {
        setQuad(quads, 0.0f, static_cast<float>(m_barWidth - j), h);
        break;
      }
    }
  }

  // Quad barCount - i: the bar of age i, the newest (i = 1) on the right.
  for (long long i = 1; i < barCount; ++i) {
    QSGGeometry::ColoredPoint2D* quad = quads + (barCount - i) * 4;
    const long long index = n - i;
    if (index < 0 || m_presenceHistory[static_cast<size_t>(index)] == 0) {
      setEmptyQuad(quad);
      continue;
    }
    // With width 600 and 601 quads, age 1 starts at 599 and age 600 at 0. The loop runs only from
    // two quads up, so the divisor is at least 1.
    const double left = (1.0 - static_cast<double>(i) / static_cast<double>(barCount - 1)) * w;
    const double right = left + m_barWidth;
    setQuad(quad, static_cast<float>(left), static_cast<float>(right), h);
  }
}

}  // namespace Halvex
