/*
 * Gives tests two scoped helpers: one gathers log lines for later searching, the other writes
 * files below a directory that is removed with the object.
 */
#pragma once
// Shared helpers of the XML flow tests: captured log lines and flow files
// written into a private temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "Core/Log.h"

namespace Halvex::Corvane {

class LogCapture {
 public:
  LogCapture() {
    // The function captures this, so the object must stay in place while installed; the destructor
    // clears it before the members go.
    OutputToFunction::Set([this](LogLevel level, const char* text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(level, text);
    });
  }
  ~LogCapture() { OutputToFunction::Clear(); }

  bool Contains(LogLevel level, const std::string& text) const {
    // Log lines may arrive from other threads while a test searches.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [lineLevel, line] : lines_) {
      if (lineLevel == level && line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

// A directory of its own per test, removed afterwards.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    // Null outside a running test, so the object must be created within one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("corvane-xml-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
             std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left. Two objects in one test would
    // share this path.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path_); }

  std::string Write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    // The name may contain subdirectories.
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed before its path is returned.
    // Binary mode keeps line ends as written.
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
  std::string Path() const { return path_.string(); }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace Halvex::Corvane
