#pragma once
// One option of a product on a sensor, with its choices.
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "Option.h"
#include "ParameterValueOption.h"

namespace Halvex {

struct OptionInfo {
  QString name;
  QString description;
};

class ParameterOption : public Option<OptionInfo> {
 public:
  ParameterOption() = default;
  explicit ParameterOption(const QJsonObject& object);

  // Named, described when it has several values, and offered on this
  // platform (an option of another platform is dropped without a warning).
  bool isValid() const override;

  // The value set when the sensor is chosen, with whether the user sees the
  // option: the only value (hidden), else the first marked default (shown).
  std::optional<std::pair<ParameterValueOption, bool>> defaultValue() const;
  std::optional<ParameterValueOption> value(const QString& name) const;
  QStringList valuesNames() const;
  QString supportedValues() const;

  QMap<QString, ParameterValueOption> m_values;
  // Position among the accepted options of the sensor, in file order.
  int m_index = 0;
  QStringList m_platforms;
};

}  // namespace Halvex
