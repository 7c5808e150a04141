#pragma once
// List models with the roles of the program's own, filled from rows a test
// case sets beforehand: the selection pages create their models themselves.
#include <QAbstractListModel>
#include <QObject>
#include <QStringList>
#include <QVariantList>

class StandInRows : public QObject {
  Q_OBJECT

 public:
  // Rows (maps of role name to value) that the next models of the type show.
  Q_INVOKABLE void setRows(const QString& type, const QVariantList& rows);
  static QVariantList rows(const QString& type);
};

class StandInListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  StandInListModel(const QString& type, const QStringList& roles);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  QVariantList m_rows;
  QStringList m_roles;
};

class StandInAlgorithmModel : public StandInListModel {
  Q_OBJECT

 public:
  StandInAlgorithmModel();
};

class StandInSensorModel : public StandInListModel {
  Q_OBJECT

 public:
  StandInSensorModel();
};

class StandInOptionModel : public StandInListModel {
  Q_OBJECT

 public:
  StandInOptionModel();
};
