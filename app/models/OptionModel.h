#pragma once
// The options of the chosen sensor that the user picks (those without
// exactly one value), in name order, each with its values in file order.
#include "AlgorithmModelBase.h"

namespace Halvex {

class OptionModel : public AlgorithmModelBase {
  Q_OBJECT

 public:
  OptionModel(const AlgorithmLoader& loader, const RunInfo& runInfo, QObject* parent = nullptr)
      : AlgorithmModelBase(loader, runInfo, parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  // For QML, see AlgorithmModelBase.
  explicit OptionModel(QObject* parent = nullptr) : AlgorithmModelBase(parent) {}
};

}  // namespace Halvex
