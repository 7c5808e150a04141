#pragma once
// An ordered list of recording files played one after another. Only the
// current file is open, as a read-only memory map of the whole file.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <boost/iostreams/device/mapped_file.hpp>
#include <gsl/span>

namespace Halvex::Corvane {

class FileSet {
 public:
  static constexpr size_t kNoFile = std::numeric_limits<size_t>::max();

  void Add(const std::string& path);
  // Appends the regular files of `directory` (not recursive, symbolic links
  // followed) whose whole name matches the Perl-syntax `pattern`, in the
  // order the directory yields them.
  void AddDirectory(const std::string& directory, const std::string& pattern);
  void Clear() { paths_.clear(); }
  // Byte-wise ascending order of the full paths.
  void Sort();
  bool Empty() const { return paths_.empty(); }
  const std::vector<std::string>& Paths() const { return paths_; }

  // Closes the current file and starts again before the first one.
  void Rewind();
  // Opens the next file of the list; false (nothing changed) after the last.
  bool Next();
  const std::string& CurrentPath() const;
  // The whole current file; empty for an empty file or when none is open.
  gsl::span<const uint8_t> CurrentBytes() const;
  void Close();

 private:
  void Open(const std::string& path);

  boost::iostreams::mapped_file_source file_;
  size_t current_ = kNoFile;
  std::vector<std::string> paths_;
};

// Turns backslashes into slashes, as recordings made on other systems name them.
std::string WithForwardSlashes(std::string path);

}  // namespace Halvex::Corvane
