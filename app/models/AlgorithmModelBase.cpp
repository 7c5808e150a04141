/*
 * Ties the lists to the loader and gives their shared answers. Models built in C++ receive their
 * sources as arguments, those built by QML take the pointers kept by setSources(), and both end in
 * the constructor that subscribes to the loader.
 */
#include "AlgorithmModelBase.h"

#include <QVariantList>

#include "AlgorithmLoader.h"
#include "RunInfo.h"

namespace Halvex {

namespace {

struct Sources {
  const AlgorithmLoader* loader = nullptr;
  const RunInfo* runInfo = nullptr;
};

Sources& sources() {
  static Sources registered;
  return registered;
}

}  // namespace

void AlgorithmModelBase::setSources(const AlgorithmLoader& loader, const RunInfo& runInfo) {
  sources() = Sources{&loader, &runInfo};
}

AlgorithmModelBase::AlgorithmModelBase(const AlgorithmLoader& loader, const RunInfo& runInfo, QObject* parent)
    : QAbstractListModel(parent), m_loader(loader), m_runInfo(runInfo) {
  connect(&m_loader, &AlgorithmLoader::algorithmsOptionsChanged, this, &AlgorithmModelBase::algorithmLoaded);
}

// Dereferences both pointers, so setSources() must have run before.
AlgorithmModelBase::AlgorithmModelBase(QObject* parent)
    : AlgorithmModelBase(*sources().loader, *sources().runInfo, parent) {}

void AlgorithmModelBase::algorithmLoaded() {
  beginResetModel();
  Q_EMIT sizeChanged();
  endResetModel();
}

QVariant AlgorithmModelBase::missing(int role) const {
  if (role < Qt::UserRole) {
    return QVariant();  // Qt's own roles have types of their own: a view takes no value as its default
  }
  // roleNames() is virtual: OptionModel names both value roles and gets an empty list, while the
  // other lists fall through to the empty text.
  if ((role == ValuesRole || role == ValueDescriptionsRole) && roleNames().contains(role)) {
    return QVariantList();
  }
  return QString();
}

QVariant AlgorithmModelBase::describe(int role, const QString& name, const QString& description) const {
  switch (role) {
    case NameRole:
      return name;
    case DescriptionRole:
      return description;
    default:
      return missing(role);
  }
}

}  // namespace Halvex
