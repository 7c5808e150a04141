#pragma once
// One choice of an option: its parameter file is applied when it is chosen.
#include <QJsonObject>
#include <QString>

#include "Option.h"

namespace Halvex {

struct ParameterValueInfo {
  QString name;
  QString description;
  QString parb;
  bool isDefault = false;
};

class ParameterValueOption : public Option<ParameterValueInfo> {
 public:
  ParameterValueOption() = default;
  explicit ParameterValueOption(const QJsonObject& object);

  // Name and parameter file present (the first missing one is warned).
  bool isValid() const override;

  // Position among the accepted values of the option, in file order.
  int m_index = 0;
};

}  // namespace Halvex
