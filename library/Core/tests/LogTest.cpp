/*
 * Tests the replaceable log output together with level parsing, the text of FileError and path
 * resolution. The output function is shared by the whole process, so a test that installs a lambda
 * over its own locals clears it again before those locals go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "Core/Errors.h"
#include "Core/Log.h"

using namespace Halvex::Corvane;

TEST(ReportingLevelTest, EnvironmentValues) {
  struct Case {
    const char* value;
    int level;
  };
  // Matching is exact and case-sensitive: "debug" and "WARNING" give 7 just as the unknown
  // "Debug4" does, while an unset variable (null) gives 1.
  const Case cases[] = {
      {nullptr, 1}, {"Error", 0},  {"Warning", 1}, {"Info", 2},    {"Debug", 3},
      {"Debug1", 4}, {"Debug2", 5}, {"Debug3", 6}, {"debug", 7},   {"", 7},
      {"WARNING", 7}, {"Debug4", 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReportingLevelFromEnvironment(c.value), c.level) << (c.value ? c.value : "(unset)");
  }
}

TEST(LogTest, DeliversLevelAndTextWithLineEnd) {
  std::vector<std::pair<LogLevel, std::string>> got;
  OutputToFunction::Set([&](LogLevel level, const char* text) { got.emplace_back(level, text); });
  CORVANE_LOG(LogLevel::Error) << "value " << 42;
  OutputToFunction::Clear();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, LogLevel::Error);
  EXPECT_EQ(got[0].second, "value 42\n");
}

TEST(LogTest, NothingIsFormattedWithoutOutput) {
  OutputToFunction::Clear();
  bool formatted = false;
  // Runs only if the macro evaluates its stream operands, so the flag shows whether the whole
  // expression was skipped.
  auto touch = [&] {
    formatted = true;
    return 0;
  };
  CORVANE_LOG(LogLevel::Error) << touch();
  EXPECT_FALSE(formatted);
}

TEST(LogTest, OutputCanBeReplacedWhileOtherThreadsLog) {
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      while (!stop) {
        CORVANE_LOG(LogLevel::Error) << "x";
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    OutputToFunction::Set([&](LogLevel, const char*) { ++calls; });
    OutputToFunction::Clear();
  }
  // The writers loop until they see this flag, so it has to be set before the joins, which would
  // otherwise wait forever.
  stop = true;
  for (auto& t : writers) t.join();
  SUCCEED();
}

TEST(FileErrorTest, WhatJoinsMessageAndPath) {
  FileError error("cannot open", "/tmp/x.bin");
  EXPECT_STREQ(error.what(), "cannot open: /tmp/x.bin");
  EXPECT_EQ(error.Path(), "/tmp/x.bin");
}

TEST(ResolvePathTest, Cases) {
  EXPECT_EQ(ResolvePath("/abs/file", "/base"), "/abs/file");
  EXPECT_EQ(ResolvePath("file", "/base"), "/base/file");
  EXPECT_EQ(ResolvePath("file", "/base/"), "/base/file");
  EXPECT_EQ(ResolvePath("file", ""), (std::filesystem::current_path() / "file").string());
}
