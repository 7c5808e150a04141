// The run states of the application object, driven by a real run of an
// endless flow and by presence records handed to it as the runner would.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "Application.h"

namespace Halvex {
namespace {

constexpr int kWaitMs = 20000;

Application& application() { return *Application::current(); }

ZEVData record(PresenceState state, int sequence) {
  ZEVData data;
  data.state = state;
  data.sequenceNumber = sequence;
  return data;
}

TEST(Application, FirstRecordStartsTheRunningStateAndRecordsAfterTheRunAreIgnored) {
  Application& app = application();
  QSignalSpy starting(&app, &Application::starting);
  QSignalSpy started(&app, &Application::started);
  QSignalSpy stopped(&app, &Application::stopped);
  QSignalSpy records(&app, &Application::newZevData);
  QSignalSpy presence(&app, &Application::updatePresenceState);
  // The command line chose a complete selection without GUI: the run starts by itself.
  ASSERT_TRUE(starting.count() > 0 || starting.wait(kWaitMs));

  for (const int counter : {500, 501, 502}) {
    app.updateState(record(counter == 501 ? PresenceState::NoPresence : PresenceState::Presence, counter));
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(started.count(), 1);
  EXPECT_EQ(app.sequenceNumber(), 3);
  EXPECT_TRUE(app.state());
  EXPECT_EQ(records.count(), 3);
  ASSERT_EQ(presence.count(), 3);
  EXPECT_FALSE(presence.at(1).at(0).toBool());

  // A second start while running is refused.
  QSignalSpy errors(&app, &Application::showError);
  app.start();
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.at(0).at(0).toString(), "Already running");

  Q_EMIT app.stopCorvane();
  ASSERT_TRUE(stopped.wait(kWaitMs));
  QCoreApplication::processEvents();
  EXPECT_FALSE(app.state());
  app.updateState(record(PresenceState::Presence, 503));
  EXPECT_EQ(records.count(), 3);
}

TEST(Application, TimeoutTextsFollowTheKeepTimer) {
  Application& app = application();
  EXPECT_EQ(app.timeoutString(), "0 s");
  EXPECT_EQ(app.formatTimeoutString(3600), "60m 0s");
}

}  // namespace
}  // namespace Halvex

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) {
    return RUN_ALL_TESTS();  // listing needs no application (nor its platform plugin)
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static char program[] = "Lumora";
  static char noGui[] = "-n";
  static char toStdout[] = "-s";
  static char file[] = "-f";
  static char bundle[] = LUMORA_CLI_BUNDLE;
  static char algorithm[] = "Presence Demo 1.0";
  static char sensor[] = "Endless";
  static char* arguments[] = {program, noGui, toStdout, file, bundle, algorithm, sensor, nullptr};
  int count = 7;
  Halvex::Application app(count, arguments);
  return RUN_ALL_TESTS();
}
