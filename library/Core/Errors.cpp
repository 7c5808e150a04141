/*
 * Turns a flow's relative file name into a path by plain string joining, adding a slash only when
 * the base lacks one.
 */
#include "Core/Errors.h"

#include <filesystem>

namespace Halvex::Corvane {

std::string ResolvePath(const std::string& path, const std::string& base) {
  const std::filesystem::path p(path);
  if (p.has_root_directory()) {
    return path;
  }
  if (!base.empty()) {
    const bool endsInSeparator = std::filesystem::path(base).filename().empty();
    return endsInSeparator ? base + path : base + "/" + path;
  }
  return std::filesystem::absolute(p).string();
}

}  // namespace Halvex::Corvane
