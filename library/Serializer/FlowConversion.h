#pragma once
// Turns an ordered XML flow graph into a linear flow.
#include <optional>

#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane {

class FlowGraphContext;
class LinearFlowSerializerBase;

// The linear flow in object form. `keepRootDirectory` decides whether the
// effective root directory is written; without it, only a configured one is.
Serialization::LinearFlowT MakeLinearFlow(const FlowGraphContext& context,
                                         std::optional<bool> keepRootDirectory = std::nullopt);

// Makes the linear flow the serializer's current buffer, ready for Load or
// Save. The flow the serializer has loaded keeps running from its own copy.
void BuildLinearFlow(const FlowGraphContext& context, LinearFlowSerializerBase& serializer,
                     std::optional<bool> keepRootDirectory = std::nullopt);

}  // namespace Halvex::Corvane
