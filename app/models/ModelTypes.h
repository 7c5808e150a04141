#pragma once
// Makes the selection lists creatable from QML ("Halvex.AlgorithmModel",
// "Halvex.SensorModel", "Halvex.OptionModel", version 1.0), reading the
// given definitions and selection, which must outlive every QML engine.
namespace Halvex {

class AlgorithmLoader;
class RunInfo;

void registerModelTypes(const AlgorithmLoader& loader, const RunInfo& runInfo);

}  // namespace Halvex
