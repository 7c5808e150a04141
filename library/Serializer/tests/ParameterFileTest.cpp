/*
 * Runs ReadParameterFile on real files that each test writes into its own directory, and checks
 * the bool result, the bytes added to the output vector and the exception raised on failure. The
 * extension picks the route: .par is parsed as text, .parb and .parfb are copied unchanged, and
 * the other names tried give false. Several tests put marker bytes into the output first, so an
 * overwrite or a partial append shows up.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/Schema.h"
#include "Serializer/ParameterFile.h"

namespace {

using Halvex::Corvane::FileError;
using Halvex::Corvane::FlowConfigurationError;
using Halvex::Corvane::Fnv1a;
using Halvex::Corvane::Parameter::ParseParameterText;
using Halvex::Corvane::Parameter::ReadParameterFile;
using namespace Halvex::Serialization;

class ParameterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name is part of the path, so tests run at the same time in separate processes do
    // not delete each other's files.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("parameter_files_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a run that died before TearDown left behind; a directory that does not exist is
    // no error here.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    const auto path = (dir_ / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it. Binary mode keeps line feeds and serialized bytes unchanged on
    // every platform.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(ParameterFileTest, TextFilesAreParsedAfterTheirFilter) {
  const auto path = Write("a.par", "[s]\nv = $VALUE;\n");
  std::vector<uint8_t> output{9};
  const auto substitute = [](const std::string& text) {
    auto copy = text;
    copy.replace(copy.find("$VALUE"), 6, "0x2A");
    return copy;
  };
  EXPECT_TRUE(ReadParameterFile(path, output, substitute));

  ASSERT_EQ(output.front(), 9);
  const std::vector<uint8_t> set(output.begin() + 1, output.end());
  EXPECT_EQ(set, ParseParameterText("[s]\nv = 0x2A;\n"));

  // Without a filter the text is parsed as it is: "$VALUE" is a bare word.
  std::vector<uint8_t> unfiltered;
  EXPECT_TRUE(ReadParameterFile(path, unfiltered));
  const auto* value =
      FindParameter(FindSection(GetSizePrefixedParameterSet(unfiltered.data()), Fnv1a("s")), Fnv1a("v"))->value();
  // With the filter the same file held 0x2A, an unsigned number; the String type shows that no
  // substitution took place here.
  EXPECT_EQ(value->type(), DataType::String);
}

TEST_F(ParameterFileTest, BinaryFilesAreAppendedByteForByte) {
  auto sets = ParseParameterText("[a]\nx = 1;\n");
  const auto second = ParseParameterText("[b]\ny = 2;\n");
  // Two size-prefixed sets back to back, so a reader that stopped after the first would fail the
  // size check.
  sets.insert(sets.end(), second.begin(), second.end());
  const std::string bytes(sets.begin(), sets.end());

  for (const char* name : {"sets.parb", "sets.parfb"}) {
    std::vector<uint8_t> output{7, 7};
    EXPECT_TRUE(ReadParameterFile(Write(name, bytes), output));
    ASSERT_EQ(output.size(), 2 + sets.size()) << name;
    EXPECT_TRUE(std::equal(sets.begin(), sets.end(), output.begin() + 2)) << name;
  }
}

TEST_F(ParameterFileTest, OtherExtensionsAreSkipped) {
  for (const char* name : {"a.PAR", "b.txt", "c", "d.par.bak", "missing.json"}) {
    std::vector<uint8_t> output;
    // missing.json is not created: false instead of a FileError shows that the extension decides
    // before the file is needed. "a.PAR" shows that case matters, "d.par.bak" that only the last
    // extension counts.
    const auto path = std::string(name) == "missing.json" ? (dir_ / name).string() : Write(name, "[s]\nv = 1;\n");
    EXPECT_FALSE(ReadParameterFile(path, output)) << name;
    EXPECT_TRUE(output.empty()) << name;
  }
}

TEST_F(ParameterFileTest, UnreadableFilesRaiseFileErrorWithTheSystemReason) {
  std::filesystem::create_directories(dir_ / "folder.par");
  const std::pair<std::string, int> cases[] = {
      {(dir_ / "missing.par").string(), ENOENT},
      {(dir_ / "missing.parb").string(), ENOENT},
      {(dir_ / "folder.par").string(), EISDIR},
  };
  for (const auto& [path, error] : cases) {
    std::vector<uint8_t> output{1};
    try {
      ReadParameterFile(path, output);
      // Records the failure without leaving the loop, so the remaining paths are still tried.
      ADD_FAILURE() << path;
    } catch (const FileError& e) {
      EXPECT_EQ(e.Path(), path);
      EXPECT_EQ(std::string(e.what()), std::string(std::strerror(error)) + ": " + path);
    }
    EXPECT_EQ(output, std::vector<uint8_t>{1});
  }
}

TEST_F(ParameterFileTest, ATextFileThatDoesNotParseAppendsNothing) {
  std::vector<uint8_t> output{1};
  EXPECT_THROW(ReadParameterFile(Write("bad.par", "[s]\nv = ;\n"), output), FlowConfigurationError);
  EXPECT_EQ(output, std::vector<uint8_t>{1});
}

}  // namespace
