#pragma once
// Checks a Qt binary resource (the format of definition bundles) before it
// is registered: Qt reads such a file trusting every offset in it, so a
// damaged or hostile bundle must be refused first.
#include <QByteArray>
#include <QString>

namespace Halvex {

// Empty when every node of the tree, every name and every data block lies
// within the bytes and the tree has no cycle; else what is wrong.
QString resourceBundleDefect(const QByteArray& bytes);

}  // namespace Halvex
