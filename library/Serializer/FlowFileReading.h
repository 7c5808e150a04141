#pragma once
// Whole-file reads for the files a flow names; failures are FileError with
// the operating system's text and the path.
#include <cstdint>
#include <string>
#include <vector>

namespace Halvex::Corvane {

// Appends the file's bytes to `bytes`.
void ReadBinaryFile(std::vector<uint8_t>& bytes, const std::string& path);

}  // namespace Halvex::Corvane
