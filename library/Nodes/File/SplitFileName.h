#pragma once
// Names the files of a split recording after the configured path:
// directory/stem_<start time>[<elapsed>].ext, where the start time is that
// of the first file (UTC, 20240131T235959) and elapsed is hours, minutes and
// seconds since then (000130). A name given by a node message replaces the
// stem and the times.
#include <cstdint>
#include <optional>
#include <string>

namespace Halvex::Corvane {

class SplitFileName {
 public:
  // Takes directory, stem and extension from `path`; the next name starts a
  // new recording. A name override stays in force.
  void Init(const std::string& path);
  // Name of the file that starts at `splitTime` (milliseconds since 1970-01-01 UTC).
  std::string Next(uint64_t splitTime);
  void Override(const std::string& stem);

 private:
  std::optional<uint64_t> firstFileTime_;
  std::string stem_;
  std::string extension_;
  std::string directory_;
  bool nameOverride_ = false;
};

// A split name from a node message may come from the network: it must name
// a file in the recording's directory, so separators and ".." are refused.
bool IsPlainFileStem(const std::string& stem);

}  // namespace Halvex::Corvane
