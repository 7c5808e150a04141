#pragma once
// Every positional-argument line the command line accepts, for --print-options.
#include <QMap>
#include <QString>
#include <functional>

#include "AlgorithmOption.h"

namespace Halvex {

// Hands `line` "algorithm sensor   parameter value  parameter value..." for
// every combination of the values of every option with a choice, per
// sensor, one at a time: combinations multiply (6 options of 30 values make
// 729 million lines), so none is kept.
void forEachPositionalArgument(const QMap<QString, AlgorithmOption>& algorithms,
                               const std::function<void(const QString&)>& line);

}  // namespace Halvex
