#pragma once
// The `publicParameters` section of an XML flow: the parameters a host may
// set on the flow, with their types and allowed values.
#include <cstdint>

#include <pugixml.hpp>

namespace Halvex::Corvane {

class FlowGraphContext;

void ParsePublicParameters(FlowGraphContext& context, pugi::xml_node publicParameters);

// Overwrite each value whose attribute ("min", "max", "stride") is present
// and not empty.
void ReadIntRange(pugi::xml_node numerical, int32_t& min, int32_t& max, int32_t& stride);
void ReadFloatRange(pugi::xml_node numerical, float& min, float& max, float& stride);

// Refuses two public parameters with the same name and section.
void CheckPublicParameterDuplicates(const FlowGraphContext& context);

}  // namespace Halvex::Corvane
