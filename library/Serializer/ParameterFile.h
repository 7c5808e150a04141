#pragma once
// Parameter files: ".par" text files parsed into one size-prefixed
// ParameterSet each, and ".parb"/".parfb" files that already hold such sets
// back to back and are taken byte for byte.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Halvex::Corvane::Parameter {

// Parses a whole ".par" text and appends one size-prefixed ParameterSet to
// `output`. Throws FlowConfigurationError ("parfile parse not ok", a syntax
// error with line, column and caret, or "bad parameter dimensions") and then
// leaves `output` as it was.
void ParseParameters(std::vector<uint8_t>& output, const std::string& text);

// The same, returning the bytes of the one ParameterSet.
std::vector<uint8_t> ParseParameterText(const std::string& text);

// Flows and parameter files are kilobytes; a file beyond this is refused
// rather than read whole.
constexpr std::size_t kMaxDefinitionFileBytes = 64 * 1024 * 1024;

// Appends the file's bytes unchanged; FileError when it cannot be read, is
// no regular file or holds more than kMaxDefinitionFileBytes.
void ReadBinaryFile(const std::string& path, std::vector<uint8_t>& output);

// Reads a whole text file; FileError as ReadBinaryFile.
std::string ReadTextFile(const std::string& path);

// Applied to the text of a ".par" file before it is parsed (variable substitution).
using TextFilter = std::function<std::string(const std::string&)>;

// Appends the parameter sets of `path` by its extension (compared exactly):
// ".par" is read, passed through `prepare` when given, and parsed; ".parb" and
// ".parfb" are appended as they are. Any other file is skipped and false
// returned.
bool ReadParameterFile(const std::string& path, std::vector<uint8_t>& output, const TextFilter& prepare = {});

}  // namespace Halvex::Corvane::Parameter
