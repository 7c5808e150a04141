#include "Core/Log.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace Halvex::Corvane {
namespace {

using SharedFunction = std::shared_ptr<const OutputToFunction::Function>;

// Readers take a reference-counted copy, so a writer can swap the function
// while another thread is inside a call of the old one.
SharedFunction& OutputSlot() {
  static SharedFunction slot;
  return slot;
}

}  // namespace

void OutputToFunction::Set(Function function) {
  auto next = function ? std::make_shared<const Function>(std::move(function)) : SharedFunction{};
  std::atomic_store(&OutputSlot(), std::move(next));
}

void OutputToFunction::Clear() { std::atomic_store(&OutputSlot(), SharedFunction{}); }

bool LogOutputter::Good() { return static_cast<bool>(std::atomic_load(&OutputSlot())); }

void LogOutputter::Output(LogLevel level, const char* text) {
  if (auto function = std::atomic_load(&OutputSlot())) {
    (*function)(level, text);
  }
}

int ReportingLevelFromEnvironment(const char* value) {
  if (value == nullptr) {
    return static_cast<int>(LogLevel::Warning);
  }
  static const char* const names[] = {"Error", "Warning", "Info", "Debug", "Debug1", "Debug2", "Debug3"};
  for (int level = 0; level < 7; ++level) {
    if (std::strcmp(value, names[level]) == 0) {
      return level;
    }
  }
  return static_cast<int>(LogLevel::Everything);
}

}  // namespace Halvex::Corvane
