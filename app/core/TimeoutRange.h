#pragma once
// The range of the presence-keep timeout a product allows, in seconds.
class QJsonObject;

namespace Halvex {

struct TimeoutRange {
  // Bundles come from outside: every value is held to 0 .. one day.
  static constexpr double kLongestSeconds = 86400.0;

  TimeoutRange() = default;
  // Reads "start", "end", "default" and "increments"; warns when the range
  // is not usable but keeps the values.
  explicit TimeoutRange(const QJsonObject& object);

  bool isAcceptable() const;

  double start = 0.0;
  double end = 0.0;
  double defaultValue = 0.0;
  double increments = 0.0;
};

}  // namespace Halvex
