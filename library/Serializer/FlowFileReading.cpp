/*
 * Reads a file in binary mode, so no newline translation alters its bytes, and appends them to the
 * caller's vector.
 */
#include "Serializer/FlowFileReading.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Core/Errors.h"

namespace Halvex::Corvane {
namespace {

std::ifstream OpenForReading(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    // errno is read right after the failed open, before another call can overwrite it.
    throw FileError(std::strerror(errno), path);
  }
  return stream;
}

}  // namespace

void ReadBinaryFile(std::vector<uint8_t>& bytes, const std::string& path) {
  std::ifstream stream = OpenForReading(path);
  bytes.insert(bytes.end(), std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace Halvex::Corvane
