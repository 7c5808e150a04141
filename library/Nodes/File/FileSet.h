#pragma once
// An ordered list of recording files played one after another. Only the
// current file is open, for reading.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>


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
  // The descriptor of the current file, -1 when none is open.
  int CurrentDescriptor() const { return descriptor_; }
  void Close();

  FileSet() = default;
  ~FileSet() { Close(); }
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

 private:
  void Open(const std::string& path);

  int descriptor_ = -1;
  size_t current_ = kNoFile;
  std::vector<std::string> paths_;
};

// Turns backslashes into slashes, as recordings made on other systems name them.
std::string WithForwardSlashes(std::string path);

}  // namespace Halvex::Corvane
