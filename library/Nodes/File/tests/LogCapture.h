/*
 * Routes the library's log output into a list for as long as the object lives, so a test can ask
 * for the texts logged at one level. The callback and the query share the list under one mutex,
 * since messages may arrive from another thread while the test reads.
 */
#pragma once
// Collects the library's log messages while it lives (thread-safe: the
// writer thread logs too).
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Core/Log.h"

namespace Halvex::Corvane::Testing {

class LogCapture {
 public:
  LogCapture() {
    // The callback holds this object's address, so the destructor must clear it before the members
    // go.
    OutputToFunction::Set([this](LogLevel level, const char* text) {
      std::lock_guard<std::mutex> lock(mutex_);
      std::string line(text);
      // One trailing newline is dropped, so tests compare bare texts.
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
      }
      messages_.emplace_back(level, line);
    });
  }
  ~LogCapture() { OutputToFunction::Clear(); }

  std::vector<std::string> At(LogLevel level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& message : messages_) {
      if (message.first == level) {
        texts.push_back(message.second);
      }
    }
    return texts;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> messages_;
};

}  // namespace Halvex::Corvane::Testing
