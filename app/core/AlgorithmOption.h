#pragma once
// One product of a definition bundle, parsed from its "algorithm.json".
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "Option.h"
#include "OutputPages.h"
#include "SensorOption.h"
#include "TimeoutRange.h"

namespace Halvex {

struct AlgorithmInfo {
  QString name;  // decorated with the version, see AlgorithmOption
  QString description;
  QString output = OutputPages::kDefaultPage;
  QString flow;
  QString graphCommitHash;
  QString graphBuildID;
  QString minimumSupportedCorvaneVersion;
  QString maximumSupportedCorvaneVersion;
  QString algorithmVersion;
  QString jsonFormatVersion;
  TimeoutRange timeoutRangeSeconds;
  double outputFrequency = OutputPages::kDefaultFrequency;
};

class AlgorithmOption : public Option<AlgorithmInfo> {
 public:
  AlgorithmOption() = default;
  // The name becomes "name major.minor" when algorithmVersion is three
  // numbers, else "name algorithmVersion".
  AlgorithmOption(const QString& prefix, const QJsonObject& object);

  // Named, described and with at least one valid sensor (the first failure
  // is warned).
  bool isValid() const override;

  QStringList sensorsNames() const;
  // The only sensor, else the first marked default, else none (empty).
  QString defaultSensorName() const;
  std::optional<SensorOption> sensor(const QString& name) const;
  // The largest whole number among the values of the sensor's "range" option.
  int maxRange(const QString& sensorName) const;
  QString supportedSensors() const;

  QString m_prefix;
  QMap<QString, SensorOption> m_sensors;

 private:
  QString m_nameAsRead;
};

}  // namespace Halvex
