#pragma once
// One sensor a product runs on, with the product's options on it.
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "Option.h"
#include "ParameterOption.h"

namespace Halvex {

struct SensorInfo {
  QString name;
  QString description;
  QString flow;
  bool isDefault = false;
};

class SensorOption : public Option<SensorInfo> {
 public:
  SensorOption() = default;
  explicit SensorOption(const QJsonObject& object);

  // Name and description present (the first missing one is warned).
  bool isValid() const override;

  QStringList parametersNames() const;
  std::optional<ParameterOption> parameter(const QString& name) const;
  // The options the user is shown: those without exactly one value.
  int parametersSize() const;
  QString supportedParameters() const;

  QMap<QString, ParameterOption> m_options;
};

}  // namespace Halvex
