#pragma once
// Turns an ordered XML flow graph into a linear flow buffer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane {

class FlowGraphContext;

// The linear flow in object form. `keepRootDirectory` decides whether the
// effective root directory is written; without it, only a configured one is.
Serialization::LinearFlowT MakeLinearFlow(const FlowGraphContext& context,
                                         std::optional<bool> keepRootDirectory = std::nullopt);

// The finished linear flow buffer (no size prefix, no file identifier), in
// memory of its own: a loaded flow's nodes point into their own buffer, which
// a conversion must not touch.
std::vector<uint8_t> BuildLinearFlow(const FlowGraphContext& context,
                                     std::optional<bool> keepRootDirectory = std::nullopt);

// Writes a linear flow buffer as a file; FileError when that fails.
void WriteLinearFlowFile(const std::vector<uint8_t>& buffer, const std::string& path);

}  // namespace Halvex::Corvane
