// The range-Doppler page drawn while its six views are fed maps faster than
// a window can show them, so every queue stays at its limit: maps drawn per
// view and frames the window drew against maps received. Needs a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench/LumoraInterfaceBench [seconds] [maps per second]
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Application.h"
#include "FrameSemantics.h"
#include "PlotTypes.h"
#include "TapIds.h"
#include "TestFrames.h"

namespace {

using namespace Halvex;
using View = J9::DataType;

// Counts how many of the maps pushed at a QML page reach its surface plots, and how many frames
// the window shows meanwhile. main loads the page, hooks counters to the window and to the series
// under its root item, and waits for a first frame. Then a feeder thread sends one map per view
// and period through the runner's tap function while the main thread runs the event loop. At the
// end the report joins that thread before it prints, and subtracts the counts taken at the start.
struct Feed {
  View::Enum view;
  uint32_t tapId;
};

constexpr std::array<Feed, 6> kFeeds{{{View::RangeDopplerLeftFast, TapIds::RangeDopplerLeftFast},
                                      {View::RangeDopplerLeftSlow, TapIds::RangeDopplerLeftSlow},
                                      {View::RangeDopplerCenterFast, TapIds::RangeDopplerCenterFast},
                                      {View::RangeDopplerCenterSlow, TapIds::RangeDopplerCenterSlow},
                                      {View::RangeDopplerRightFast, TapIds::RangeDopplerRightFast},
                                      {View::RangeDopplerRightSlow, TapIds::RangeDopplerRightSlow}}};
constexpr uint32_t kRangeBins = 64;
constexpr uint32_t kDopplerBins = 64;

// The surface series of every range-Doppler plot item under the item.
void collectSeries(QQuickItem* item, std::vector<QtDataVisualization::QSurface3DSeries*>& series) {
  // An item without this property yields an invalid QVariant, which converts to a null pointer; it
  // is skipped, but its children are still searched.
  if (auto* surface = item->property("powerSeries").value<QtDataVisualization::QSurface3DSeries*>()) {
    series.push_back(surface);
  }
  for (QQuickItem* child : item->childItems()) {
    collectSeries(child, series);
  }
}

std::vector<uint8_t> mapFrame(uint32_t counter, bool withZone) {
  std::vector<float> map(kRangeBins * kDopplerBins);
  for (size_t i = 0; i < map.size(); ++i) {
    // Values run from 1 to 100000 and shift with the counter: cell 1 of map 1 gets (7919 + 104729)
    // % 100000 + 1 = 12649.
    map[i] = 1.0f + static_cast<float>((i * 7919 + counter * 104729) % 100000);
  }
  return Testing::buildFrame(
      {{Semantics::SIGNAL_SEMANTIC_RANGEDOPPLER, {{Semantics::ARRAY_SEMANTIC_RD_POWER_2D, std::move(map)}}}}, counter,
      counter, withZone ? Testing::zoneStateChanges(kRangeBins, 0.2f, 0.05f, 1) : std::vector<uint8_t>{});
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const double mapsPerSecond = argc > 2 ? std::atof(argv[2]) : 30.0;
  // The backend choice and the scaling attribute only take effect before the first window and the
  // application object exist, so both come first.
  QQuickWindow::setSceneGraphBackend(QSGRendererInterface::OpenGL);
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  int applicationArgc = 1;
  Application application(applicationArgc, argv);
  registerPlotTypes();
  CorvaneRunner& runner = application.runner();
  QObject::connect(&runner, &CorvaneRunner::newRangeDopplerData, &application, &Application::newRangeDopplerData);
  QObject::connect(&runner, &CorvaneRunner::newDetectionZone, &application, &Application::newDetectionZone);

  QQmlPropertyMap runInfo;
  runInfo.insert(QStringLiteral("algorithm"), QStringLiteral("Range-Doppler bench"));
  runInfo.insert(QStringLiteral("sensor"), QStringLiteral("six views"));
  QQuickView view;
  // Set before setSource, so that the page's bindings find both names when first evaluated.
  view.rootContext()->setContextProperty(QStringLiteral("application"), &application);
  view.rootContext()->setContextProperty(QStringLiteral("runInfo"), &runInfo);
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(1800, 1000);
  view.setSource(QUrl(QStringLiteral("qrc:/J9-RangeDopplerOutputPage.qml")));
  if (view.status() != QQuickView::Ready) {
    std::fprintf(stderr, "the range-Doppler page did not load\n");
    return 1;
  }
  view.show();

  std::atomic<int> framesDrawn{0};
  // With a threaded render loop frameSwapped is emitted on the render thread, and a connection
  // without a receiver object runs the lambda right there; hence the atomic counter.
  QObject::connect(&view, &QQuickWindow::frameSwapped, [&framesDrawn] { ++framesDrawn; });
  int mapsDrawn = 0;
  std::vector<QtDataVisualization::QSurface3DSeries*> surfaces;
  collectSeries(view.rootObject(), surfaces);
  for (auto* series : surfaces) {
    QObject::connect(series->dataProxy(), &QtDataVisualization::QSurfaceDataProxy::arrayReset, [&mapsDrawn] {
      ++mapsDrawn;
    });
  }

  // The runner thread's part: every view's map through the tap function,
  // from the first frame on (building six graphs takes a while).
  std::atomic<bool> feeding{true};
  std::atomic<int> mapsReceived{0};
  std::thread feeder;
  int framesAtStart = 0;
  int mapsDrawnAtStart = 0;
  auto feed = [&] {
    const auto period = std::chrono::duration<double>(1.0 / mapsPerSecond);
    auto next = std::chrono::steady_clock::now();
    for (uint32_t counter = 0; feeding; ++counter) {
      for (const Feed& feed : kFeeds) {
        // Only round 0 carries the zone state changes, once for each view.
        const auto frame = mapFrame(counter, counter == 0);
        runner.tapFunction(feed.tapId, frame.data(), frame.size());
        ++mapsReceived;
      }
      // The deadline steps from the last one, not from now, so time spent building maps does not
      // lower the rate. At 30 maps per second a round of six starts every 33.3 ms.
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      std::this_thread::sleep_until(next);
    }
  };
  auto report = [&] {
    feeding = false;
    // The flag is read only between rounds, so the join may wait out a round and its sleep.
    // Destroying a thread that is still joinable would terminate the program.
    feeder.join();
    std::printf("%.0f s, %d views at %.0f maps/s each (%ux%u floats):\n", seconds, static_cast<int>(kFeeds.size()),
                mapsPerSecond, kRangeBins, kDopplerBins);
    std::printf("  maps received %d, maps drawn %d\n", mapsReceived.load(), mapsDrawn - mapsDrawnAtStart);
    std::printf("  frames drawn %d (%.1f per second)\n", framesDrawn - framesAtStart,
                (framesDrawn - framesAtStart) / seconds);
    for (const Feed& feed : kFeeds) {
      std::printf("  view %d: %zu maps queued (limit %zu)\n", static_cast<int>(feed.view),
                  application.rangeDopplerDataSize(feed.view), RangeDopplerQueues::kLimit);
    }
    QCoreApplication::exit(0);
  };
  QTimer firstFrame;
  QObject::connect(&firstFrame, &QTimer::timeout, [&] {
    // Frames and resets before this point belong to start-up; their counts become the baselines
    // the report subtracts.
    if (framesDrawn == 0) {
      return;
    }
    firstFrame.stop();
    framesAtStart = framesDrawn;
    mapsDrawnAtStart = mapsDrawn;
    feeder = std::thread(feed);
    QTimer::singleShot(static_cast<int>(seconds * 1000), report);
  });
  firstFrame.start(100);
  return application.exec();
}
