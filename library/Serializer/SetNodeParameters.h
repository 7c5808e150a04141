#pragma once
#include <cstdint>

#include <gsl/span>

#include "Core/FlowNode.h"

namespace Halvex::Corvane {

// Delivers every ParameterSet of `global` (the flow-wide sets), then every
// one of `own` (the node's sets), to the node's SetParameters with its
// section list. Failures surface as FlowConfigurationError.
void SetNodeParameters(const FlowNodePtr& node, const FlowContext& context, gsl::span<const uint8_t> global,
                       gsl::span<const uint8_t> own);

}  // namespace Halvex::Corvane
