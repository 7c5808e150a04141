/*
 * Keeps rows per model type in one table for the whole process and serves them through list models
 * that QML creates by itself. A model copies the rows of its type while it is constructed, so
 * setRows() must come first and does not reach models that already exist.
 */
#include "StandInModels.h"

#include <QHash>
#include <QVariantMap>

namespace {

QHash<QString, QVariantList>& rowsByType() {
  static QHash<QString, QVariantList> rows;
  return rows;
}

}  // namespace

void StandInRows::setRows(const QString& type, const QVariantList& rows) { rowsByType()[type] = rows; }

QVariantList StandInRows::rows(const QString& type) { return rowsByType().value(type); }

StandInListModel::StandInListModel(const QString& type, const QStringList& roles)
    : m_rows(StandInRows::rows(type)), m_roles(roles) {}

int StandInListModel::rowCount(const QModelIndex&) const { return m_rows.size(); }

QVariant StandInListModel::data(const QModelIndex& index, int role) const {
  // Role numbers start at Qt::UserRole + 1, as in roleNames(), so the first role is column 0.
  // Built-in roles such as Qt::DisplayRole give a negative column and an empty string.
  const int column = role - Qt::UserRole - 1;
  if (index.row() < 0 || index.row() >= m_rows.size() || column < 0 || column >= m_roles.size()) {
    return QString();
  }
  return m_rows[index.row()].toMap().value(m_roles[column]);
}

QHash<int, QByteArray> StandInListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < m_roles.size(); ++i) {
    names.insert(Qt::UserRole + 1 + i, m_roles[i].toUtf8());
  }
  return names;
}

StandInAlgorithmModel::StandInAlgorithmModel()
    : StandInListModel(QStringLiteral("AlgorithmModel"), {"algorithmName", "algorithmDescription"}) {}

StandInSensorModel::StandInSensorModel()
    : StandInListModel(QStringLiteral("SensorModel"), {"sensorName", "sensorDescription"}) {}

StandInOptionModel::StandInOptionModel()
    : StandInListModel(QStringLiteral("OptionModel"), {"optionName", "optionDescription", "optionValues"}) {}
