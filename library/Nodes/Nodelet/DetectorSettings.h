#pragma once
// Sensitivity and range of the detector wrappers: the threshold row of the
// sensitivity level into detector_thresholds, and the requested range (cm)
// into LastRangeBin through the range table. Applied at build-up and again
// when a frame's state changes ("detector" section) ask for other values.
// Every refusal is a FlowConfigurationError and leaves the block and the
// settings as they were.
#include <cstdint>

#include <gsl/span>

#include "Nodes/Nodelet/NodeletSettings.h"
#include "Nodes/Nodelet/algorithms/nodelet.h"

namespace Halvex::Corvane::Nodelet {

class DetectorSettings {
 public:
  DetectorSettings(NodeletSettings& settings, rw_config_t& block, int32_t decimatedBins)
      : settings_(settings), block_(block), bins_(decimatedBins) {}

  // The checks and steps of build-up: level, thresholds, allowed ranges, range.
  void BuildUp();
  void ApplySensitivityLevel(int level);
  void ApplyRange(int range);
  // `stateChanges`: the nested size-prefixed ParameterSet of an input frame.
  // A damaged one is refused with FlowProcessError before anything changes.
  void HandleStateChanges(gsl::span<const uint8_t> stateChanges);

 private:
  NodeletSettings& settings_;
  rw_config_t& block_;
  int32_t bins_;
};

}  // namespace Halvex::Corvane::Nodelet
