#pragma once
// Temporary directories and recordings written by the fixture script, which
// lays out every record byte by byte without the library's readers.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace Halvex::Corvane::Testing {

class TempDir {
 public:
  TempDir() : path_(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("corvane-%%%%-%%%%")) {
    boost::filesystem::create_directories(path_);
  }
  ~TempDir() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Path() const { return path_.string(); }

 private:
  boost::filesystem::path path_;
};

// Runs the fixture script on `description` (JSON, see make_recording.py); the
// radar-frame records are built by flatc from the project's schema.
inline void MakeRecording(const std::string& description, const std::string& output) {
  const std::string descriptionPath = output + ".json";
  std::string full = description;
  full.insert(full.find('{') + 1, "\"flatc\": \"" CORVANE_FLATC "\", \"schema\": \"" CORVANE_SCHEMA_DIR "\", ");
  {
    std::ofstream(descriptionPath) << full;
  }
  const std::string command =
      std::string(CORVANE_PYTHON3 " " CORVANE_RECORDING_SCRIPT " '") + descriptionPath + "' '" + output + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  boost::filesystem::remove(descriptionPath);
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace Halvex::Corvane::Testing
