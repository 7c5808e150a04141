#pragma once
// The settings of a nodelet wrapper node that live beside the shared static
// configuration block, and the reading of both from parameter sections.
// The same code serves every wrapper: each reads every key it finds.
#include <cstdint>
#include <optional>
#include <vector>

#include <gsl/span>

#include "Core/FlowNode.h"
#include "Nodes/Nodelet/algorithms/nodelet.h"

namespace Halvex::Corvane::Nodelet {

struct NodeletSettings {
  int32_t rangeBins = -1;  // as configured; -1 = not set
  uint8_t sensitivityLevel = 0;  // 0 = not defined
  std::vector<std::vector<int16_t>> thresholdRows;  // one row per sensitivity level
  std::vector<int16_t> rangeTable;  // range in cm of each decimated bin
  int32_t firstRangeAllowed = 0;  // cm; 0 = not defined
  int32_t lastRangeAllowed = 0;
  int32_t requestedRange = 0;
  bool applyStateChanges = false;
  // Recorded only: they do not change which signal and array are read.
  std::optional<uint32_t> inputSignalSemantic;
  std::optional<uint32_t> inputArraySemantic;
};

// Reads the "NodeletWrapper" section's ApplyStateChanges (whatever the
// section list), then every listed section in list order, key by key, into
// the block and the settings. Refuses values the block cannot hold with
// FlowConfigurationError at the first failed check; what was read before it
// stays.
void ReadNodeletParameters(gsl::span<const uint8_t> parameters, gsl::span<const ParameterSection> sections,
                           rw_config_t& block, NodeletSettings& settings);

}  // namespace Halvex::Corvane::Nodelet
