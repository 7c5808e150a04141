#pragma once
// The sensors of the chosen product, in name order.
#include "AlgorithmModelBase.h"

namespace Halvex {

class SensorModel : public AlgorithmModelBase {
  Q_OBJECT

 public:
  SensorModel(const AlgorithmLoader& loader, const RunInfo& runInfo, QObject* parent = nullptr)
      : AlgorithmModelBase(loader, runInfo, parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  // For QML, see AlgorithmModelBase.
  explicit SensorModel(QObject* parent = nullptr) : AlgorithmModelBase(parent) {}
};

}  // namespace Halvex
