/*
 * Turns the build's version macro into dotted text and picks three numbers out of such texts.
 */
#include "CorvaneVersion.h"

#include <QRegularExpression>

namespace Halvex {

QString corvaneBuildVersionString() {
  // The static is built on the first call; a macro text of 3_1_4 becomes 3.1.4.
  static const QString version = QStringLiteral(LUMORA_CORVANE_BUILD_VERSION).replace(QLatin1Char('_'), QLatin1Char('.'));
  return version;
}

VersionTriple corvaneBuildVersion() { return versionFromString(corvaneBuildVersionString()); }

VersionTriple versionFromString(const QString& text) {
  static const QRegularExpression threeNumbers(QStringLiteral("(\\d+).(\\d+).(\\d+)"));
  const auto match = threeNumbers.match(text);
  VersionTriple version{0, 0, 0};
  if (!match.hasMatch()) {
    return version;
  }
  for (int part = 0; part < 3; ++part) {
    bool converted = false;
    const ushort value = match.captured(part + 1).toUShort(&converted, 10);
    // Only the part that overflows falls to 0: 1.70000.3 gives 1.0.3.
    version[part] = converted ? value : 0;
  }
  return version;
}

}  // namespace Halvex
