/*
 * Reads values of a product definition by key, with one overload for each target type. Each
 * overload passes through hasValueOfType first, so a missing or mistyped key leaves the target as
 * it was and defaults set beforehand survive. Arrays of objects go through readEntries, which
 * builds an entry from each element and lets the caller decide whether to keep it. Parameters and
 * their values also share the numbering and duplicate check of readNumberedEntries.
 */
#include "Json.h"

#include <QDebug>
#include <QJsonArray>

#include "AlgorithmOption.h"
#include "TimeoutRange.h"

namespace Halvex::Json {

namespace {

// Reads every element of an array of objects (a non-object reads as an empty
// object) and hands the entry built from it to `insert`.
template <typename Entry, typename Insert>
void readEntries(const QJsonObject& object, QLatin1String key, Insert insert) {
  if (!hasValueOfType(object, key, QJsonValue::Array)) {
    return;
  }
  for (const QJsonValue element : object.value(key).toArray()) {
    insert(Entry(element.toObject()));
  }
}

// Valid entries whose name is new are numbered in file order and kept;
// later ones of a taken name are warned about and dropped.
template <typename Entry, typename IsValid>
void readNumberedEntries(const QJsonObject& object, QLatin1String key, QMap<QString, Entry>& target, IsValid isValid,
                         const char* duplicateWarning) {
  // Counts kept entries only, from 0 in each call: the names A, A, B give A index 0 and B index 1.
  // QMap sorts by name, so m_index is what preserves the file order.
  int inserted = 0;
  readEntries<Entry>(object, key, [&](Entry entry) {
    // Validity is tested before the name, so an invalid entry neither takes a name nor causes a
    // duplicate warning.
    if (!isValid(entry)) {
      return;
    }
    if (target.contains(entry.info().name)) {
      qWarning().noquote() << duplicateWarning << entry.info().name;
      return;
    }
    // The index must be set before the insert, because the map stores a copy of the entry.
    entry.m_index = inserted++;
    target.insert(entry.info().name, entry);
  });
}

}  // namespace

bool hasValueOfType(const QJsonObject& object, QLatin1String key, QJsonValue::Type type) {
  const auto it = object.constFind(key);
  if (it == object.constEnd()) {
    return false;
  }
  // An explicit JSON null is present with another type, so it warns, unlike an absent key.
  if (it->type() != type) {
    qWarning().noquote() << QString("Type doesn't match for key %1").arg(key);
    return false;
  }
  return true;
}

void getValue(const QJsonObject& object, QLatin1String key, bool& target) {
  if (hasValueOfType(object, key, QJsonValue::Bool)) {
    target = object.value(key).toBool();
  }
}

void getValue(const QJsonObject& object, QLatin1String key, QString& target) {
  if (hasValueOfType(object, key, QJsonValue::String)) {
    target = object.value(key).toString();
  }
}

void getValue(const QJsonObject& object, QLatin1String key, double& target) {
  if (hasValueOfType(object, key, QJsonValue::Double)) {
    target = object.value(key).toDouble();
  }
}

// Adds to what the list already holds instead of replacing it; an empty array therefore keeps
// earlier entries.
void getValue(const QJsonObject& object, QLatin1String key, QStringList& target) {
  if (!hasValueOfType(object, key, QJsonValue::Array)) {
    return;
  }
  for (const QJsonValue element : object.value(key).toArray()) {
    if (element.isString()) {
      target.append(element.toString());
    } else {
      qWarning().noquote() << QString("Type doesn't match for key %1, expected string").arg(key);
    }
  }
}

void getValue(const QJsonObject& object, QLatin1String key, TimeoutRange& target) {
  if (hasValueOfType(object, key, QJsonValue::Object)) {
    // The range is replaced as a whole by one built from the object, not merged with the old one.
    target = TimeoutRange(object.value(key).toObject());
  }
}

void getValue(const QJsonObject& object, QLatin1String key, QMap<QString, SensorOption>& target) {
  readEntries<SensorOption>(object, key, [&](const SensorOption& sensor) {
    if (sensor.isValid()) {
      target.insert(sensor.info().name, sensor);
    }
  });
}

void getValue(const QJsonObject& object, QLatin1String key, QMap<QString, ParameterOption>& target) {
  // Invalid parameters are dropped here without a warning of their own, whereas the overload for
  // parameter values below reports them.
  readNumberedEntries(object, key, target, [](const ParameterOption& option) { return option.isValid(); },
                      "Ignore duplicated parameter: ");
}

void getValue(const QJsonObject& object, QLatin1String key, QMap<QString, ParameterValueOption>& target) {
  readNumberedEntries(object, key, target,
                      [](const ParameterValueOption& value) {
                        // The warning sits in the validity test because readNumberedEntries skips
                        // invalid entries silently.
                        if (value.isValid()) {
                          return true;
                        }
                        qWarning().noquote() << "Invalid option, name and parb must be provided";
                        return false;
                      },
                      "Ignore duplicated option: ");
}

}  // namespace Halvex::Json
