/*
 * Matches page names exactly against a fixed list and bounds output rates.
 */
#include "OutputPages.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace Halvex::OutputPages {

bool isKnownPage(const QString& output) {
  static const QStringList pages{kDefaultPage, QStringLiteral("J9-RangeDoppler")};
  return pages.contains(output);
}

double boundedFrequency(double perSecond) {
  // NaN is handled first because it compares false with both bounds and would pass through clamp.
  if (std::isnan(perSecond)) {
    return kDefaultFrequency;
  }
  return std::clamp(perSecond, kLowestFrequency, kHighestFrequency);
}

}  // namespace Halvex::OutputPages
