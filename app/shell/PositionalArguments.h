#pragma once
// Every positional-argument line the command line accepts, for --print-options.
#include <QMap>
#include <QStringList>

#include "AlgorithmOption.h"

namespace Halvex {

// "algorithm sensor   parameter value  parameter value..." for every
// combination of the values of every option with a choice, per sensor.
QStringList getAllPositionalArguments(const QMap<QString, AlgorithmOption>& algorithms);
// The parameter parts of those lines for one sensor; empty when none of its
// options offers a choice.
QStringList getAllParameterStrings(const SensorOption& sensor);

}  // namespace Halvex
