/*
 * Checks how recordings get their names and how existing files are treated. RecordingFile is
 * tested against a temporary directory, by the path it returns and the bytes left on disk.
 * SplitFileName is tested on strings alone: Init takes the path, the first Next after it fixes the
 * start time, and later calls add the time elapsed since then.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Core/Errors.h"
#include "Nodes/File/RecordingFile.h"
#include "Nodes/File/SplitFileName.h"
#include "RecordingFixtures.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;

namespace {

const std::vector<uint8_t> kBytes{1, 2, 3};

std::string Text(const std::string& path) {
  const auto bytes = ReadAll(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

TEST(RecordingFileTest, NewFilesNeverReplaceExistingOnes) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, so the file is complete before
  // OpenNew looks for a free name.
  std::ofstream(dir.File("rec.sf")) << "keep";
  std::ofstream(dir.File("rec_1.sf")) << "keep too";
  RecordingFile file;
  // rec.sf and rec_1.sf are taken, so the first free number is 2. The caller learns the real name
  // only from the return value.
  EXPECT_EQ(file.OpenNew(dir.File("rec.sf")), dir.File("rec_2.sf"));
  EXPECT_TRUE(file.Write(kBytes));
  EXPECT_EQ(file.Position(), 3u);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(Text(dir.File("rec.sf")), "keep");
  EXPECT_EQ(Text(dir.File("rec_1.sf")), "keep too");
  EXPECT_EQ(ReadAll(dir.File("rec_2.sf")), kBytes);

  RecordingFile plain;
  EXPECT_EQ(plain.OpenNew(dir.File("fresh.sf")), dir.File("fresh.sf"));
  RecordingFile truncating;
  // Opening this way empties the file at once; no write is needed.
  truncating.OpenTruncating(dir.File("rec.sf"));
  EXPECT_TRUE(truncating.Close());
  EXPECT_EQ(Text(dir.File("rec.sf")), "");
  // A missing directory is an error and is not created.
  EXPECT_THROW(truncating.OpenTruncating(dir.File("missing/rec.sf")), FileError);
}

TEST(SplitFileNameTest, NamesCarryStartTimeAndElapsedTime) {
  SplitFileName names;
  names.Init("/data/run/rec.sf");
  const uint64_t start = 1706745599000;  // 2024-01-31T23:59:59Z
  // The 400 ms are dropped from the name but still count as the origin for elapsed times.
  EXPECT_EQ(names.Next(start + 400), "/data/run/rec_20240131T235959[000000].sf");
  // The clock has passed midnight into February by now, yet the date stays that of the first call.
  // 59999 ms round down to 59 seconds.
  EXPECT_EQ(names.Next(start + 400 + 59999), "/data/run/rec_20240131T235959[000059].sf");
  // 90500 ms are 1 minute and 30 seconds, written as 000130.
  EXPECT_EQ(names.Next(start + 400 + 90500), "/data/run/rec_20240131T235959[000130].sf");
  // 123 hours need three digits, so the field grows to seven and does not wrap.
  EXPECT_EQ(names.Next(start + 400 + 123ull * 3600000), "/data/run/rec_20240131T235959[1230000].sf");

  names.Init("/data/run/rec_20240131T235959[000130].sf");  // a new recording
  // Init forgets the old start time, and 0 is taken as a valid one. A stamp already in the stem is
  // ordinary text, and a new one is added after it.
  EXPECT_EQ(names.Next(0), "/data/run/rec_20240131T235959[000130]_19700101T000000[000000].sf");

  names.Override("abc");
  EXPECT_EQ(names.Next(start), "/data/run/abc.sf");
  // An overridden name carries no elapsed time and so repeats; keeping files apart is left to
  // whoever opens them.
  EXPECT_EQ(names.Next(start + 5000), "/data/run/abc.sf");
  names.Init("/other/x.bin");  // the override stays, the stem comes from the path
  EXPECT_EQ(names.Next(start), "/other/x.bin");
}

TEST(SplitFileNameTest, SplitNamesMustStayInTheRecordingDirectory) {
  for (const char* name : {"abc", "run-2.part", "a.b"}) {
    EXPECT_TRUE(IsPlainFileStem(name)) << name;
  }
  // Both kinds of slash are refused, and so are two dots in a row, even inside a name such as
  // x..y. Single dots pass.
  for (const char* name : {"../abc", "a/b", "a\\b", "..", "x..y", "/etc/passwd"}) {
    EXPECT_FALSE(IsPlainFileStem(name)) << name;
  }
}
