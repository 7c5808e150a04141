// The runner against the real library, with flows and parameter files from
// a definition bundle.
#include <QSignalSpy>
#include <QTest>
#include <atomic>

#include <gtest/gtest.h>

#include "AlgorithmLoader.h"
#include "BundlePaths.h"
#include "CorvaneRunner.h"
#include "MessageLog.h"
#include "RunInfo.h"

namespace Halvex {
namespace {

using Testing::MessageLog;

// An upper limit and not a delay: the waits return as soon as the run ends or the frames are
// there.
constexpr int kRunTimeoutMs = 20000;

// Each test gets its own loader, run settings and runner, with the "runs" bundle loaded. Tests
// pick a product and sensor with choose, then either let the run finish with runToEnd or watch an
// endless one with waitForFrames.
class CorvaneRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    loader.loadResource(Testing::bundlePath("runs"));
    runner = std::make_unique<CorvaneRunner>();
    runner->setRunInfo(&runInfo);
    runner->setStreamData(true);
    // A connection without a receiver object calls the lambda directly in the thread that emits
    // the signal, which is why frames is atomic.
    QObject::connect(runner.get(), &CorvaneRunner::newRawData, [this](const std::vector<uint8_t>&) { ++frames; });
    QObject::connect(runner.get(), &CorvaneRunner::showError, [this](const QString& text) { errors.append(text); });
  }

  // The algorithm comes first because the sensor is looked up among those of the chosen product. A
  // failed ASSERT leaves only this helper, not the calling test.
  void choose(const QString& algorithm, const QString& sensor) {
    ASSERT_TRUE(runInfo.setAlgorithm(algorithm));
    ASSERT_TRUE(runInfo.setSensor(sensor));
  }

  // Starts a run and waits for its thread to end; the runner's exit code.
  int runToEnd() {
    // The spy is set up before the start, so a run that ends at once is still seen.
    QSignalSpy finished(runner.get(), &CorvaneRunner::runFinished);
    EXPECT_TRUE(runner->start());
    EXPECT_TRUE(finished.wait(kRunTimeoutMs));
    return runner->exitCode();
  }

  // qWait keeps the event loop turning between looks at the counter. At 10 ms a step it gives up
  // after 2000 steps, and the ASSERT then reports how many frames came.
  void waitForFrames(int count) {
    for (int waited = 0; frames < count && waited < kRunTimeoutMs; waited += 10) {
      QTest::qWait(10);
    }
    ASSERT_GE(frames, count);
  }

  AlgorithmLoader loader;
  RunInfo runInfo{loader, nullptr};
  // Holds a pointer to runInfo, so it is declared after it and destroyed before it.
  std::unique_ptr<CorvaneRunner> runner;
  std::atomic<int> frames{0};
  QStringList errors;
};

TEST_F(CorvaneRunnerTest, ParameterFilesApplyInTheOrderOfTheOptionsAndTheFlowEndsWithCodeZero) {
  choose("Runner 1.0", "Counted");
  MessageLog log;
  EXPECT_EQ(runToEnd(), 0);
  // "second" (3 frames) comes first in the file, "first" (5 frames) last.
  EXPECT_EQ(frames, 5);
  const QStringList infos = log.texts(QtInfoMsg);
  EXPECT_LT(infos.indexOf("Setting parameters from :/runner/three.parb"),
            infos.indexOf("Setting parameters from :/runner/five.parb"));
  EXPECT_TRUE(infos.contains("Loading flow from :/runner/counted.sfl"));
  EXPECT_TRUE(infos.contains("Corvane thread finished with exit code: 0"));
  EXPECT_TRUE(errors.isEmpty());
}

// All four selections go through one runner, so each case also shows that a failed run leaves it
// fit for the next start. Failures to read a file end with -7, and content the library turns down
// ends with -6.
TEST_F(CorvaneRunnerTest, SelectionsThatCannotRunEndWithTheFailingCodeAndNoFrame) {
  struct Case {
    const char* sensor;
    int exitCode;
    QString error;
  };
  const std::vector<Case> cases = {
      {"Unreadable", -7, "Couldn't load :/runner/missing.parb parb file"},
      {"Rejected", -6, "Corvane can't load parameters: -6"},
      {"Garbage", -6, "Corvane can't load flow file linear: -6"},
      {"Absent", -7, "Couldn't load :/runner/nothing.sfl file"},
  };
  ASSERT_TRUE(runInfo.setAlgorithm("Runner 1.0"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sensor);
    ASSERT_TRUE(runInfo.setSensor(c.sensor));
    // The fixture's counters run on through the loop and would carry over from the case before.
    errors.clear();
    frames = 0;
    MessageLog log;
    EXPECT_EQ(runToEnd(), c.exitCode);
    EXPECT_EQ(errors, QStringList({c.error}));
    EXPECT_EQ(frames, 0);
  }
}

// The files are read and applied one after another, not all read beforehand, so the first one's
// message is there although the run fails on the second.
TEST_F(CorvaneRunnerTest, FirstParameterFileIsAppliedBeforeAnUnreadableSecond) {
  choose("Runner 1.0", "Unreadable");
  MessageLog log;
  EXPECT_EQ(runToEnd(), -7);
  EXPECT_TRUE(log.texts(QtInfoMsg).contains("Setting parameters from :/runner/three.parb"));
}

TEST_F(CorvaneRunnerTest, LibraryErrorsArriveAsWarnings) {
  choose("Runner 1.0", "Garbage");
  MessageLog log;
  runToEnd();
  const QStringList warnings = log.warnings();
  // The wording belongs to the library, so only its form is checked: the line break at the end and
  // the "error: " inside.
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                          [](const QString& text) { return text.endsWith('\n') && text.contains("error: "); }))
      << warnings.join(" | ").toStdString();
}

// The frame is still counted and the exit code is 0, so a missing presence signal costs a warning
// and not the run.
TEST_F(CorvaneRunnerTest, PresenceFrameWithoutPresenceEndsTheRunNormally) {
  choose("Runner 1.0", "Presence");
  MessageLog log;
  EXPECT_EQ(runToEnd(), 0);
  EXPECT_EQ(frames, 1);
  EXPECT_TRUE(log.warnings().contains("No SIGNAL_SEMANTIC_HUMAN_PRESENCE found"));
}

TEST_F(CorvaneRunnerTest, SecondStartIsRefusedAndAStopEndsTheRun) {
  choose("Runner 1.0", "Endless");
  MessageLog log;
  // One spy covers both runs, which gives the final count of 2.
  QSignalSpy finished(runner.get(), &CorvaneRunner::runFinished);
  ASSERT_TRUE(runner->start());
  // Waiting for frames makes sure the flow is really running when the second start is tried.
  waitForFrames(3);
  EXPECT_FALSE(runner->start());
  EXPECT_TRUE(log.warnings().contains("Corvane is already running!"));
  runner->stop();
  ASSERT_TRUE(finished.wait(kRunTimeoutMs));
  EXPECT_EQ(runner->exitCode(), 0);
  EXPECT_TRUE(log.texts(QtInfoMsg).contains("Stopping Corvane thread"));

  // A new run on the same handle.
  const int before = frames;
  ASSERT_TRUE(runner->start());
  // The counter is not reset between runs. If the first run left it at 7, this waits for 10, so
  // the old frames cannot pass for new ones.
  waitForFrames(before + 3);
  runner->stop();
  ASSERT_TRUE(finished.wait(kRunTimeoutMs));
  EXPECT_EQ(finished.count(), 2);
}

// No frames are awaited, so the stop can arrive before the flow is loaded. The flow does not end
// by itself, and a lost stop would show up as a timeout.
TEST_F(CorvaneRunnerTest, StopRightAfterStartIsNotLostWhileTheFlowLoads) {
  choose("Runner 1.0", "Endless");
  QSignalSpy finished(runner.get(), &CorvaneRunner::runFinished);
  ASSERT_TRUE(runner->start());
  runner->stop();
  ASSERT_TRUE(finished.wait(kRunTimeoutMs));
  EXPECT_EQ(runner->exitCode(), 0);
}

TEST_F(CorvaneRunnerTest, StopWithoutARunDoesNothing) {
  MessageLog log;
  runner->stop();
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(CorvaneRunnerTest, DestroyingTheRunnerStopsItsRunAndWaits) {
  choose("Runner 1.0", "Endless");
  ASSERT_TRUE(runner->start());
  waitForFrames(2);
  // The destructor has to end the endless run itself. If it waited without stopping it, the test
  // would hang here.
  runner.reset();
}

// The library's 4.7.6 lies below the minimum of 9.0.0 and above a maximum that reads as 0.0.0, so
// both limits warn, and the run still ends with 0.
TEST_F(CorvaneRunnerTest, VersionLimitsOfTheProductAreWarnedButRun) {
  choose("Future 2.0", "J5 Module");
  MessageLog log;
  EXPECT_EQ(runToEnd(), 0);
  const QStringList warnings = log.warnings();
  EXPECT_TRUE(log.texts(QtInfoMsg).contains("Corvane version: 4.7.6"));
  EXPECT_TRUE(warnings.contains("Future 2.0 min supported Corvane version is 9.0.0, current Corvane version is 4.7.6"));
  // Two numbers read as 0.0.0, below every version.
  EXPECT_TRUE(warnings.contains("Future 2.0 max supported Corvane version is 4.7, current Corvane version is 4.7.6"));
  EXPECT_FALSE(warnings.filter("Build time version").size() > 0);

  log.clear();
  // Without an algorithm there are no limits to compare, so one warning is all that comes. The log
  // was cleared to allow an exact comparison.
  runner->checkCorvaneVersion(nullptr);
  EXPECT_EQ(log.warnings(), QStringList({"Couldn't check Corvane version requirements for algorithm"}));
}

// Text around the three numbers is ignored, and so is the kind of separator. With fewer than three
// numbers all of them become 0, while one that is too large becomes 0 alone: 70000.1.2 gives 0, 1,
// 2.
TEST(CorvaneVersion, TextsReadAsThreeNumbers) {
  const std::vector<std::pair<const char*, VersionTriple>> cases = {
      {"4.7.6", {4, 7, 6}},     {"v4.7.6-rc2", {4, 7, 6}}, {"4-7-6", {4, 7, 6}},
      {"4.7", {0, 0, 0}},       {"", {0, 0, 0}},           {"70000.1.2", {0, 1, 2}},
      {"4.10.2", {4, 10, 2}},
  };
  for (const auto& [text, version] : cases) {
    EXPECT_EQ(versionFromString(text), version) << text;
  }
  // Compared number by number, 10 is above 9; compared as text, "4.10.2" would come first.
  EXPECT_GT(versionFromString("4.10.2"), versionFromString("4.9.9"));
  EXPECT_EQ(corvaneBuildVersionString(), "4.7.6");
}

}  // namespace
}  // namespace Halvex
