#pragma once
// Opening files a flow or bundle names. Only regular files are read: a FIFO
// without writer would block the caller for ever, a device such as
// /dev/zero never ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Halvex::Corvane {

// A read-only descriptor of `path` (the caller closes it); FileError naming
// the path when it cannot be opened or is not a regular file, checked on the
// opened descriptor.
int OpenRegularFile(const std::string& path);

// The whole regular file at `path`; FileError naming the path when it cannot
// be read or holds more than `maxBytes`.
std::vector<uint8_t> ReadRegularFile(const std::string& path, std::size_t maxBytes);

// For a file about to be written, or one another library opens itself:
// FileError naming the path when something other than a regular file is
// there (opening a FIFO waits for its other end). A path with nothing there
// yet passes.
void CheckRegularFileOrMissing(const std::string& path);

}  // namespace Halvex::Corvane
