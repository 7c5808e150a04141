/*
 * Looks up the chosen product afresh on every call and serves its sensors as rows, so a new choice
 * shows at the next read without a reset announcing it.
 */
#include "SensorModel.h"

#include <iterator>

#include "AlgorithmLoader.h"
#include "RunInfo.h"

namespace Halvex {

namespace {

// The sensors of the product the selection names; none without one.
QMap<QString, SensorOption> chosenSensors(const AlgorithmLoader& loader, const RunInfo& runInfo) {
  const auto algorithm = loader.algorithmOption(runInfo.algorithm());
  return algorithm ? algorithm->m_sensors : QMap<QString, SensorOption>();
}

}  // namespace

int SensorModel::rowCount(const QModelIndex& parent) const {
  // A list: its rows have no children.
  return parent.isValid() ? 0 : chosenSensors(m_loader, m_runInfo).size();
}

QVariant SensorModel::data(const QModelIndex& index, int role) const {
  // Held for the whole call, so the iterator below does not point into a destroyed temporary.
  const auto sensors = chosenSensors(m_loader, m_runInfo);
  if (index.row() < 0 || index.row() >= sensors.size()) {
    return missing(role);
  }
  // QMap iterates in key order, so rows follow the sorted keys whatever the order of insertion.
  const SensorInfo& info = std::next(sensors.cbegin(), index.row())->info();
  return describe(role, info.name, info.description);
}

QHash<int, QByteArray> SensorModel::roleNames() const {
  static const QHash<int, QByteArray> roles{{NameRole, "sensorName"}, {DescriptionRole, "sensorDescription"}};
  return roles;
}

}  // namespace Halvex
