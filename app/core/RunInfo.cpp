/*
 * Holds the current selection and turns it into the flow and parameter files of a run. The order
 * is algorithm, then sensor, then option values, because each step is looked up in the one before
 * and resets what depends on it. The setters store the new choice and emit a signal; the private
 * slots connected to it clear outdated values and fill in defaults. isValid tells whether the
 * selection is complete enough to ask for the files.
 */
#include "RunInfo.h"

#include <QDebug>
#include <QLocale>

#include "AlgorithmLoader.h"

namespace Halvex {

namespace {

QString resourcePath(const QString& prefix, const QString& relative) { return QString(":/%1/%2").arg(prefix, relative); }

}  // namespace

RunInfo::RunInfo(const AlgorithmLoader& loader, QObject* parent) : QObject(parent), m_loader(loader) {
  // Connected first, so the selection is consistent before any other receiver runs.
  connect(this, &RunInfo::algorithmChanged, this, &RunInfo::algorithmChangedSlot);
  connect(this, &RunInfo::sensorChanged, this, &RunInfo::sensorChangedSlot);
}

QString RunInfo::output() const { return m_algorithm.output; }

// The option named "FPS" overrides the algorithm's frequency when its parb text is a number, so
// here parb is not used as a file path. The C locale makes "12.5" parse the same whatever the
// system's decimal sign. An unset option or other text falls back to the algorithm's value.
double RunInfo::outputFrequency() const {
  const QString fps = getOptionValue(QStringLiteral("FPS"));
  bool isNumber = false;
  const float chosen = QLocale::c().toFloat(fps, &isNumber);
  if (!fps.isEmpty() && isNumber) {
    return OutputPages::boundedFrequency(static_cast<double>(chosen));
  }
  return m_algorithm.outputFrequency;
}

double RunInfo::timeoutStart() const { return m_algorithm.timeoutRangeSeconds.start; }
double RunInfo::timeoutEnd() const { return m_algorithm.timeoutRangeSeconds.end; }
double RunInfo::timeoutDefaultValue() const { return m_algorithm.timeoutRangeSeconds.defaultValue; }
double RunInfo::timeoutIncriment() const { return m_algorithm.timeoutRangeSeconds.increments; }

// Choosing the current algorithm again succeeds without a signal, so the sensor and option values
// survive. An unknown name leaves the whole selection as it was.
bool RunInfo::setAlgorithm(const QString& algorithmName) {
  if (algorithmName == m_algorithm.name) {
    return true;
  }
  const auto algorithm = m_loader.algorithmOption(algorithmName);
  if (!algorithm) {
    qWarning().noquote() << QString("Unknown algorithm: %1, %2").arg(algorithmName, m_loader.supportedAlgorithms());
    return false;
  }
  // Both members are set before the signal because algorithmChangedSlot reads the timeout range
  // from m_algorithm.
  m_algorithm = algorithm->info();
  m_prefix = algorithm->m_prefix;
  Q_EMIT algorithmChanged();
  return true;
}

QString RunInfo::algorithm() const { return m_algorithm.name; }

bool RunInfo::setSensor(const QString& sensorName) {
  if (sensorName == m_sensor.name) {
    return true;
  }
  if (m_algorithm.name.isEmpty()) {
    qWarning().noquote() << "Algorithm must be specified before sensor";
    return false;
  }
  const auto algorithm = m_loader.algorithmOption(m_algorithm.name);
  const auto sensor = algorithm ? algorithm->sensor(sensorName) : std::nullopt;
  if (!sensor) {
    qWarning().noquote() << QString("Uknown sensor %1").arg(sensorName);
    return false;
  }
  m_sensor = sensor->info();
  // A sensor was found, which implies that algorithm holds a value here.
  m_maxRange = algorithm->maxRange(sensorName);
  Q_EMIT sensorChanged();
  return true;
}

QString RunInfo::sensor() const { return m_sensor.name; }

void RunInfo::setTimeout(double timeout) {
  if (timeout == m_timeout) {
    return;
  }
  m_timeout = timeout;
  Q_EMIT timeoutChanged(timeout);
}

double RunInfo::timeout() const { return m_timeout; }

int32_t RunInfo::maxRange() const { return m_maxRange; }

// Option values and sensor belong to the previous algorithm, so both are dropped. With the sensor
// name blank, availableOptions returns nothing until setSensor succeeds, and choosing a sensor of
// the same name again counts as a change.
void RunInfo::algorithmChangedSlot() {
  m_optionValues.clear();
  m_sensor = SensorInfo();
  m_timeout = m_algorithm.timeoutRangeSeconds.defaultValue;
  Q_EMIT timeoutChanged(m_timeout);
  Q_EMIT timeoutStartChanged();
  Q_EMIT timeoutEndChanged();
  Q_EMIT timeoutDefaultValueChanged();
  Q_EMIT timeoutIncrimentChanged();
  Q_EMIT outputFrequencyChanged();
  Q_EMIT outputChanged();
}

void RunInfo::sensorChangedSlot() {
  // Must come before the defaults: applyDefaultValues skips options that already have a value, so
  // one left from the previous sensor would stay under the same option name.
  m_optionValues.clear();
  applyDefaultValues();
}

// Options without a default are left unset, which makes checkValuesSet fail until a value is given
// through setOptionValue.
void RunInfo::applyDefaultValues() {
  const auto sensor = availableOptions();
  if (!sensor) {
    return;
  }
  for (const auto& option : sensor->m_options) {
    const QString& name = option.info().name;
    if (m_optionValues.contains(name)) {
      continue;
    }
    if (const auto byDefault = option.defaultValue()) {
      setOptionValue(name, byDefault->first.info().name, byDefault->first.info().parb, option.m_index,
                     byDefault->second);
    }
  }
}

void RunInfo::setOptionValue(const QString& option, const QString& valueName, const QString& parb, int index,
                             bool visible) {
  // Inserting under an existing option name replaces its earlier value.
  m_optionValues.insert(option, OptionValue{valueName, parb, index, visible});
}

QString RunInfo::getOptionValue(const QString& optionName) const {
  const auto it = m_optionValues.constFind(optionName);
  return it == m_optionValues.constEnd() ? QString() : it->parb;
}

std::optional<SensorOption> RunInfo::availableOptions() const {
  if (m_algorithm.name.isEmpty() || m_sensor.name.isEmpty()) {
    return std::nullopt;
  }
  const auto algorithm = m_loader.algorithmOption(m_algorithm.name);
  if (!algorithm) {
    qWarning().noquote() << QString("Couldn't find algorithm options for %1").arg(m_algorithm.name);
    return std::nullopt;
  }
  const auto sensor = algorithm->sensor(m_sensor.name);
  if (!sensor) {
    qWarning().noquote() << QString("Couldn't find sensor options for %1").arg(m_sensor.name);
    return std::nullopt;
  }
  return sensor;
}

// Stops at the first option without a value and logs its choices. A sensor without options passes.
bool RunInfo::checkValuesSet() const {
  const auto sensor = availableOptions();
  if (!sensor) {
    return false;
  }
  for (const auto& option : sensor->m_options) {
    if (!m_optionValues.contains(option.info().name)) {
      qWarning().noquote() << QString("Value for %1 is not be specified.\n%2")
                                  .arg(option.info().name, option.supportedValues());
      return false;
    }
  }
  return true;
}

// The prefix is tested first, so nothing is logged about options while no algorithm is chosen.
bool RunInfo::isValid() const { return !m_prefix.isEmpty() && checkValuesSet(); }

QString RunInfo::sflFile() const {
  return resourcePath(m_prefix, m_sensor.flow.isEmpty() ? m_algorithm.flow : m_sensor.flow);
}

// The map is sorted by option name, but the files must follow the option index. If "alpha" has
// index 1 and "beta" index 0, the loop meets alpha first and stores it in slot 1, giving beta's
// file, then alpha's.
QStringList RunInfo::parbFiles() const {
  const int count = m_optionValues.size();
  QStringList files;
  // Empty slots are created first so that each file can be assigned by index in whatever order the
  // map yields it.
  for (int i = 0; i < count; ++i) {
    files.append(QString());
  }
  for (const auto& value : m_optionValues) {
    // Indices must fit the number of values: two values with indices 0 and 2 give an empty list,
    // since slot 2 does not exist.
    if (value.index < 0 || value.index >= count) {
      qWarning().noquote() << "Inconsistent algorithm model";
      return {};
    }
    files[value.index] = resourcePath(m_prefix, value.parb);
  }
  return files;
}

}  // namespace Halvex
