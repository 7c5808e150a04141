/*
 * Serves the loaded products to views straight from the loader on each call, so a row number is
 * only a position in its container and can mean another product once one is added.
 */
#include "AlgorithmModel.h"

#include <iterator>

#include "AlgorithmLoader.h"

namespace Halvex {

int AlgorithmModel::rowCount(const QModelIndex& parent) const {
  // A list: its rows have no children.
  return parent.isValid() ? 0 : m_loader.algorithms().size();
}

QVariant AlgorithmModel::data(const QModelIndex& index, int role) const {
  const auto& algorithms = m_loader.algorithms();
  if (index.row() < 0 || index.row() >= algorithms.size()) {
    return missing(role);
  }
  // The row check above must come first, as stepping beyond the end is undefined.
  const AlgorithmInfo& info = std::next(algorithms.cbegin(), index.row())->info();
  return describe(role, info.name, info.description);
}

QHash<int, QByteArray> AlgorithmModel::roleNames() const {
  static const QHash<int, QByteArray> roles{{NameRole, "algorithmName"}, {DescriptionRole, "algorithmDescription"}};
  return roles;
}

}  // namespace Halvex
