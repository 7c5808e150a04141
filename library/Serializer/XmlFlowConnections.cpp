/*
 * Turns the nested elements of the connections section into edges of the flow graph. The walk goes
 * depth first: an element hands its name and direction down to its children, and each child joins
 * itself to that parent before reading its own attributes. Nodes are looked up by name in the
 * context, so they must be there before the walk starts. An unknown name costs one edge and a log
 * line, and the walk goes on.
 */
#include "Serializer/XmlFlowConnections.h"

#include <optional>

#include "Core/Log.h"
#include "Serializer/FlowGraphContext.h"

namespace Halvex::Corvane {
namespace {

std::optional<ConnectionDirection> ParseDirection(pugi::xml_attribute attribute) {
  const std::string value = attribute.value();
  // A missing attribute means To, while one that is present but empty matches neither word and is
  // invalid.
  if (!attribute || value == "to") {
    return ConnectionDirection::To;
  }
  if (value == "from") {
    return ConnectionDirection::From;
  }
  return std::nullopt;
}

}  // namespace

void ParseConnections(FlowGraphContext& context, pugi::xml_node connections) {
  for (const pugi::xml_node element : connections.children()) {
    if (element.type() == pugi::node_element) {
      ParseConnection(context, element, nullptr, ConnectionDirection::To);
    }
  }
}

void ParseConnection(FlowGraphContext& context, pugi::xml_node element, const std::string* parentName,
                     ConnectionDirection parentDirection) {
  const std::string name = element.name();
  if (parentName != nullptr) {
    if (parentDirection == ConnectionDirection::To) {
      AddConnection(context, *parentName, name);
    } else {
      AddConnection(context, name, *parentName);
    }
  }

  const pugi::xml_attribute directionAttribute = element.attribute("connections");
  const auto direction = ParseDirection(directionAttribute);
  // The link to the parent is already made here, so a bad direction costs the element's children
  // and its own to and from attributes, not that link.
  if (!direction) {
    CORVANE_LOG(LogLevel::Error) << "ignoring connection " << name << " which has invalid direction '"
                                 << directionAttribute.value() << "' specified for connections";
    return;
  }
  for (const pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_element) {
      // The pointer to the local name stays valid because the recursion ends before this call
      // returns. With connections="from" on a, a child b gives the edge b to a.
      ParseConnection(context, child, &name, *direction);
    }
  }
  if (const pugi::xml_attribute to = element.attribute("to")) {
    AddConnection(context, name, to.value());
  }
  if (const pugi::xml_attribute from = element.attribute("from")) {
    AddConnection(context, from.value(), name);
  }
}

bool AddConnection(FlowGraphContext& context, const std::string& source, const std::string& destination) {
  const auto from = context.FindVertex(source);
  if (!from) {
    CORVANE_LOG(LogLevel::Error) << "Connection source not found: " << source << ", destination: " << destination;
    return false;
  }
  const auto to = context.FindVertex(destination);
  if (!to) {
    CORVANE_LOG(LogLevel::Error) << "Connection destination not found: " << destination << ", source: " << source;
    return false;
  }
  boost::add_edge(*from, *to, context.graph);
  return true;
}

}  // namespace Halvex::Corvane
