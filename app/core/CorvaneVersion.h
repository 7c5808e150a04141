#pragma once
// Versions of libCorvane: the one the program was built against and texts
// of three numbers from product definitions.
#include <QString>
#include <array>
#include <cstdint>

namespace Halvex {

// Major, minor and patch; compared lexicographically.
using VersionTriple = std::array<uint32_t, 3>;

QString corvaneBuildVersionString();
VersionTriple corvaneBuildVersion();
// The first three numbers joined by any one character; 0.0.0 when there are
// none; a number above 65535 reads as 0.
VersionTriple versionFromString(const QString& text);

}  // namespace Halvex
