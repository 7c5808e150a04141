#pragma once
// Typed reads of one key of a product definition. An absent key changes
// nothing; a key of another JSON type warns "Type doesn't match for key %1"
// and changes nothing; otherwise the value is converted into the target.
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QMap>
#include <QString>
#include <QStringList>

namespace Halvex {

struct TimeoutRange;
class SensorOption;
class ParameterOption;
class ParameterValueOption;

namespace Json {

// True when the key is present with the JSON type; warns when it is present
// with another one.
bool hasValueOfType(const QJsonObject& object, QLatin1String key, QJsonValue::Type type);

void getValue(const QJsonObject& object, QLatin1String key, bool& target);
void getValue(const QJsonObject& object, QLatin1String key, QString& target);
void getValue(const QJsonObject& object, QLatin1String key, double& target);
// Appends the string elements; others warn and are skipped.
void getValue(const QJsonObject& object, QLatin1String key, QStringList& target);
void getValue(const QJsonObject& object, QLatin1String key, TimeoutRange& target);
// Valid sensors by name; a later sensor of a name replaces the earlier one.
void getValue(const QJsonObject& object, QLatin1String key, QMap<QString, SensorOption>& target);
// Valid options by name, numbered in file order; a repeated name is dropped.
void getValue(const QJsonObject& object, QLatin1String key, QMap<QString, ParameterOption>& target);
// Valid values by name, numbered in file order; a repeated name is dropped.
void getValue(const QJsonObject& object, QLatin1String key, QMap<QString, ParameterValueOption>& target);

}  // namespace Json
}  // namespace Halvex
