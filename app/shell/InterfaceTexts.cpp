/*
 * Turns a duration, the current selection and the product data into display text. The functions
 * are independent of each other and only read their arguments; the About text alone is kept
 * between calls.
 */
#include "InterfaceTexts.h"

#include <QLocale>
#include <QTime>

#include "CorvaneVersion.h"
#include "RunInfo.h"

namespace Halvex {

// For example, 60 gives "60 s", 61 gives "1m 1s" and 3661 gives "1h 1m 1s". Negative values take
// the first branch.
QString formatTimeoutString(int timeoutDurationSeconds) {
  const int seconds = timeoutDurationSeconds;
  if (seconds <= 60) {
    return QString("%1 s").arg(seconds);
  }
  if (seconds <= 3600) {
    return QString("%1m %2s").arg(seconds / 60).arg(seconds % 60);
  }
  // QTime wraps at midnight, so 90000 s shows as "1h 0m 0s".
  return QString("%1").arg(QTime(0, 0).addSecs(seconds).toString("H'h' m'm' s's'"));
}

// The result starts with ", " so that it can follow other text, and is empty when no option is
// visible.
QString mainSettingsString(const RunInfo& runInfo) {
  QString settings;
  const auto& values = runInfo.optionValues();
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    if (!it->visible) {
      continue;
    }
    QString option = it.key();
    // An empty name has no first character to change.
    if (!option.isEmpty()) {
      option[0] = option[0].toUpper();
    }
    settings += QString(", %1: %2").arg(option, it->name);
  }
  return settings;
}

QString secondarySettingsString(const RunInfo& runInfo) {
  const AlgorithmInfo& algorithm = runInfo.algorithmInfo();
  return QString("Version: %1, Build: %2, Commit: %3, Detection frequency: %4 Hz")
      .arg(algorithm.algorithmVersion, algorithm.graphBuildID, algorithm.graphCommitHash.left(8),
           QString::number(algorithm.outputFrequency, 'g', QLocale::FloatingPointShortest));
}

QString aboutString(const QString& applicationFolder) {
  // Built once, so the folder of the first call stays in the links. A single arg call fills in all
  // five values in one pass; in chained calls the "%20" put in for a space would be read as a
  // place marker.
  static const QString text =
      QString(
          "<style type=\"text/css\">a:link {color:4EA890;}</style>"
          "<h3>%1 %2</h3>Build: %3<br/>Corvane: %4<br/><br/>"
          "Evaluation software for Halvex radar sensors. Not for use in safety-related applications.<br/><br/>"
          "<a href=\"file:///%5/../LicenseAgreement.html\">License</a><br/>"
          "<a href=\"file:///%5/../3rd_party_licenses.html\">3rd party licenses</a><br/>"
          "<a href=\"file:///%5/../ChangeLog.txt\">Change log</a><br/>"
          "<a href=\"mailto:support@halvex.example\">support@halvex.example</a><br/>"
          "<br/><br/>")
          .arg(QStringLiteral("Halvex Lumora"), QStringLiteral("2.3.1+g069fd8f"), QStringLiteral("65546"),
               corvaneBuildVersionString(), QString(applicationFolder).replace(' ', QStringLiteral("%20")));
  return text;
}

}  // namespace Halvex
