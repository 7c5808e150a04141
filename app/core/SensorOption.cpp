/*
 * Reads one sensor with its options from JSON, checks it and describes the options for the user.
 * What is shown follows from each option's values: one with a single value leaves nothing to
 * choose and is kept out of both the count and the help text.
 */
#include "SensorOption.h"

#include <QDebug>

#include "Json.h"
#include "QuoteSpaces.h"

namespace Halvex {

SensorOption::SensorOption(const QJsonObject& object) {
  Json::getValue(object, QLatin1String("name"), m_info.name);
  Json::getValue(object, QLatin1String("description"), m_info.description);
  Json::getValue(object, QLatin1String("default"), m_info.isDefault);
  Json::getValue(object, QLatin1String("options"), m_options);
  Json::getValue(object, QLatin1String("flow"), m_info.flow);
}

bool SensorOption::isValid() const {
  if (m_info.name.isEmpty()) {
    qWarning().noquote() << "Ignoring sensor with empty name";
    return false;
  }
  if (m_info.description.isEmpty()) {
    qWarning().noquote() << "Ignoring sensor with empty description";
    return false;
  }
  return true;
}

QStringList SensorOption::parametersNames() const { return m_options.keys(); }

std::optional<ParameterOption> SensorOption::parameter(const QString& name) const {
  const auto it = m_options.constFind(name);
  if (it == m_options.constEnd()) {
    return std::nullopt;
  }
  return *it;
}

// An option without values is counted too: options with 1, 3 and 0 values give 2.
int SensorOption::parametersSize() const {
  int shown = 0;
  for (const auto& option : m_options) {
    shown += option.m_values.size() != 1 ? 1 : 0;
  }
  return shown;
}

// An option without a default must be given and is printed bare, one with a visible default is
// optional and gets square brackets, and a hidden one is skipped. For example: mode <value> [range
// <value>].
QString SensorOption::supportedParameters() const {
  QString text = QString("Supported parameters for %1:").arg(quoteSpaces(m_info.name));
  for (const auto& option : m_options) {
    const QString name = quoteSpaces(option.info().name);
    const auto byDefault = option.defaultValue();
    if (!byDefault) {
      text += QString(" %1 <value>").arg(name);
    } else if (byDefault->second) {
      text += QString(" [%1 <value>]").arg(name);
    }
  }
  return text;
}

}  // namespace Halvex
