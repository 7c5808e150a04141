// Registering bundles and loading their products, including bundles that
// are damaged or doubled.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "AlgorithmLoader.h"
#include "BundlePaths.h"
#include "MessageLog.h"
#include "ResourceBundleCheck.h"

namespace Halvex {
namespace {

using Testing::bundlePath;
using Testing::MessageLog;

// The open check is an EXPECT because a gtest ASSERT can only be used in a function returning
// void. After a failed open the test goes on with an empty array.
QByteArray readAll(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// Opening with WriteOnly empties an existing file, so a path used again holds just the new bytes.
// The QFile closes and flushes on return, before a loader reads the path.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Only a.zev and b.zev may be read here. The "runs" bundle behind c.ZEV and d.zev brings the
// product "Runner 1.0", so reading either of them would add a key to the list checked below.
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

  // "Counting " ends in a space because a product without a version still gets the separator after
  // its name.
  EXPECT_EQ(loader.algorithms().keys(), QStringList({"Counting ", "Presence Sensing 1.2"}));
  // The product in b.zev has the same decorated name but the description "Same product, later
  // patch", so this text shows that the earlier file won.
  EXPECT_EQ(loader.algorithmOption("Presence Sensing 1.2")->info().description, "Presence straight from the sensor module");
  EXPECT_EQ(loader.algorithmOption("Presence Sensing 1.2")->m_prefix, "sensing");
  // One signal for each product added; the rejected duplicate sends none.
  EXPECT_EQ(added.count(), 2);
  EXPECT_EQ(log.warnings(), QStringList({"Duplicated algorithm: Presence Sensing 1.2"}));
  EXPECT_EQ(loader.getPrefixes(), QStringList({"counting", "sensing", "sensing2"}));  // not "notes"

  // The rejected folder is tried, and warned about, again.
  loader.loadAlgorithms();
  // The product that was turned away is not remembered as handled, so another pass warns again.
  // The signal count stays at 2 because nothing new is added.
  EXPECT_EQ(log.count("Duplicated algorithm: Presence Sensing 1.2"), 2);
  EXPECT_EQ(added.count(), 2);
  EXPECT_EQ(loader.supportedAlgorithms(), "Supported algorithms:\n\"Counting \"\n\"Presence Sensing 1.2\"");
}

// Registration is keyed on the path, not on the content. The same path twice gives a warning and
// no second signal, while a link to the same file counts as a new bundle and runs into the check
// for shared folders.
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

  // Registered again, the bundle brings its folders a second time.
  loader.loadResource(folder.filePath("link.zev"));
  // mid(1) leaves out the "already registered" warning checked above. The two spaces after
  // "Counting" are the one that ends the product's name and the one of the sentence.
  EXPECT_EQ(log.warnings().mid(1),
            QStringList({"Bundles products.zev and link.zev both hold the product folder \"counting\": Counting  "
                         "from products.zev is kept, the product of link.zev is hidden",
                         "Bundles products.zev and link.zev both hold the product folder \"sensing\": Presence "
                         "Sensing 1.2 from products.zev is kept, the product of link.zev is hidden"}));
  EXPECT_TRUE(log.contains("Registering resources from link.zev"));
  EXPECT_EQ(loader.algorithms().size(), 2);
}

// Of two bundles that bring the same product folder Qt reads the first one
// registered: its product stays, and the warning names both files and it,
// whether the second comes with the first or is dropped in later.
TEST(AlgorithmLoader, TwoBundlesHoldingOneFolderAreNamedWithTheProductKept) {
  const QString warning =
      "Bundles a.zev and b.zev both hold the product folder \"sensing\": Presence Sensing 1.2 from a.zev is kept, "
      "the product of b.zev is hidden";
  QTemporaryDir folder;
  ASSERT_TRUE(QFile::copy(bundlePath("products"), folder.filePath("a.zev")));
  ASSERT_TRUE(QFile::copy(bundlePath("rival"), folder.filePath("b.zev")));
  {
    // The block ends the first loader and its log before the second pair is built. The second half
    // expects a.zev to load without a warning, so nothing of the first registration may remain.
    MessageLog log;
    AlgorithmLoader loader;
    loader.loadResources(folder.path());
    EXPECT_EQ(loader.algorithms().keys(), QStringList({"Counting ", "Presence Sensing 1.2"}));
    EXPECT_EQ(loader.algorithmOption("Presence Sensing 1.2")->info().description,
              "Presence straight from the sensor module");
    EXPECT_EQ(log.warnings(), QStringList({warning}));
  }
  MessageLog log;
  AlgorithmLoader loader;
  loader.loadResource(folder.filePath("a.zev"));
  EXPECT_TRUE(log.warnings().isEmpty());
  // Registering alone is enough for the warning, before any product is loaded. The loadAlgorithms
  // call that follows must not repeat it, so the count stays at 1.
  loader.registerResource(QFileInfo(folder.filePath("b.zev")), true);
  EXPECT_EQ(log.warnings(), QStringList({warning}));
  loader.loadAlgorithms();
  EXPECT_EQ(log.warnings().size(), 1);
  EXPECT_EQ(loader.algorithms().size(), 2);
}

// "rival" uses the folder "sensing" and "duplicate" the folder "sensing2", so neither hides the
// other. Their product names differ too, which leaves no reason to warn.
TEST(AlgorithmLoader, BundlesOfDifferentFoldersLoadWithoutWarning) {
  MessageLog log;
  AlgorithmLoader loader;
  loader.loadResource(bundlePath("rival"));
  loader.loadResource(bundlePath("duplicate"));
  EXPECT_EQ(loader.algorithms().keys(), QStringList({"Presence Sensing 1.2", "Rival Sensing 2.0"}));
  EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join('\n').toStdString();
}

// Numbers in a bundle are stored with the high byte first, whatever the machine's own order.
// 0x1234 is written as 0x12 and then 0x34.
void putU16(QByteArray& bytes, int offset, quint16 value) {
  bytes[offset] = char(value >> 8);
  bytes[offset + 1] = char(value);
}

void putU32(QByteArray& bytes, int offset, quint32 value) {
  putU16(bytes, offset, quint16(value >> 16));
  putU16(bytes, offset + 2, quint16(value));
}

// Reads what putU32 writes: the bytes 00 00 01 2C give 300. The cast to quint8 matters because
// char may be signed, and a byte such as 0xF0 would then fill the upper bits with ones when it is
// widened.
quint32 u32(const QByteArray& bytes, int offset) {
  quint32 value = 0;
  for (int i = 0; i < 4; ++i) {
    value = (value << 8) | quint8(bytes[offset + i]);
  }
  return value;
}

// The tree node of the first file entry, and where that file's data starts
// (its 4-byte size in front).
struct FileEntry {
  int node;
  int data;
};

// The header holds the offset of the tree at byte 8 and that of the file data at byte 12. Each
// tree node takes 22 bytes, with its flags in bytes 4 and 5 and, for a file, its offset within the
// data at byte 10.
FileEntry firstFile(const QByteArray& bundle) {
  constexpr int kNodeSize = 22;
  const int tree = int(u32(bundle, 8));
  // Starts one node in, because the first node is the root folder. The bound keeps every field
  // that is read below inside the array.
  for (int node = tree + kNodeSize; node + kNodeSize <= bundle.size(); node += kNodeSize) {
    // Bit 0x02 in the low flag byte marks a folder, so the first node without it is a file.
    if (!(bundle[node + 5] & 0x02)) {
      return {node, int(u32(bundle, 12) + u32(bundle, node + 10))};
    }
  }
  ADD_FAILURE() << "bundle without a file";
  return {0, 0};
}

// A bundle whose first folder below the root is named `name` (at most as
// long as its own name).
QByteArray folderNamed(QByteArray bundle, const QString& name) {
  constexpr int kNodeSize = 22;
  const int tree = int(u32(bundle, 8));
  // A node begins with the offset of its name, counted from the start of the names, which the
  // header gives at byte 16. The node right after the root is its first child.
  const int nameAt = int(u32(bundle, 16) + u32(bundle, tree + kNodeSize));
  // Only the stored length and the characters change. A shorter name leaves unused bytes behind
  // it, so no other offset in the bundle has to move.
  putU16(bundle, nameAt, quint16(name.size()));
  for (int i = 0; i < name.size(); ++i) {
    // The text starts 6 bytes in, after a 2-byte length and a 4-byte hash, with two bytes for each
    // character. For ".." the dots go to offsets 6 and 8.
    putU16(bundle, nameAt + 6 + 2 * i, name[i].unicode());
  }
  return bundle;
}

// A bundle whose first file claims, as zstd, to unpack to 1 GiB.
QByteArray zstdBomb(QByteArray bundle) {
  const FileEntry entry = firstFile(bundle);
  // Replaces all the flags, so the entry counts as a zstd file and as nothing else.
  putU16(bundle, entry.node + 4, 0x04);
  // A zstd frame header: four bytes of magic number, a descriptor announcing an 8-byte content
  // size, then that size with the low byte first. The 0x40 in its fourth byte makes 0x40000000,
  // which is 1 GiB.
  const char header[] = {'\x28', '\xb5', '\x2f', '\xfd', '\xe0', 0, 0, 0, 0x40, 0, 0, 0, 0};
  // Skips the 4-byte stored size and overwrites as many bytes as it inserts, so everything behind
  // keeps its offset.
  bundle.replace(entry.data + 4, sizeof header, header, sizeof header);
  return bundle;
}

// The description lies inside the compressed file, so getting it back shows that the entry was
// unpacked and not just listed.
TEST(AlgorithmLoader, ZlibCompressedBundleReadsLikeAPlainOne) {
  AlgorithmLoader loader;
  loader.loadResource(bundlePath("duplicate"));
  const auto algorithm = loader.algorithmOption("Presence Sensing 1.2");
  ASSERT_TRUE(algorithm);
  EXPECT_EQ(algorithm->info().description, "Same product, later patch");
}

// Each case breaks one thing in an otherwise real bundle, or is no bundle at all. All must end
// alike: no product and exactly one warning, which names the file.
TEST(AlgorithmLoader, FilesThatAreNoBundleAreRefused) {
  const QByteArray bundle = readAll(bundlePath("products"));
  QByteArray wrongVersion = bundle;
  // Byte 7 is the low byte of the format version, which fills bytes 4 to 7.
  wrongVersion[7] = 9;
  QByteArray treeOutside = bundle;
  // Byte 8 is the high byte of the tree offset, so the tree now seems to start at 0x7f000000 or
  // later, far behind the end of the file.
  treeOutside[8] = char(0x7f);
  QByteArray rootAFile = bundle;
  rootAFile[int(u32(bundle, 8)) + 5] = 0;
  QByteArray zlibBomb = readAll(bundlePath("duplicate"));
  // The data of a zlib entry starts with its own 4-byte unpacked length, right after the stored
  // size. Changing that length leaves the compressed bytes as they were.
  putU32(zlibBomb, firstFile(zlibBomb).data + 4, 0x40000000);
  QByteArray oversized("qres");
  // Four bytes of magic number plus the full limit make a file 4 bytes too long.
  oversized.append(QByteArray(int(kMaxBundleBytes), '\0'));
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"empty", QByteArray()},
      {"text", "{\"name\": \"not a bundle\"}"},
      {"header only", bundle.left(24)},
      {"cut in half", bundle.left(bundle.size() / 2)},
      {"unknown format version", wrongVersion},
      {"tree beyond the end", treeOutside},
      {"root flagged as a file", rootAFile},
      {"zlib entry unpacking to 1 GiB", zlibBomb},
      {"zstd entry unpacking to 1 GiB", zstdBomb(bundle)},
      {"file beyond the bundle limit", oversized},
      {"folder without a name", folderNamed(bundle, "")},
      {"folder named dot", folderNamed(bundle, ".")},
      {"folder named dot dot", folderNamed(bundle, "..")},
      {"folder name with a slash", folderNamed(bundle, "a/b")},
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
  // Opening a pipe for reading waits for a writer, and none ever comes here. The refusal therefore
  // has to come before the open, or the test would hang.
  ASSERT_EQ(0, mkfifo(folder.filePath("pipe.zev").toLocal8Bit().constData(), 0600));
  loader.loadResource(folder.filePath("pipe.zev"));
  EXPECT_EQ(log.warnings(), QStringList({"Couldn't register resources from no such file.zev",
                                         "The file " + folder.filePath("no such file.zev") + " does not exist",
                                         "Couldn't register resources from pipe.zev"}));
}

// Seeded damage to a real bundle: refused or read, never a crash or a read
// outside the file (the sanitizers watch Qt reading what was let through).
// Half the rounds damage only the header and tree, where Qt trusts most.
TEST(AlgorithmLoader, DamagedBundlesNeverCrash) {
  // The fixed seed gives the same damage in every run, so a failing round can be repeated.
  QRandomGenerator random(31);
  QTemporaryDir folder;
  const QString path = folder.filePath("damaged.zev");
  MessageLog quiet;
  for (int round = 0; round < 600; ++round) {
    // The divisors 3, 2 and 5 share no factor, so both bundles meet both spans, with and without a
    // cut.
    const QByteArray bundle = readAll(bundlePath(round % 3 == 0 ? "duplicate" : "products"));
    const int tree = int(u32(bundle, 8));
    // The short span reaches from the header to the end of the eighth tree node, or to the end of
    // the bundle if that comes first.
    const int span = round % 2 == 0 ? bundle.size() : std::min(bundle.size(), tree + 22 * 8);
    QByteArray damaged = bundle;
    const int flips = 1 + random.bounded(4);
    for (int i = 0; i < flips; ++i) {
      damaged[random.bounded(span)] = char(random.bounded(256));
    }
    if (round % 5 == 0) {
      // The new length lies between 0 and one less than the old, so an empty file can come up too.
      damaged.truncate(random.bounded(damaged.size()));
    }
    writeFile(path, damaged);
    AlgorithmLoader loader;
    loader.loadResource(path);
    // Reads every resource while the loader is still alive, which makes Qt follow the damaged
    // offsets and unpack the damaged entries. There is nothing to compare, as a round fails only
    // by crashing or by a sanitizer report.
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
