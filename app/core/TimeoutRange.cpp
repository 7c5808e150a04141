/*
 * Reads a timeout range from JSON, limits each number and then tests how they fit together. An
 * unacceptable range is logged and kept, so callers that care must ask isAcceptable themselves.
 */
#include "TimeoutRange.h"

#include <QDebug>
#include <QJsonObject>
#include <QLatin1String>
#include <algorithm>

#include "Json.h"

namespace Halvex {

namespace {

double clampSeconds(double value) { return std::clamp(value, 0.0, TimeoutRange::kLongestSeconds); }

}  // namespace

TimeoutRange::TimeoutRange(const QJsonObject& object) {
  Json::getValue(object, QLatin1String("start"), start);
  Json::getValue(object, QLatin1String("end"), end);
  Json::getValue(object, QLatin1String("default"), defaultValue);
  Json::getValue(object, QLatin1String("increments"), increments);
  // Clamping comes before the check, so a start of -5 is judged, and logged, as 0.
  start = clampSeconds(start);
  end = clampSeconds(end);
  defaultValue = clampSeconds(defaultValue);
  increments = clampSeconds(increments);
  if (!isAcceptable()) {
    qWarning().noquote() << QString("Timeout range is invalid: start %1, end %2, default %3, incriment: %4")
                                .arg(start)
                                .arg(end)
                                .arg(defaultValue)
                                .arg(increments);
  }
}

// The step may span at most half the range, and must be at least one second unless the range
// starts at 0. From 60 to 120, steps of 1 to 30 pass; an all-zero range passes too.
bool TimeoutRange::isAcceptable() const {
  const bool ordered = start <= end && start <= defaultValue && defaultValue <= end;
  const bool stepFits = increments <= (end - start) * 0.5;
  const bool stepLargeEnough = !(start > 0 && end > 0) || increments >= 1.0;
  return ordered && stepFits && stepLargeEnough;
}

}  // namespace Halvex
