#pragma once
// The `connections` section of an XML flow: nested node elements joined by
// directed connections from producer to consumer.
#include <string>

#include <pugixml.hpp>

namespace Halvex::Corvane {

class FlowGraphContext;

enum class ConnectionDirection { To, From };

void ParseConnections(FlowGraphContext& context, pugi::xml_node connections);

// Reads one node element; with a parent, first joins it to the parent in the
// parent's direction.
void ParseConnection(FlowGraphContext& context, pugi::xml_node element, const std::string* parentName,
                     ConnectionDirection parentDirection);

// Joins two named nodes; an unknown name is logged and skipped.
bool AddConnection(FlowGraphContext& context, const std::string& source, const std::string& destination);

}  // namespace Halvex::Corvane
