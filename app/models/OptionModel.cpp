#include "OptionModel.h"

#include <QVariantList>
#include <algorithm>
#include <optional>
#include <vector>

#include "AlgorithmLoader.h"
#include "RunInfo.h"

namespace Halvex {

namespace {

// The sensor the selection names within its product, if both are known.
std::optional<SensorOption> chosenSensor(const AlgorithmLoader& loader, const RunInfo& runInfo) {
  const auto algorithm = loader.algorithmOption(runInfo.algorithm());
  return algorithm ? algorithm->sensor(runInfo.sensor()) : std::nullopt;
}

// The options of the chosen sensor the user picks, in name order.
std::vector<ParameterOption> shownOptions(const AlgorithmLoader& loader, const RunInfo& runInfo) {
  std::vector<ParameterOption> shown;
  if (const auto sensor = chosenSensor(loader, runInfo)) {
    for (const ParameterOption& option : sensor->m_options) {
      if (option.m_values.size() != 1) {
        shown.push_back(option);
      }
    }
  }
  return shown;
}

// One entry per value, in file order: name, description, parameter file
// (the value's identity for the selection) and the option's position.
QVariantList valueEntries(const ParameterOption& option) {
  std::vector<const ParameterValueOption*> values;
  for (const ParameterValueOption& value : option.m_values) {
    values.push_back(&value);
  }
  std::stable_sort(values.begin(), values.end(),
                   [](const auto* left, const auto* right) { return left->m_index < right->m_index; });
  QVariantList entries;
  for (const ParameterValueOption* value : values) {
    const ParameterValueInfo& info = value->info();
    entries.append(QVariant(QVariantList{info.name, info.description, info.parb, static_cast<uint>(option.m_index)}));
  }
  return entries;
}

}  // namespace

int OptionModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) {
    return 0;  // a list: its rows have no children
  }
  const auto sensor = chosenSensor(m_loader, m_runInfo);
  return sensor ? sensor->parametersSize() : 0;
}

QVariant OptionModel::data(const QModelIndex& index, int role) const {
  const auto options = shownOptions(m_loader, m_runInfo);
  if (index.row() < 0 || static_cast<size_t>(index.row()) >= options.size()) {
    return missing(role);
  }
  const ParameterOption& option = options[static_cast<size_t>(index.row())];
  if (role == ValuesRole || role == ValueDescriptionsRole) {
    return valueEntries(option);
  }
  return describe(role, option.info().name, option.info().description);
}

QHash<int, QByteArray> OptionModel::roleNames() const {
  static const QHash<int, QByteArray> roles{{NameRole, "optionName"},
                                            {DescriptionRole, "optionDescription"},
                                            {ValuesRole, "optionValues"},
                                            {ValueDescriptionsRole, "optionValusDescriptions"}};
  return roles;
}

}  // namespace Halvex
