// Texts of the interface and the log, --print-options lines and the options file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "AlgorithmLoader.h"
#include "InterfaceTexts.h"
#include "MessageLog.h"
#include "OptionsFile.h"
#include "PositionalArguments.h"
#include "RunInfo.h"

namespace Halvex {
namespace {

using Testing::MessageLog;

// Checks texts and files derived from a run's selection: the timeout and settings strings, the
// lines for positional arguments, and the options file. The SelectionTexts fixture loads the
// bundle and picks algorithm, sensor and mode before each of its tests, so they all start from the
// same RunInfo. Tests outside the fixture build their input by hand. Expected warnings are
// compared as complete lists through MessageLog, so an extra message fails a test as much as a
// missing one.
TEST(InterfaceTexts, TimeoutTexts) {
  // Each unit starts just past its limit: 60 still reads in seconds and 61 in minutes, 3600 is
  // "60m 0s" and 3601 has hours. 90000 s is 86400 + 3600, so after the wrap one hour is left.
  const std::vector<std::pair<int, QString>> cases = {
      {0, "0 s"},        {60, "60 s"},          {61, "1m 1s"},          {3599, "59m 59s"},
      {3600, "60m 0s"},  {3601, "1h 0m 1s"},    {90000, "1h 0m 0s"},  // the clock wraps after a day
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(formatTimeoutString(seconds), text) << seconds;
  }
}

class SelectionTexts : public testing::Test {
 protected:
  // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can rely on the
  // selection being in place.
  void SetUp() override {
    loader.loadResource(LUMORA_CLI_BUNDLE);
    ASSERT_TRUE(runInfo.setAlgorithm("Presence Demo 1.0"));
    ASSERT_TRUE(runInfo.setSensor("Recording"));
    // Just "mode" is set by hand. The range of 250 and the timeout of 10 that the tests expect
    // come with the selection of algorithm and sensor.
    runInfo.setOptionValue("mode", "fast", "empty.parb", 1);
  }

  AlgorithmLoader loader;
  // Built from loader, so it must stay declared after it: members are constructed in declaration
  // order.
  RunInfo runInfo{loader, nullptr};
};

TEST_F(SelectionTexts, SettingsStringsShowChosenOptionsAndTheProduct) {
  // "connection" has one value: the user never chose it, so it is not shown.
  EXPECT_EQ(mainSettingsString(runInfo), ", Mode: fast, Range: 250");
  EXPECT_EQ(secondarySettingsString(runInfo), "Version: 1.0.0, Build: b7, Commit: 01234567, Detection frequency: 10 Hz");
}

TEST_F(SelectionTexts, PrintOptionsListsEveryCombinationWithTheFirstOptionVaryingFastest) {
  const QString demo = "\"Presence Demo 1.0\" Recording   ";
  QStringList lines;
  // The lines arrive one by one through the callback; their order is part of what is compared.
  forEachPositionalArgument(loader.algorithms(), [&](const QString& line) { lines.append(line); });
  EXPECT_EQ(lines, QStringList({demo + "range 250  mode fast", demo + "range 250  mode slow",
                                demo + "range 400  mode fast", demo + "range 400  mode slow"}));
}

// 6 options of 30 values: 729 million lines, handed out as they come (they
// were once all built first, 6 GB before the first line).
TEST(PrintOptions, CombinationsAreHandedOutWithoutBuildingThemAll) {
  QJsonArray options;
  for (int option = 0; option < 6; ++option) {
    QJsonArray values;
    for (int value = 0; value < 30; ++value) {
      // Two digits, padded with zero: value 7 is named "07".
      values.append(QJsonObject{{"name", QString("%1").arg(value, 2, 10, QChar('0'))}, {"parb", "empty.parb"}});
    }
    options.append(QJsonObject{{"name", QString("o%1").arg(option)}, {"description", "d"}, {"values", values}});
  }
  const QJsonObject sensor{{"name", "S"}, {"description", "many choices"}, {"options", options}};
  const QJsonObject product{{"name", "Wide"}, {"description", "d"}, {"algorithmVersion", "1.0.0"},
                            {"flow", "f.sfl"}, {"sensors", QJsonArray{sensor}}};
  // The map key "Wide 1.0", not the product's name "Wide", is what appears in quotes in each line.
  const QMap<QString, AlgorithmOption> algorithms{{"Wide 1.0", AlgorithmOption("wide", product)}};
  // Thrown from the callback to leave the enumeration, which has no other way to stop early here.
  // It must pass through forEachPositionalArgument uncaught.
  struct Enough {};
  QStringList lines;
  try {
    forEachPositionalArgument(algorithms, [&](const QString& line) {
      lines.append(line);
      // One line more than the 30 values of o0, so the first step of o1 is seen too.
      if (lines.size() == 31) {
        throw Enough{};
      }
    });
    ADD_FAILURE() << "ended early";
  } catch (const Enough&) {
  }
  // Options are printed last to first, so o0, the fastest, stands at the end. Index 29 holds its
  // last value; at index 30 it returns to 00 and o1 moves to 01.
  const QString head = "\"Wide 1.0\" S   o5 00  o4 00  o3 00  o2 00  o1 ";
  EXPECT_EQ(lines[0], head + "00  o0 00");
  EXPECT_EQ(lines[29], head + "00  o0 29");
  EXPECT_EQ(lines[30], head + "01  o0 00");
}

TEST_F(SelectionTexts, OptionsFileIsWrittenOwnerOnlyWithoutFollowingAPlantedLink) {
  QTemporaryDir folder;
  const QString target = folder.filePath("victim.txt");
  const QString path = folder.filePath("selected_options.json");
  QFile victim(target);
  ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
  victim.write("untouched");
  victim.close();
  // The link sits at the path to be written and points to the victim: writing through it would
  // change the victim's text.
  ASSERT_TRUE(QFile::link(target, path));

  ASSERT_TRUE(writeOptionsFile(path, selectedOptions(runInfo)));
  ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
  EXPECT_EQ(victim.readAll(), "untouched");
  // The link itself has been replaced by a regular file, so the stat below describes the new file
  // and not the victim.
  EXPECT_FALSE(QFileInfo(path).isSymLink());
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray text = written.readAll();
  EXPECT_TRUE(text.endsWith("}\n"));
  EXPECT_TRUE(text.contains("\n    \"algorithm\": \"Presence Demo 1.0\""));
  const QJsonObject options = QJsonDocument::fromJson(text).object();
  // QJsonObject returns its keys sorted, so this list is alphabetical whatever order they were
  // inserted in.
  EXPECT_EQ(options.keys(), QStringList({"algorithm", "connection", "graphBuildID", "graphCommitHash", "mode", "range",
                                          "timeout"}));
  // The file does record "connection", although the settings string leaves it out as a value the
  // user never chose.
  EXPECT_EQ(options["connection"].toString(), "source.parb");
  EXPECT_EQ(options["timeout"].toDouble(), 10.0);
}

TEST_F(SelectionTexts, OptionsFileInAMissingFolderWarns) {
  MessageLog log;
  EXPECT_FALSE(writeOptionsFile("/nonexistent-folder/options.json", selectedOptions(runInfo)));
  EXPECT_EQ(log.warnings(), QStringList({"Couldn't open file /nonexistent-folder/options.json to save parameters"}));
}

// A FIFO, a folder or a device at the path stays as it is (the rename once
// replaced them).
TEST_F(SelectionTexts, OptionsFileNeverReplacesWhatIsNoFile) {
  QTemporaryDir folder;
  const QString fifo = folder.filePath("fifo.json");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir(folder.path()).mkdir("folder.json"));
  for (const QString& path : {fifo, folder.filePath("folder.json")}) {
    // A fresh log for each path, so that the list compared below holds the warning of this path
    // alone.
    MessageLog log;
    EXPECT_FALSE(writeOptionsFile(path, selectedOptions(runInfo)));
    EXPECT_EQ(log.warnings(), QStringList({QString("Couldn't write parameters to %1: not a regular file").arg(path)}));
  }
  struct stat status {};
  // lstat examines the entry itself, so a link to some other FIFO would not pass.
  ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_TRUE(QFileInfo(folder.filePath("folder.json")).isDir());
}

}  // namespace
}  // namespace Halvex
