#pragma once
// The library's exception types. The C interface maps each to a result code
// and a log prefix.
#include <stdexcept>
#include <string>

namespace Halvex::Corvane {

// Invalid configuration: parameters out of range, missing sections, bad node options.
class FlowConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Unreadable or malformed flow definitions.
class FlowLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened, read or written; what() is message + ": " + path.
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& message, const std::string& path)
      : std::runtime_error(message + ": " + path), path_(path) {}
  const std::string& Path() const noexcept { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened at all: missing, or not ours to read.
class FileOpenError : public FileError {
 public:
  using FileError::FileError;
};

// A failure inside a node's processing.
class FlowProcessError : public std::runtime_error {
 public:
  explicit FlowProcessError(const char* message) : std::runtime_error(message) {}
  explicit FlowProcessError(const std::string& message) : std::runtime_error(message) {}
};

// Resolves `path` against `base`: absolute paths are returned unchanged, an
// empty base means the current working directory.
std::string ResolvePath(const std::string& path, const std::string& base);

}  // namespace Halvex::Corvane
