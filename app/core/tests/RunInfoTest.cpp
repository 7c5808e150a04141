// The selection: algorithm, sensor, option values and what a run gets of it.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "AlgorithmLoader.h"
#include "BundlePaths.h"
#include "MessageLog.h"
#include "RunInfo.h"

namespace Halvex {
namespace {

using Testing::MessageLog;

// Every test gets its own loader and selection. The loader is declared before runInfo, which is
// constructed with it; the bundle is loaded only in SetUp(), after both exist.
class RunInfoTest : public testing::Test {
 protected:
  void SetUp() override { loader.loadResource(Testing::bundlePath("products")); }

  AlgorithmLoader loader;
  RunInfo runInfo{loader, nullptr};
  const QString sensing = QStringLiteral("Presence Sensing 1.2");
};

// The first choice sets the product's timeout of 10 and signals it once. Sensor and timeout are
// then changed by hand, so that a repeated choice and a different one can be told apart by what
// they leave behind.
TEST_F(RunInfoTest, ChoosingAnAlgorithmResetsSensorOptionsAndTimeout) {
  QSignalSpy timeout(&runInfo, &RunInfo::timeoutChanged);
  QSignalSpy algorithmChanged(&runInfo, &RunInfo::algorithmChanged);
  ASSERT_TRUE(runInfo.setAlgorithm(sensing));
  EXPECT_EQ(runInfo.algorithm(), sensing);
  EXPECT_EQ(runInfo.timeout(), 10.0);
  ASSERT_EQ(timeout.count(), 1);
  EXPECT_EQ(timeout.at(0).at(0).toDouble(), 10.0);
  ASSERT_TRUE(runInfo.setSensor("J5 Module"));
  runInfo.setTimeout(30);

  // The same algorithm again keeps everything.
  EXPECT_TRUE(runInfo.setAlgorithm(sensing));
  EXPECT_EQ(algorithmChanged.count(), 1);
  EXPECT_EQ(runInfo.sensor(), "J5 Module");
  EXPECT_FALSE(runInfo.getOptionValue("range").isEmpty());

  // Another one starts over with its own range.
  ASSERT_TRUE(runInfo.setAlgorithm("Counting "));
  EXPECT_EQ(runInfo.sensor(), "");
  EXPECT_TRUE(runInfo.optionValues().isEmpty());
  EXPECT_EQ(runInfo.timeout(), 0.0);
  EXPECT_EQ(runInfo.output(), "J5-ZEV");
}

// Each refused call adds exactly one warning and the accepted ones add none. The whole list is
// compared at the end, so an extra warning or another order fails as well.
TEST_F(RunInfoTest, RefusedChoicesWarnAndChangeNothing) {
  MessageLog log;
  EXPECT_FALSE(runInfo.setSensor("J5 Module"));
  EXPECT_FALSE(runInfo.setAlgorithm("Nope"));
  EXPECT_EQ(runInfo.algorithm(), "");
  ASSERT_TRUE(runInfo.setAlgorithm(sensing));
  ASSERT_TRUE(runInfo.setSensor("Bench Board"));
  EXPECT_FALSE(runInfo.setSensor("Toaster"));
  EXPECT_EQ(runInfo.sensor(), "Bench Board");
  EXPECT_EQ(log.warnings(),
            QStringList({"Algorithm must be specified before sensor",
                         "Unknown algorithm: Nope, Supported algorithms:\n\"Counting \"\n\"Presence Sensing 1.2\"",
                         "Uknown sensor Toaster"}));
}

// After the sensor is chosen, range has a default and stays visible, connection has one and is
// hidden, and mode has none, which keeps the selection invalid until a value is set.
TEST_F(RunInfoTest, SensorDefaultsLeaveOnlyUnmarkedChoicesOpen) {
  ASSERT_TRUE(runInfo.setAlgorithm(sensing));
  EXPECT_FALSE(runInfo.isValid());  // no sensor yet
  ASSERT_TRUE(runInfo.setSensor("J5 Module"));
  EXPECT_EQ(runInfo.getOptionValue("range"), "range400.parb");
  EXPECT_TRUE(runInfo.optionValues()["range"].visible);
  EXPECT_EQ(runInfo.getOptionValue("connection"), "ftdi.parb");
  EXPECT_FALSE(runInfo.optionValues()["connection"].visible);
  {
    // The inner scope limits the log to this one isValid() call; the earlier call without a sensor
    // is not part of the comparison.
    MessageLog log;
    EXPECT_FALSE(runInfo.isValid());
    EXPECT_EQ(log.warnings(), QStringList({"Value for mode is not be specified.\nSupported values for mode: fast slow"}));
  }
  runInfo.setOptionValue("mode", "slow", "slow.parb", 1);
  EXPECT_TRUE(runInfo.isValid());

  // Another sensor of the same product drops every value.
  ASSERT_TRUE(runInfo.setSensor("Bench Board"));
  EXPECT_EQ(runInfo.getOptionValue("mode"), "");
  // Valid although mode is empty again: this sensor does not need a value for it.
  EXPECT_TRUE(runInfo.isValid());
}

TEST_F(RunInfoTest, ParameterFilesFollowTheOrderOfTheOptionsInTheFile) {
  ASSERT_TRUE(runInfo.setAlgorithm(sensing));
  ASSERT_TRUE(runInfo.setSensor("J5 Module"));
  // The last argument is the option's place in the file list: 1 puts fast.parb between the files
  // of range and connection.
  runInfo.setOptionValue("mode", "fast", "fast.parb", 1);
  // By name the order would be connection, mode, range.
  EXPECT_EQ(runInfo.parbFiles(),
            QStringList({":/sensing/range400.parb", ":/sensing/fast.parb", ":/sensing/ftdi.parb"}));
  EXPECT_EQ(runInfo.sflFile(), ":/sensing/flow.sfl");

  MessageLog log;
  // Place 3 does not fit the other options, so the result is an empty list and a warning, not a
  // partial list.
  runInfo.setOptionValue("mode", "fast", "fast.parb", 3);
  EXPECT_TRUE(runInfo.parbFiles().isEmpty());
  EXPECT_EQ(log.warnings(), QStringList({"Inconsistent algorithm model"}));
}

TEST_F(RunInfoTest, SensorDecidesFlowRangeAndFrameRate) {
  QSignalSpy maxRangeChanged(&runInfo, &RunInfo::maxRangeChanged);
  ASSERT_TRUE(runInfo.setAlgorithm(sensing));
  ASSERT_TRUE(runInfo.setSensor("J5 Module"));
  EXPECT_EQ(runInfo.maxRange(), 400);
  EXPECT_EQ(runInfo.outputFrequency(), 20.0);  // no "FPS" option: the product's rate

  ASSERT_TRUE(runInfo.setSensor("Bench Board"));
  EXPECT_EQ(runInfo.maxRange(), 0);
  // The spy has watched since before the algorithm was chosen, so neither the rise to 400 nor the
  // fall to 0 is signalled.
  EXPECT_EQ(maxRangeChanged.count(), 0);
  EXPECT_EQ(runInfo.sflFile(), ":/sensing/bench.sfl");
  EXPECT_EQ(runInfo.outputFrequency(), 25.0);  // the chosen "FPS" value's file name
  // A file name that is no number falls back to the product's 20, while 1e9 is read as a number
  // and capped at 1000.
  runInfo.setOptionValue("FPS", "Odd", "lots", 0);
  EXPECT_EQ(runInfo.outputFrequency(), 20.0);
  runInfo.setOptionValue("FPS", "Odd", "1e9", 0);
  EXPECT_EQ(runInfo.outputFrequency(), 1000.0);
}

TEST_F(RunInfoTest, TimeoutIsStoredAsGivenAndSignalledOnChangeOnly) {
  ASSERT_TRUE(runInfo.setAlgorithm(sensing));
  // Created after the algorithm is chosen, so the signal for its default of 10 is not counted.
  // Setting 10 again is then no change.
  QSignalSpy timeout(&runInfo, &RunInfo::timeoutChanged);
  runInfo.setTimeout(10.0);
  EXPECT_EQ(timeout.count(), 0);
  runInfo.setTimeout(1e6);
  EXPECT_EQ(runInfo.timeout(), 1e6);
  EXPECT_EQ(timeout.count(), 1);
}

}  // namespace
}  // namespace Halvex
