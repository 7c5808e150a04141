#pragma once
// The loaded products, in the order of their decorated names.
#include "AlgorithmModelBase.h"

namespace Halvex {

class AlgorithmModel : public AlgorithmModelBase {
  Q_OBJECT

 public:
  AlgorithmModel(const AlgorithmLoader& loader, const RunInfo& runInfo, QObject* parent = nullptr)
      : AlgorithmModelBase(loader, runInfo, parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  // For QML, see AlgorithmModelBase.
  explicit AlgorithmModel(QObject* parent = nullptr) : AlgorithmModelBase(parent) {}
};

}  // namespace Halvex
