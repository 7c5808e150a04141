/*
 * Reads one choice of an option from JSON and checks that it can be used. Construction accepts
 * incomplete input, so isValid has to be asked before the choice is offered; a missing description
 * does not make it refuse.
 */
#include "ParameterValueOption.h"

#include <QDebug>

#include "Json.h"

namespace Halvex {

ParameterValueOption::ParameterValueOption(const QJsonObject& object) {
  Json::getValue(object, QLatin1String("name"), m_info.name);
  Json::getValue(object, QLatin1String("description"), m_info.description);
  Json::getValue(object, QLatin1String("parb"), m_info.parb);
  Json::getValue(object, QLatin1String("default"), m_info.isDefault);
}

bool ParameterValueOption::isValid() const {
  if (m_info.name.isEmpty()) {
    qWarning().noquote() << "Ignoring option with empty name";
    return false;
  }
  if (m_info.parb.isEmpty()) {
    qWarning().noquote() << "Ignoring option with empty parb";
    return false;
  }
  return true;
}

}  // namespace Halvex
