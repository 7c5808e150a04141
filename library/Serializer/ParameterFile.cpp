/*
 * Reads definition files whole, under one size limit, and appends parameter sets to a buffer the
 * caller owns, either parsed from text or copied as bytes.
 */
#include "Serializer/ParameterFile.h"

#include <filesystem>

#include "Core/Errors.h"
#include "Core/RegularFile.h"

namespace Halvex::Corvane::Parameter {
namespace {

}  // namespace

std::vector<uint8_t> ParseParameterText(const std::string& text) {
  std::vector<uint8_t> bytes;
  ParseParameters(bytes, text);
  return bytes;
}

void ReadBinaryFile(const std::string& path, std::vector<uint8_t>& output) {
  const std::vector<uint8_t> bytes = ReadRegularFile(path, kMaxDefinitionFileBytes);
  // The read finishes before the output is touched, so a failed read leaves earlier content as it
  // was.
  output.insert(output.end(), bytes.begin(), bytes.end());
}

std::string ReadTextFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadRegularFile(path, kMaxDefinitionFileBytes);
  return {bytes.begin(), bytes.end()};
}

bool ReadParameterFile(const std::string& path, std::vector<uint8_t>& output, const TextFilter& prepare) {
  const auto extension = std::filesystem::path(path).extension();
  if (extension == ".par") {
    const auto text = ReadTextFile(path);
    // An empty std::function tests false, so without a filter the text is parsed as read.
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
