#pragma once
// The log function tests hand the C interface. The interface keeps the first
// function a process gives it and refuses any other, so every test of a
// process installs this one, which writes to the HostLog of the test that
// runs, and removes it again when done: the tests then pass in any order.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "corvane/corvane.h"

namespace Halvex::Corvane::Testing {

class HostLog {
 public:
  HostLog() {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      Current() = this;
    }
    installResult_ = corvane_set_logger(&Forward, nullptr);
  }
  ~HostLog() {
    corvane_set_logger(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(Mutex());
    Current() = nullptr;
  }
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  // What corvane_set_logger answered: CORVANE_OK unless another function
  // was installed in this process.
  int InstallResult() const { return installResult_; }

  // The lines at `maxLevel` (by default warnings) and the more severe
  // levels below it, in order.
  std::string Text(uint32_t maxLevel = 1) const {
    std::lock_guard<std::mutex> lock(Mutex());
    std::string text;
    for (const auto& line : lines_) {
      if (line.first <= maxLevel) text += line.second;
    }
    return text;
  }

 private:
  // Library threads log too.
  static void Forward(void*, uint32_t level, const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    if (Current() != nullptr) Current()->lines_.emplace_back(level, text);
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static HostLog*& Current() {
    static HostLog* current = nullptr;
    return current;
  }

  int installResult_ = CORVANE_OK;
  std::vector<std::pair<uint32_t, std::string>> lines_;
};

}  // namespace Halvex::Corvane::Testing
