#pragma once
// The definition bundles the tests' build packs with Qt's resource compiler.
#include <QString>

namespace Halvex::Testing {

inline QString bundlePath(const char* name) { return QStringLiteral(LUMORA_TEST_BUNDLE_DIR "/") + name + ".zev"; }

}  // namespace Halvex::Testing
