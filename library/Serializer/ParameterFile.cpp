#include "Serializer/ParameterFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Core/Errors.h"

namespace Halvex::Corvane::Parameter {
namespace {

// Appends the whole file to `output`; FileError with the system's reason when
// it cannot be opened or read (a directory opens but does not read).
template <typename Container>
void AppendFile(const std::string& path, Container& output) {
  errno = 0;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    throw FileError(std::strerror(errno), path);
  }
  char chunk[65536];
  size_t count;
  while ((count = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
    output.insert(output.end(), chunk, chunk + count);
  }
  if (std::ferror(file.get())) {
    throw FileError(std::strerror(errno), path);
  }
}

}  // namespace

std::vector<uint8_t> ParseParameterText(const std::string& text) {
  std::vector<uint8_t> bytes;
  ParseParameters(bytes, text);
  return bytes;
}

void ReadBinaryFile(const std::string& path, std::vector<uint8_t>& output) {
  std::vector<uint8_t> bytes;
  AppendFile(path, bytes);
  output.insert(output.end(), bytes.begin(), bytes.end());
}

std::string ReadTextFile(const std::string& path) {
  std::string text;
  AppendFile(path, text);
  return text;
}

bool ReadParameterFile(const std::string& path, std::vector<uint8_t>& output, const TextFilter& prepare) {
  const auto extension = std::filesystem::path(path).extension();
  if (extension == ".par") {
    const auto text = ReadTextFile(path);
    ParseParameters(output, prepare ? prepare(text) : text);
    return true;
  }
  if (extension == ".parb" || extension == ".parfb") {
    ReadBinaryFile(path, output);
    return true;
  }
  return false;
}

}  // namespace Halvex::Corvane::Parameter
