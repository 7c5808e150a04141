#pragma once
// Checks a Qt binary resource (the format of definition bundles) before it
// is registered: Qt reads such a file trusting every offset in it, so a
// damaged or hostile bundle must be refused first.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Halvex {

// A bundle holds product definitions, flows and parameter files of some
// kilobytes: these bounds leave ample room and keep a packed bomb out.
constexpr quint64 kMaxBundleEntryBytes = 4 * 1024 * 1024;
constexpr quint64 kMaxBundleBytes = 16 * 1024 * 1024;

// Empty when every node of the tree, every name and every data block lies
// within the bytes, the tree has no cycle, its root is a folder and what Qt
// would unpack stays within the bounds above; else what is wrong.
QString resourceBundleDefect(const QByteArray& bytes);

// Names of the top-level folders of a checked bundle (one without defect)
// that hold a file "algorithm.json": the product folders it brings.
QStringList resourceBundleProductFolders(const QByteArray& bytes);

}  // namespace Halvex
