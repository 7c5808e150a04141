#include "PositionalArguments.h"

#include "QuoteSpaces.h"

namespace Halvex {

QStringList getAllParameterStrings(const SensorOption& sensor) {
  QList<QStringList> groups;
  for (const auto& option : sensor.m_options) {
    if (option.m_values.size() == 1) {
      continue;
    }
    QStringList group;
    for (const auto& value : option.m_values) {
      group.append(QString(" %1 %2").arg(quoteSpaces(option.info().name), quoteSpaces(value.info().name)));
    }
    groups.append(group);
  }
  if (groups.isEmpty()) {
    return {};
  }
  // Later groups stand first; the first group's entries vary fastest.
  QStringList combinations{QString()};
  for (const QStringList& group : groups) {
    QStringList longer;
    for (const QString& entry : group) {
      for (const QString& rest : combinations) {
        longer.append(QString(" %1").arg(entry) + rest);
      }
    }
    combinations = longer;
  }
  return combinations;
}

QStringList getAllPositionalArguments(const QMap<QString, AlgorithmOption>& algorithms) {
  QStringList lines;
  for (const auto& algorithm : algorithms) {
    for (const auto& sensor : algorithm.m_sensors) {
      for (const QString& parameters : getAllParameterStrings(sensor)) {
        lines.append(QString("%1 %2 %3").arg(quoteSpaces(algorithm.info().name), quoteSpaces(sensor.info().name),
                                             parameters));
      }
    }
  }
  return lines;
}

}  // namespace Halvex
