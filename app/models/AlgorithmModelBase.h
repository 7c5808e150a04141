#pragma once
// Base of the selection lists: reads the loaded definitions and the current
// selection on every call, keeps no copy, and resets whenever an algorithm
// has been added to the loader.
#include <QAbstractListModel>
#include <QHash>
#include <QVariant>

namespace Halvex {

class AlgorithmLoader;
class RunInfo;

class AlgorithmModelBase : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int size READ size NOTIFY sizeChanged)

 public:
  // The roles of the three lists; each list names the ones it fills.
  enum Role { NameRole = Qt::UserRole + 1, DescriptionRole, ValuesRole, ValueDescriptionsRole };

  // The definitions and selection that models created by QML read.
  static void setSources(const AlgorithmLoader& loader, const RunInfo& runInfo);

  int size() const { return rowCount(QModelIndex()); }

 Q_SIGNALS:
  void sizeChanged();

 public Q_SLOTS:
  void algorithmLoaded();

 protected:
  AlgorithmModelBase(const AlgorithmLoader& loader, const RunInfo& runInfo, QObject* parent);
  // Reads the sources set above: only QML creates models this way, and it
  // may only once the types are registered, which sets the sources.
  explicit AlgorithmModelBase(QObject* parent);

  // What data() gives for a row or role the list does not have: an empty
  // list for the value roles the list names, else an empty text; nothing
  // for Qt's own roles.
  QVariant missing(int role) const;
  // The name and description roles of an entry.
  QVariant describe(int role, const QString& name, const QString& description) const;

  const AlgorithmLoader& m_loader;
  const RunInfo& m_runInfo;
};

}  // namespace Halvex
