/*
 * Gathers recording paths and opens them one at a time. Add and AddDirectory fill the list and
 * Sort orders it; after Rewind, each Next closes the file before and opens the following one. The
 * position is an index into the list, so sorting in the middle of a walk would make it name
 * another file.
 */
#include "Nodes/File/FileSet.h"

#include <algorithm>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/RegularFile.h"

namespace Halvex::Corvane {

std::string WithForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

void FileSet::Add(const std::string& path) { paths_.push_back(path); }

void FileSet::AddDirectory(const std::string& directory, const std::string& pattern) {
  boost::regex expression;
  try {
    expression.assign(pattern, boost::regex::perl);
  } catch (const boost::regex_error& error) {
    throw FlowConfigurationError("Invalid file name pattern '" + pattern + "': " + error.what());
  }
  namespace fs = boost::filesystem;
  boost::system::error_code error;
  fs::directory_iterator entry(fs::path(directory), error);
  if (error) {
    throw FileError(error.message(), directory);
  }
  for (; entry != fs::directory_iterator(); entry.increment(error)) {
    if (error) {
      throw FileError(error.message(), directory);
    }
    boost::system::error_code statusError;
    // With an error code the test does not throw: an entry whose status cannot be read, such as a
    // dangling link, is skipped.
    if (!fs::is_regular_file(entry->path(), statusError)) {
      continue;
    }
    if (boost::regex_match(entry->path().filename().string(), expression)) {
      paths_.push_back(WithForwardSlashes(fs::absolute(entry->path()).string()));
    }
  }
  // A failing increment can leave the iterator at its end, which stops the loop before the check
  // inside it. Without this test a shortened list would pass for a complete one.
  if (error) {
    throw FileError(error.message(), directory);
  }
}

void FileSet::Sort() { std::sort(paths_.begin(), paths_.end()); }

void FileSet::Rewind() {
  Close();
  current_ = kNoFile;
}

bool FileSet::Next() {
  // kNoFile + 1 wraps to 0: the first file.
  const size_t next = current_ + 1;
  if (next >= paths_.size()) {
    return false;
  }
  current_ = next;
  // Has to precede Open, which overwrites descriptor_ and would leak the old one.
  Close();
  Open(paths_[current_]);
  return true;
}

void FileSet::Open(const std::string& path) {
  // A FIFO would block the load, a device play nothing: recordings are files.
  descriptor_ = OpenRegularFile(path);
  // The file is read once from start to end.
  ::posix_fadvise(descriptor_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

const std::string& FileSet::CurrentPath() const {
  // Also catches the state before the first Next, as kNoFile is the largest size_t.
  if (current_ >= paths_.size()) {
    CORVANE_LOG(LogLevel::Error) << "FileSet: Invalid current file";
    throw std::invalid_argument("FileSet: Invalid current file");
  }
  return paths_[current_];
}

void FileSet::Close() {
  if (descriptor_ >= 0) {
    CORVANE_LOG(LogLevel::Debug) << "Closing file source";
    ::close(descriptor_);
    // Makes a repeated Close harmless, for example the destructor's after an explicit one.
    descriptor_ = -1;
  }
}

}  // namespace Halvex::Corvane
