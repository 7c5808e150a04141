#pragma once
// Runs the FlatBuffers schema compiler as an independent encoder and decoder:
// JSON fixtures become size-prefixed binaries, and buffers written by our
// builders are turned back into JSON for checking.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gsl/span>

extern char** environ;

namespace Halvex::Corvane::testing {

// A private directory removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-flatc-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void RunFlatc(std::vector<std::string> args) {
  args.insert(args.begin(), CORVANE_FLATC);
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, CORVANE_FLATC, nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start flatc");
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("flatc failed");
  }
}

inline std::string SchemaFile(const std::string& name) { return std::string(CORVANE_SCHEMA_DIR) + "/" + name; }

// Encodes a JSON fixture of data/ with the schema `schemaName` (e.g.
// "SignalFrame.fbs") as a size-prefixed binary.
inline std::vector<uint8_t> FlatcEncodeFixture(const std::string& schemaName, const std::string& fixture) {
  TempDir dir;
  RunFlatc({"-b", "--size-prefixed", "-I", CORVANE_SCHEMA_DIR, "-o", dir.Path().string(), SchemaFile(schemaName),
            std::string(CORVANE_TEST_DATA_DIR) + "/" + fixture});
  return ReadFileBytes(dir.Path() / (std::filesystem::path(fixture).stem().string() + ".bin"));
}

// Decodes a size-prefixed buffer with the schema `schemaName`; default
// values are written out so absent and default fields read the same.
inline boost::property_tree::ptree FlatcDecode(const std::string& schemaName, gsl::span<const uint8_t> bytes) {
  TempDir dir;
  const auto binary = dir.Path() / "buffer.bin";
  {
    std::ofstream out(binary, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  RunFlatc({"--json", "--strict-json", "--raw-binary", "--size-prefixed", "--defaults-json", "-I", CORVANE_SCHEMA_DIR,
            "-o", dir.Path().string(), SchemaFile(schemaName), "--", binary.string()});
  boost::property_tree::ptree tree;
  boost::property_tree::read_json((dir.Path() / "buffer.json").string(), tree);
  return tree;
}

// The values of a JSON array node, as text.
inline std::vector<std::string> JsonValues(const boost::property_tree::ptree& array) {
  std::vector<std::string> values;
  for (const auto& item : array) {
    values.push_back(item.second.data());
  }
  return values;
}

}  // namespace Halvex::Corvane::testing
