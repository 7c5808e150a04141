// Texts of the interface and the log, --print-options lines and the options file.
#include <QFile>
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

TEST(InterfaceTexts, TimeoutTexts) {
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
  void SetUp() override {
    loader.loadResource(LUMORA_CLI_BUNDLE);
    ASSERT_TRUE(runInfo.setAlgorithm("Presence Demo 1.0"));
    ASSERT_TRUE(runInfo.setSensor("Recording"));
    runInfo.setOptionValue("mode", "fast", "empty.parb", 1);
  }

  AlgorithmLoader loader;
  RunInfo runInfo{loader, nullptr};
};

TEST_F(SelectionTexts, SettingsStringsShowChosenOptionsAndTheProduct) {
  // "connection" has one value: the user never chose it, so it is not shown.
  EXPECT_EQ(mainSettingsString(runInfo), ", Mode: fast, Range: 250");
  EXPECT_EQ(secondarySettingsString(runInfo), "Version: 1.0.0, Build: b7, Commit: 01234567, Detection frequency: 10 Hz");
}

TEST_F(SelectionTexts, PrintOptionsListsEveryCombinationWithTheFirstOptionVaryingFastest) {
  const QString demo = "\"Presence Demo 1.0\" Recording   ";
  EXPECT_EQ(getAllPositionalArguments(loader.algorithms()),
            QStringList({demo + "range 250  mode fast", demo + "range 250  mode slow", demo + "range 400  mode fast",
                         demo + "range 400  mode slow"}));
}

TEST_F(SelectionTexts, OptionsFileIsWrittenOwnerOnlyWithoutFollowingAPlantedLink) {
  QTemporaryDir folder;
  const QString target = folder.filePath("victim.txt");
  const QString path = folder.filePath("selected_options.json");
  QFile victim(target);
  ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
  victim.write("untouched");
  victim.close();
  ASSERT_TRUE(QFile::link(target, path));

  ASSERT_TRUE(writeOptionsFile(path, selectedOptions(runInfo)));
  ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
  EXPECT_EQ(victim.readAll(), "untouched");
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
  EXPECT_EQ(options.keys(), QStringList({"algorithm", "connection", "graphBuildID", "graphCommitHash", "mode", "range",
                                          "timeout"}));
  EXPECT_EQ(options["connection"].toString(), "source.parb");
  EXPECT_EQ(options["timeout"].toDouble(), 10.0);
}

TEST_F(SelectionTexts, OptionsFileInAMissingFolderWarns) {
  MessageLog log;
  EXPECT_FALSE(writeOptionsFile("/nonexistent-folder/options.json", selectedOptions(runInfo)));
  EXPECT_EQ(log.warnings(), QStringList({"Couldn't open file /nonexistent-folder/options.json to save parameters"}));
}

}  // namespace
}  // namespace Halvex
