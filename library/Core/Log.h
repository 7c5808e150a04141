#pragma once
// Level-gated logging. The only output is a function installed by the host;
// a message is formatted only when its level passes and an output exists:
//
//   CORVANE_LOG(LogLevel::Warning) << "text " << value;
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace Halvex::Corvane {

enum class LogLevel : int {
  Error = 0,
  Warning = 1,
  Info = 2,
  Debug = 3,
  Debug1 = 4,
  Debug2 = 5,
  Debug3 = 6,
  Everything = 7,  // no name of its own: the runner's per-node process lines
};

// The process-wide output. Replacing it is safe while other threads log.
struct OutputToFunction {
  using Function = std::function<void(LogLevel, const char*)>;
  static void Set(Function function);
  static void Clear();
};

struct LogOutputter {
  static bool Good();
  static void Output(LogLevel level, const char* text);
};

template <typename Outputter>
class BasicLog {
 public:
  explicit BasicLog(LogLevel level) : level_(level) {}
  BasicLog(const BasicLog&) = delete;
  BasicLog& operator=(const BasicLog&) = delete;
  virtual ~BasicLog() {
    stream_ << '\n';
    Outputter::Output(level_, stream_.str().c_str());
  }

  std::ostringstream& Stream() { return stream_; }

  // Fixed at first use from CORVANE_REPORTING_LEVEL.
  static int ReportingLevel();

 private:
  LogLevel level_;
  std::ostringstream stream_;
};

int ReportingLevelFromEnvironment(const char* value);

template <typename Outputter>
int BasicLog<Outputter>::ReportingLevel() {
  static const int level = ReportingLevelFromEnvironment(std::getenv("CORVANE_REPORTING_LEVEL"));
  return level;
}

using Log = BasicLog<LogOutputter>;

inline bool LogEnabled(LogLevel level) {
  return Log::ReportingLevel() >= static_cast<int>(level) && LogOutputter::Good();
}

}  // namespace Halvex::Corvane

#define CORVANE_LOG(level)                                   \
  if (!::Halvex::Corvane::LogEnabled(level)) {               \
  } else                                                     \
    ::Halvex::Corvane::Log(level).Stream()
