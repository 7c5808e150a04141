#include "Nodes/File/FileSet.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"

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
    if (!fs::is_regular_file(entry->path(), statusError)) {
      continue;
    }
    if (boost::regex_match(entry->path().filename().string(), expression)) {
      paths_.push_back(WithForwardSlashes(fs::absolute(entry->path()).string()));
    }
  }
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
  Close();
  Open(paths_[current_]);
  return true;
}

void FileSet::Open(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    throw FileError(std::strerror(errno), path);
  }
  // An empty file cannot be mapped; it simply holds no record.
  if (status.st_size == 0) {
    return;
  }
  try {
    file_.open(path);
  } catch (const std::exception&) {
    const int openError = errno;
    throw FileError(std::strerror(openError), path);
  }
  if (!file_.is_open()) {
    throw FileError(std::strerror(errno), path);
  }
}

const std::string& FileSet::CurrentPath() const {
  if (current_ >= paths_.size()) {
    CORVANE_LOG(LogLevel::Error) << "FileSet: Invalid current file";
    throw std::invalid_argument("FileSet: Invalid current file");
  }
  return paths_[current_];
}

gsl::span<const uint8_t> FileSet::CurrentBytes() const {
  if (!file_.is_open()) {
    return {};
  }
  return {reinterpret_cast<const uint8_t*>(file_.data()), file_.size()};
}

void FileSet::Close() {
  if (file_.is_open()) {
    CORVANE_LOG(LogLevel::Debug) << "Closing file source";
    file_.close();
  }
}

}  // namespace Halvex::Corvane
