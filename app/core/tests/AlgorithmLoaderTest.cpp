// Registering bundles and loading their products, including bundles that
// are damaged or doubled.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AlgorithmLoader.h"
#include "BundlePaths.h"
#include "MessageLog.h"

namespace Halvex {
namespace {

using Testing::bundlePath;
using Testing::MessageLog;

QByteArray readAll(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

TEST(AlgorithmLoader, FolderLoadsZevFilesInNameOrderAndRejectsLaterDuplicates) {
  QTemporaryDir folder;
  ASSERT_TRUE(QFile::copy(bundlePath("products"), folder.filePath("a.zev")));
  ASSERT_TRUE(QFile::copy(bundlePath("duplicate"), folder.filePath("b.zev")));
  ASSERT_TRUE(QFile::copy(bundlePath("runs"), folder.filePath("c.ZEV")));  // suffix differs in case
  ASSERT_TRUE(QFile::link(bundlePath("runs"), folder.filePath("d.zev")));  // links are not followed

  MessageLog log;
  AlgorithmLoader loader;
  QSignalSpy added(&loader, &AlgorithmLoader::algorithmsOptionsChanged);
  loader.loadResources(folder.path());

  EXPECT_EQ(loader.algorithms().keys(), QStringList({"Counting ", "Presence Sensing 1.2"}));
  EXPECT_EQ(loader.algorithmOption("Presence Sensing 1.2")->info().description, "Presence straight from the sensor module");
  EXPECT_EQ(loader.algorithmOption("Presence Sensing 1.2")->m_prefix, "sensing");
  EXPECT_EQ(added.count(), 2);
  EXPECT_EQ(log.warnings(), QStringList({"Duplicated algorithm: Presence Sensing 1.2"}));
  EXPECT_EQ(loader.getPrefixes(), QStringList({"counting", "sensing", "sensing2"}));  // not "notes"

  // The rejected folder is tried, and warned about, again.
  loader.loadAlgorithms();
  EXPECT_EQ(log.count("Duplicated algorithm: Presence Sensing 1.2"), 2);
  EXPECT_EQ(added.count(), 2);
  EXPECT_EQ(loader.supportedAlgorithms(), "Supported algorithms:\n\"Counting \"\n\"Presence Sensing 1.2\"");
}

TEST(AlgorithmLoader, SameFileRegistersOnceButAnotherPathToItAgain) {
  QTemporaryDir folder;
  ASSERT_TRUE(QFile::link(bundlePath("products"), folder.filePath("link.zev")));
  MessageLog log;
  AlgorithmLoader loader;
  QSignalSpy registered(&loader, &AlgorithmLoader::resourceRegistered);
  loader.registerResource(QFileInfo(bundlePath("products")), true);
  loader.registerResource(QFileInfo(bundlePath("products")), true);
  EXPECT_EQ(log.warnings(), QStringList({"\"Resource already registered\""}));
  EXPECT_EQ(registered.count(), 1);

  loader.loadResource(folder.filePath("link.zev"));
  EXPECT_EQ(log.warnings().size(), 1);
  EXPECT_TRUE(log.contains("Registering resources from link.zev"));
  EXPECT_EQ(loader.algorithms().size(), 2);
}

TEST(AlgorithmLoader, ZlibCompressedBundleReadsLikeAPlainOne) {
  AlgorithmLoader loader;
  loader.loadResource(bundlePath("duplicate"));
  const auto algorithm = loader.algorithmOption("Presence Sensing 1.2");
  ASSERT_TRUE(algorithm);
  EXPECT_EQ(algorithm->info().description, "Same product, later patch");
}

TEST(AlgorithmLoader, FilesThatAreNoBundleAreRefused) {
  const QByteArray bundle = readAll(bundlePath("products"));
  QByteArray wrongVersion = bundle;
  wrongVersion[7] = 9;
  QByteArray treeOutside = bundle;
  treeOutside[8] = char(0x7f);
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"empty", QByteArray()},
      {"text", "{\"name\": \"not a bundle\"}"},
      {"header only", bundle.left(24)},
      {"cut in half", bundle.left(bundle.size() / 2)},
      {"unknown format version", wrongVersion},
      {"tree beyond the end", treeOutside},
  };
  QTemporaryDir folder;
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const QString path = folder.filePath(QString(what) + ".zev");
    writeFile(path, bytes);
    MessageLog log;
    AlgorithmLoader loader;
    loader.loadResource(path);
    EXPECT_TRUE(loader.algorithms().isEmpty());
    EXPECT_EQ(log.warnings(), QStringList({QString("Couldn't register resources from %1.zev").arg(what)}));
  }
  MessageLog log;
  AlgorithmLoader loader;
  loader.loadResource(folder.filePath("no such file.zev"));
  EXPECT_EQ(log.warnings(), QStringList({"Couldn't register resources from no such file.zev"}));
}

// Seeded damage to a real bundle: refused or read, never a crash or a read
// outside the file (the sanitizers watch Qt reading what was let through).
TEST(AlgorithmLoader, DamagedBundlesNeverCrash) {
  const QByteArray bundle = readAll(bundlePath("products"));
  QRandomGenerator random(31);
  QTemporaryDir folder;
  const QString path = folder.filePath("damaged.zev");
  MessageLog quiet;
  for (int round = 0; round < 300; ++round) {
    QByteArray damaged = bundle;
    const int flips = 1 + random.bounded(4);
    for (int i = 0; i < flips; ++i) {
      damaged[random.bounded(damaged.size())] = char(random.bounded(256));
    }
    if (round % 5 == 0) {
      damaged.truncate(random.bounded(damaged.size()));
    }
    writeFile(path, damaged);
    AlgorithmLoader loader;
    loader.loadResource(path);
    QDirIterator entries(":/", QDirIterator::Subdirectories);
    while (entries.hasNext()) {
      QFile file(entries.next());
      if (file.open(QIODevice::ReadOnly)) {
        file.readAll();
      }
    }
  }
}

}  // namespace
}  // namespace Halvex
