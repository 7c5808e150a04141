/*
 * Reads one option from JSON, decides whether it can be offered here and looks up its values.
 * Construction fills the fields without judging them; isValid is a separate check that logs why it
 * refuses. The lookups and the help text walk m_values, a map, so they follow key order and not
 * the order of the JSON.
 */
#include "ParameterOption.h"

#include <QDebug>
#include <QSysInfo>

#include "Json.h"
#include "QuoteSpaces.h"

namespace Halvex {

ParameterOption::ParameterOption(const QJsonObject& object) {
  Json::getValue(object, QLatin1String("name"), m_info.name);
  Json::getValue(object, QLatin1String("description"), m_info.description);
  Json::getValue(object, QLatin1String("platforms"), m_platforms);
  Json::getValue(object, QLatin1String("values"), m_values);
}

bool ParameterOption::isValid() const {
  if (m_info.name.isEmpty()) {
    qWarning().noquote() << "Ignoring parameter with empty name";
    return false;
  }
  if (m_info.description.isEmpty() && m_values.size() > 1) {
    qWarning().noquote() << "Ignoring parameter with description and more than 1 value";
    return false;
  }
  const QString platform = QSysInfo::productType();
  // An empty platform list means no restriction.
  if (m_platforms.isEmpty() || m_platforms.contains(platform)) {
    return true;
  }
  qDebug().noquote() << QString(
                            "Ignoring parameter which is not supported on current platform.\nSupported platforms: "
                            "%1\nCurrent platform: %2")
                            .arg(m_platforms.join(QLatin1Char(' ')), platform);
  return false;
}

// A lone value is taken even without a default mark. Among several, the first marked one in key
// order wins: with keys a, b and c, where b and c are marked, b is returned with true. No values,
// or several without a mark, give nothing, and RunInfo then leaves the option unset.
std::optional<std::pair<ParameterValueOption, bool>> ParameterOption::defaultValue() const {
  if (m_values.size() == 1) {
    return std::make_pair(m_values.first(), false);
  }
  for (const auto& value : m_values) {
    if (value.info().isDefault) {
      return std::make_pair(value, true);
    }
  }
  return std::nullopt;
}

std::optional<ParameterValueOption> ParameterOption::value(const QString& name) const {
  const auto it = m_values.constFind(name);
  if (it == m_values.constEnd()) {
    return std::nullopt;
  }
  return *it;
}

QStringList ParameterOption::valuesNames() const { return m_values.keys(); }

QString ParameterOption::supportedValues() const {
  QString text = QString("Supported values for %1:").arg(quoteSpaces(m_info.name));
  for (const auto& value : m_values) {
    const QString name = quoteSpaces(value.info().name);
    text += QLatin1Char(' ') + (value.info().isDefault ? QString("%1 (default)").arg(name) : name);
  }
  return text;
}

}  // namespace Halvex
