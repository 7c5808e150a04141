// The presence history: folding records into bars, the geometry sized to
// the item, and the quads that draw the bars.
#include <QSGGeometryNode>
#include <QSignalSpy>
#include <climits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Application.h"
#include "DetectionPlot.h"

namespace Halvex {
namespace {

// Painting is the scene graph's to call: here the test calls it.
class PaintedPlot : public DetectionPlot {
 public:
  using DetectionPlot::updatePaintNode;

  // Paints into the node of the previous paint, as the scene graph does.
  QSGGeometryNode& paint() {
    node.reset(static_cast<QSGGeometryNode*>(updatePaintNode(node.release(), nullptr)));
    return *node;
  }

  std::unique_ptr<QSGGeometryNode> node;
};

void report(PresenceState state) {
  ZEVData record;
  record.state = state;
  Q_EMIT Application::current()->newZevData(record);
}

// Bars, oldest first: true for a bar with presence.
void reportBars(const std::vector<bool>& bars) {
  for (const bool presence : bars) {
    report(presence ? PresenceState::Presence : PresenceState::NoPresence);
  }
}

struct Quad {
  float left, right;
  bool fades;  // the right edge in the light colour
  bool operator==(const Quad& other) const {
    return left == other.left && right == other.right && fades == other.fades;
  }
};

std::ostream& operator<<(std::ostream& out, const Quad& quad) {
  return out << "{" << quad.left << ", " << quad.right << (quad.fades ? ", fades}" : "}");
}

constexpr Quad kEmpty{0.0f, 0.0f, false};

// Reads the quads back, checking the corners every quad shares.
std::vector<Quad> quads(const QSGGeometryNode& node, float height) {
  const QSGGeometry& geometry = *node.geometry();
  const auto* vertices = geometry.vertexDataAsColoredPoint2D();
  std::vector<Quad> found;
  for (int q = 0; q < geometry.vertexCount() / 4; ++q) {
    const auto* v = vertices + q * 4;
    const bool empty = v[0].x == 0 && v[2].x == 0 && v[0].y == 0;
    EXPECT_EQ(v[0].x, v[1].x) << q;
    EXPECT_EQ(v[2].x, v[3].x) << q;
    EXPECT_EQ(v[0].y, empty ? 0.0f : height) << q;
    EXPECT_EQ(v[1].y, 0.0f) << q;
    EXPECT_EQ(v[2].y, 0.0f) << q;
    EXPECT_EQ(v[3].y, empty ? 0.0f : height) << q;
    for (int corner = 0; corner < 2; ++corner) {  // the left edge is always the presence colour
      EXPECT_EQ(std::vector<int>({v[corner].r, v[corner].g, v[corner].b, v[corner].a}),
                std::vector<int>({78, 168, 144, 255}));
    }
    const bool fades = v[2].r == 158 && v[2].g == 207 && v[2].b == 194;
    EXPECT_EQ(fades || (v[2].r == 78 && v[2].g == 168 && v[2].b == 144), true) << q;
    EXPECT_EQ(v[2].r, v[3].r) << q;
    found.push_back({v[0].x, v[2].x, fades});
  }
  return found;
}

TEST(DetectionPlot, FramesFoldIntoBarsOnceTheHistoryHasRoom) {
  PaintedPlot plot;
  reportBars({true, true});  // no room before the first paint: dropped
  EXPECT_TRUE(plot.presenceHistory().empty());

  plot.setSize({300, 40});
  QSignalSpy counts(&plot, &DetectionPlot::barCountChanged);
  plot.paint();
  ASSERT_EQ(counts.count(), 1);
  EXPECT_EQ(counts.at(0).at(0).toInt(), 301);
  EXPECT_EQ(plot.presenceHistory().capacity(), 1501u);  // 120 s at 10 Hz and a full window

  QSignalSpy frames(&plot, &DetectionPlot::framePerBarChanged);
  plot.setFramePerBar(3);
  plot.setFramePerBar(3);
  EXPECT_EQ(frames.count(), 1);
  report(PresenceState::NoPresence);
  report(PresenceState::Presence);
  EXPECT_TRUE(plot.presenceHistory().empty());
  report(PresenceState::Unknown);
  // The counter starts again: three more frames without presence make a bar of 0.
  reportBars({false, false, false});
  EXPECT_EQ(std::vector<uint8_t>(plot.presenceHistory().begin(), plot.presenceHistory().end()),
            std::vector<uint8_t>({1, 0}));
}

TEST(DetectionPlot, GeometryHasOneQuadPerUnitOfWidthAndOneMore) {
  PaintedPlot plot;
  plot.setSize({300, 40});
  const QSGGeometry& geometry = *plot.paint().geometry();
  EXPECT_EQ(plot.barCount(), 301);
  ASSERT_EQ(geometry.vertexCount(), 1204);
  ASSERT_EQ(geometry.indexCount(), 1806);
  EXPECT_EQ(geometry.indexType(), static_cast<int>(QSGGeometry::UnsignedIntType));
  EXPECT_EQ(geometry.drawingMode(), static_cast<unsigned>(QSGGeometry::DrawTriangles));
  EXPECT_EQ(geometry.vertexDataPattern(), QSGGeometry::StreamPattern);
  EXPECT_EQ(geometry.indexDataPattern(), QSGGeometry::StaticPattern);
  const quint32* indices = geometry.indexDataAsUInt();
  EXPECT_EQ(std::vector<quint32>(indices + 6 * 300, indices + 6 * 301),
            std::vector<quint32>({1200, 1201, 1202, 1202, 1203, 1200}));
  EXPECT_NE(plot.node->material(), nullptr);

  // Same width: the geometry stays; a new width rebuilds it.
  const QSGGeometry* first = plot.node->geometry();
  plot.paint();
  EXPECT_EQ(plot.node->geometry(), first);
  plot.setWidth(99);
  EXPECT_EQ(plot.paint().geometry()->vertexCount(), 400);
}

struct BarCase {
  const char* name;
  std::vector<bool> bars;  // oldest first
  int barWidth;
  std::vector<Quad> expected;  // quad 0 (carry-in) to quad 4 (newest)
};

// An item 4 units wide: 5 quads, the bar of age i (1 newest .. 4) at x = 4 - i.
TEST(DetectionPlot, BarsReachRightFromTheirAgeAndCarryInFromTheLeft) {
  const std::vector<BarCase> cases = {
      {"one unit wide, one colour", {true, false, true}, 1, {kEmpty, kEmpty, {1, 2, false}, kEmpty, {3, 4, false}}},
      {"two or more wide, fading", {true}, 2, {kEmpty, kEmpty, kEmpty, kEmpty, {3, 5, true}}},
      {"just left of the window", {true, false, false, false, false}, 5,
       {{0, 4, true}, kEmpty, kEmpty, kEmpty, kEmpty}},
      {"two left of the window", {true, false, false, false, false, false}, 5,
       {{0, 3, true}, kEmpty, kEmpty, kEmpty, kEmpty}},
      {"out of reach", {true, false, false, false, false, false}, 2, {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}},
      {"nearest carried in", {true, true, false, false, false, false}, 5,
       {{0, 4, true}, kEmpty, kEmpty, kEmpty, kEmpty}},
      {"width 1 carries nothing in", {true, false, false, false, false}, 1, {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}},
      {"oldest drawn like the others", {true, false, false, false}, 1, {kEmpty, {0, 1, false}, kEmpty, kEmpty, kEmpty}},
  };
  for (const BarCase& c : cases) {
    PaintedPlot plot;
    plot.setSize({4, 30});
    plot.paint();
    plot.setBarWidth(c.barWidth);
    reportBars(c.bars);
    EXPECT_EQ(quads(plot.paint(), 30.0f), c.expected) << c.name;
  }
}

TEST(DetectionPlot, SizesStayBoundedWhateverTheItemOrBarWidth) {
  PaintedPlot plot;
  plot.setSize({1e12, 10});
  plot.paint();
  EXPECT_EQ(plot.barCount(), DetectionPlot::kMaxBarCount);
  EXPECT_LE(plot.presenceHistory().capacity(), 120u * 1000u + DetectionPlot::kMaxBarCount);

  plot.setBarWidth(INT_MAX);
  EXPECT_EQ(plot.barWidth(), 120 * 1000 + DetectionPlot::kMaxBarCount);
  plot.setBarWidth(-3);
  EXPECT_EQ(plot.barWidth(), 1);

  plot.setWidth(-20);
  EXPECT_EQ(plot.paint().geometry()->vertexCount(), 0);
  EXPECT_EQ(plot.barCount(), 0);
}

}  // namespace
}  // namespace Halvex
