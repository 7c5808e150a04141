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

}  // namespace

bool hasValueOfType(const QJsonObject& object, QLatin1String key, QJsonValue::Type type) {
  const auto it = object.constFind(key);
  if (it == object.constEnd()) {
    return false;
  }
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
  int inserted = 0;
  readEntries<ParameterOption>(object, key, [&](ParameterOption option) {
    if (!option.isValid()) {
      return;
    }
    if (target.contains(option.info().name)) {
      qWarning().noquote() << "Ignore duplicated parameter: " << option.info().name;
      return;
    }
    option.m_index = inserted++;
    target.insert(option.info().name, option);
  });
}

void getValue(const QJsonObject& object, QLatin1String key, QMap<QString, ParameterValueOption>& target) {
  int inserted = 0;
  readEntries<ParameterValueOption>(object, key, [&](ParameterValueOption value) {
    if (!value.isValid()) {
      qWarning().noquote() << "Invalid option, name and parb must be provided";
      return;
    }
    if (target.contains(value.info().name)) {
      qWarning().noquote() << "Ignore duplicated option: " << value.info().name;
      return;
    }
    value.m_index = inserted++;
    target.insert(value.info().name, value);
  });
}

}  // namespace Halvex::Json
