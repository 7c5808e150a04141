/*
 * Turns the JSON object of one product into an AlgorithmInfo and a map of sensors, and answers
 * questions about those sensors. The constructor accepts whatever it is given, replacing an
 * unknown output page and bounding the output frequency; isValid() then decides whether the
 * product is usable. Callers therefore construct first and check afterwards. The sensor queries
 * work on the map, whose order is that of its keys.
 */
#include "AlgorithmOption.h"

#include <QDebug>
#include <QRegularExpression>
#include <algorithm>

#include "Json.h"
#include "QuoteSpaces.h"

namespace Halvex {

namespace {

// "2.10.4" shortens to "name 2.10"; a version of another shape, such as "2.10" or "2.10.4-beta",
// is appended whole.
QString decoratedName(const QString& name, const QString& version) {
  // The dots stand for any character, as they always have: "1-2-3" shortens too.
  static const QRegularExpression threeNumbers(QStringLiteral("^(\\d+).(\\d+).(\\d+)$"));
  const auto match = threeNumbers.match(version);
  if (match.hasMatch()) {
    return QString("%1 %2.%3").arg(name, match.captured(1), match.captured(2));
  }
  return QString("%1 %2").arg(name, version);
}

}  // namespace

AlgorithmOption::AlgorithmOption(const QString& prefix, const QJsonObject& object) : m_prefix(prefix) {
  Json::getValue(object, QLatin1String("name"), m_info.name);
  Json::getValue(object, QLatin1String("description"), m_info.description);
  Json::getValue(object, QLatin1String("output"), m_info.output);
  if (!OutputPages::isKnownPage(m_info.output)) {
    qWarning().noquote() << QString("Unsupported output %1, showing %2").arg(m_info.output, OutputPages::kDefaultPage);
    m_info.output = OutputPages::kDefaultPage;
  }
  Json::getValue(object, QLatin1String("flow"), m_info.flow);
  Json::getValue(object, QLatin1String("graphCommitHash"), m_info.graphCommitHash);
  Json::getValue(object, QLatin1String("graphBuildID"), m_info.graphBuildID);
  Json::getValue(object, QLatin1String("minimumSupportedCorvaneVersion"), m_info.minimumSupportedCorvaneVersion);
  Json::getValue(object, QLatin1String("maximumSupportedCorvaneVersion"), m_info.maximumSupportedCorvaneVersion);
  Json::getValue(object, QLatin1String("algorithmVersion"), m_info.algorithmVersion);
  Json::getValue(object, QLatin1String("jsonFormatVersion"), m_info.jsonFormatVersion);
  Json::getValue(object, QLatin1String("outputFrequency"), m_info.outputFrequency);
  m_info.outputFrequency = OutputPages::boundedFrequency(m_info.outputFrequency);
  Json::getValue(object, QLatin1String("timeoutRangeSeconds"), m_info.timeoutRangeSeconds);
  Json::getValue(object, QLatin1String("sensors"), m_sensors);
  // The plain name is kept for isValid(): once decorated, even an empty name has text, for example
  // " 1.2" for version 1.2.3. Decorating has to come after algorithmVersion is read.
  m_nameAsRead = m_info.name;
  m_info.name = decoratedName(m_info.name, m_info.algorithmVersion);
}

bool AlgorithmOption::isValid() const {
  if (m_nameAsRead.isEmpty()) {
    qWarning().noquote() << "Ignoring Product with empty name";
    return false;
  }
  if (m_info.description.isEmpty()) {
    qWarning().noquote() << "Ignoring Product with empty description";
    return false;
  }
  if (m_sensors.isEmpty()) {
    qWarning().noquote() << "Ignoring Product with empty sensor list";
    return false;
  }
  return true;
}

QStringList AlgorithmOption::sensorsNames() const { return m_sensors.keys(); }

QString AlgorithmOption::defaultSensorName() const {
  // A lone sensor is the default even when it isn't marked. With several, the first marked one in
  // key order wins, not the first in the JSON text.
  if (m_sensors.size() == 1) {
    return m_sensors.firstKey();
  }
  for (const auto& sensor : m_sensors) {
    if (sensor.info().isDefault) {
      return sensor.info().name;
    }
  }
  return {};
}

std::optional<SensorOption> AlgorithmOption::sensor(const QString& name) const {
  const auto it = m_sensors.constFind(name);
  if (it == m_sensors.constEnd()) {
    return std::nullopt;
  }
  return *it;
}

int AlgorithmOption::maxRange(const QString& sensorName) const {
  const auto chosen = sensor(sensorName);
  if (!chosen) {
    return 0;
  }
  const auto range = chosen->parameter(QStringLiteral("range"));
  if (!range) {
    return 0;
  }
  // Values that aren't whole decimal numbers are passed over: "5", "10" and "2.5" give 10.
  // Starting at 0 means negative values never win, and 0 also stands for an unknown sensor or a
  // missing "range" option.
  int largest = 0;
  for (const auto& valueName : range->valuesNames()) {
    bool whole = false;
    const int value = valueName.toInt(&whole, 10);
    if (whole) {
      largest = std::max(largest, value);
    }
  }
  return largest;
}

QString AlgorithmOption::supportedSensors() const {
  QString text = QString("Supported sensors for %1:").arg(quoteSpaces(m_info.name));
  for (const auto& sensor : m_sensors) {
    const QString name = quoteSpaces(sensor.info().name);
    // Mirrors defaultSensorName() for a lone sensor. If several are marked, each shows "(default)"
    // although only the first is chosen.
    const bool markedDefault = sensor.info().isDefault || m_sensors.size() == 1;
    text += QLatin1Char(' ') + (markedDefault ? QString("%1 (default)").arg(name) : name);
  }
  return text;
}

}  // namespace Halvex
