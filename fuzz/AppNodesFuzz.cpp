// Structured frames and parameters into the tracking, presence, Quiral and
// machine-learning nodes (the inference node's model is not fuzzed here).
#include "NodeRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Halvex::Fuzz::NodeRow kNodes[] = {
      {"AppLogicSimpleNode", 1},
      {"snappyTracker", 1},
      {"appLogicCombinerNode", 2},
      {"tracker", 1},
      {"QuiralDetectionNode", 1},
      {"QuiralEmulationDecimator", 1},
      {"QuiralEmulationPowerChannelShuffler", 2},
      {"QuiralStateMachineNode", 1},
      {"quiralmlpreProc", 1},
      {"StandardScaler", 1},
      {"MLClassifier", 1},
      {"statemachineOverride", 2},
  };
  Halvex::Fuzz::RunNodeRow(kNodes, data, size);
  return 0;
}
