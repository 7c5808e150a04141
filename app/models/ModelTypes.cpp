/*
 * Opens the selection lists to QML, each under a module name of its own.
 */
#include "ModelTypes.h"

#include <QtQml>

#include "AlgorithmModel.h"
#include "OptionModel.h"
#include "SensorModel.h"

namespace Halvex {

void registerModelTypes(const AlgorithmLoader& loader, const RunInfo& runInfo) {
  // Comes first because the constructor QML uses dereferences these sources.
  AlgorithmModelBase::setSources(loader, runInfo);
  qmlRegisterType<AlgorithmModel>("Halvex.AlgorithmModel", 1, 0, "AlgorithmModel");
  qmlRegisterType<SensorModel>("Halvex.SensorModel", 1, 0, "SensorModel");
  qmlRegisterType<OptionModel>("Halvex.OptionModel", 1, 0, "OptionModel");
}

}  // namespace Halvex
