/*
 * Walks the algorithms and their sensors, turns each sensor's options into groups of ready-made
 * text, and lets a counter with one digit per group pick the entries of each line. The callback
 * gets a line as soon as it is built, so only the current sensor's groups and one line are held.
 */
#include "PositionalArguments.h"

#include <QStringList>
#include <QVector>

#include "QuoteSpaces.h"

namespace Halvex {

namespace {

// " name value" for each value of each option with a choice.
QVector<QStringList> choiceGroups(const SensorOption& sensor) {
  QVector<QStringList> groups;
  for (const auto& option : sensor.m_options) {
    // A single value leaves nothing to choose. An option with no values stays in, as an empty
    // group.
    if (option.m_values.size() == 1) {
      continue;
    }
    QStringList group;
    for (const auto& value : option.m_values) {
      group.append(QString(" %1 %2").arg(quoteSpaces(option.info().name), quoteSpaces(value.info().name)));
    }
    groups.append(group);
  }
  return groups;
}

// Counts through the combinations like an odometer: later groups stand
// first in a line, the first group's entries vary fastest.
void forEachCombination(const QString& head, const QVector<QStringList>& groups,
                        const std::function<void(const QString&)>& line) {
  // An empty group makes the number of combinations zero, and digit 0 would index past its end.
  for (const QStringList& group : groups) {
    if (group.isEmpty()) {
      return;
    }
  }
  QVector<int> digits(groups.size(), 0);
  while (true) {
    QString text = head;
    for (int group = groups.size() - 1; group >= 0; --group) {
      text += QString(" %1").arg(groups[group][digits[group]]);
    }
    line(text);
    // With groups {fast, slow} and {250, 400} the digits run 00, 10, 01, 11. A full digit returns
    // to 0 and carries; a carry out of the last group ends the loop.
    int group = 0;
    while (group < groups.size() && ++digits[group] == groups[group].size()) {
      digits[group++] = 0;
    }
    if (group == groups.size()) {
      return;
    }
  }
}

}  // namespace

void forEachPositionalArgument(const QMap<QString, AlgorithmOption>& algorithms,
                               const std::function<void(const QString&)>& line) {
  for (const auto& algorithm : algorithms) {
    for (const auto& sensor : algorithm.m_sensors) {
      const QVector<QStringList> groups = choiceGroups(sensor);
      if (!groups.isEmpty()) {
        forEachCombination(QString("%1 %2 ").arg(quoteSpaces(algorithm.info().name), quoteSpaces(sensor.info().name)),
                           groups, line);
      }
    }
  }
}

}  // namespace Halvex
