/*
 * Checks how a set of files is collected from paths and directories, opened one file at a time and
 * reported when a file cannot be played. Next opens the following file, whose descriptor and path
 * then feed a RecordCursor. There is no current file before the first successful Next, and Rewind
 * goes back to the start of the list.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "Core/Errors.h"
#include "Nodes/File/FileSet.h"
#include "Nodes/File/RecordCursor.h"
#include "RecordingFixtures.h"

using namespace Halvex::Corvane;
using Halvex::Corvane::Testing::TempDir;

namespace {

// The temporary stream is closed at the end of the statement, so the content is in the file when
// the function returns.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(FileSetTest, DirectoryPatternMustMatchWholeNames) {
  TempDir dir;
  WriteText(dir.File("b.sf"), "b");
  WriteText(dir.File("a.sf"), "a");
  WriteText(dir.File("notes.txt"), "n");
  boost::filesystem::create_directory(dir.File("c.sf"));  // not a regular file

  FileSet files;
  files.AddDirectory(dir.Path(), R"(.*\.sf)");
  // Fixes the order, since a directory listing guarantees none.
  files.Sort();
  EXPECT_EQ(files.Paths(), (std::vector<std::string>{dir.File("a.sf"), dir.File("b.sf")}));

  FileSet partial;
  partial.AddDirectory(dir.Path(), "sf");
  // A pattern without a match leaves the set empty and doesn't throw, unlike an invalid pattern or
  // a missing directory.
  EXPECT_TRUE(partial.Empty());

  FileSet bad;
  EXPECT_THROW(bad.AddDirectory(dir.Path(), "(unclosed"), FlowConfigurationError);
  EXPECT_THROW(bad.AddDirectory(dir.File("missing"), ".*"), FileError);
}

TEST(FileSetTest, NextOpensOneFileAfterAnother) {
  TempDir dir;
  WriteText(dir.File("one"), "first");
  WriteText(dir.File("empty"), "");
  WriteText(dir.File("two"), "second");
  FileSet files;
  for (const char* name : {"one", "empty", "two"}) {
    files.Add(dir.File(name));
  }
  EXPECT_THROW(files.CurrentPath(), std::invalid_argument);

  std::vector<std::string> contents;
  RecordCursor cursor;
  while (files.Next()) {
    cursor.Reset(files.CurrentDescriptor(), files.CurrentPath());
    // Asks for more than the files hold and gets what is there: 5, 0 and 6 bytes. The empty file
    // still takes its turn.
    const auto size = cursor.Fill(100);
    const auto bytes = cursor.Take(size);
    contents.emplace_back(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "", "second"}));
  EXPECT_EQ(files.CurrentPath(), dir.File("two"));  // a failed Next changes nothing

  files.Rewind();
  ASSERT_TRUE(files.Next());
  EXPECT_EQ(files.CurrentPath(), dir.File("one"));
}

// Only regular files play: a FIFO once blocked the load, /dev/zero played
// nothing and said nothing.
TEST(FileSetTest, AMissingOrIrregularFileIsAFileErrorNamingIt) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo.sf").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {dir.File("missing.sf"), "No such file or directory"},
      {dir.File("fifo.sf"), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.Path(), "Is a directory"},
  };
  for (const auto& [path, reason] : cases) {
    FileSet files;
    // Accepts the path without complaint; the error belongs to Next, which opens the file.
    files.Add(path);
    try {
      files.Next();
      ADD_FAILURE() << "no error for " << path;
    } catch (const FileError& error) {
      EXPECT_EQ(error.Path(), path);
      EXPECT_EQ(error.what(), reason + ": " + path);
    }
  }
}
