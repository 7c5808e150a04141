/*
 * Keeps the graph, the node descriptions and the name index of a flow in step. A vertex is created
 * first and gets its description in a second call; until then, looking up its description throws.
 * Removing a description also drops its name but leaves the vertex in the graph, so VertexCount
 * can exceed the number of descriptions.
 */
#include "Serializer/FlowGraphContext.h"

#include <stdexcept>

namespace Halvex::Corvane {

const std::string& FlowGraphContext::EffectiveRootDirectory() const {
  return configuredRootDirectory.empty() ? flowDirectory : configuredRootDirectory;
}

FlowVertex FlowGraphContext::AddVertex() { return boost::add_vertex(graph); }

NodeDescription& FlowGraphContext::AddNodeDescription(uint32_t id, FlowVertex vertex, NodeDescription description) {
  description.id = id;
  // Must precede the move below, which empties the description. A repeated name now refers to the
  // newer vertex.
  vertexByName[description.name] = vertex;
  return nodes.insert_or_assign(vertex, std::move(description)).first->second;
}

NodeDescription& FlowGraphContext::GetNodeDescription(FlowVertex vertex) {
  const auto found = nodes.find(vertex);
  if (found == nodes.end()) {
    throw std::invalid_argument("Invalid node model id");
  }
  return found->second;
}

const NodeDescription& FlowGraphContext::GetNodeDescription(FlowVertex vertex) const {
  return const_cast<FlowGraphContext&>(*this).GetNodeDescription(vertex);
}

void FlowGraphContext::RemoveNodeDescription(uint32_t id) {
  bool found = false;
  // The map is keyed by vertex, not id, so it is scanned in full and each match is removed.
  for (auto entry = nodes.begin(); entry != nodes.end();) {
    if (entry->second.id == id) {
      vertexByName.erase(entry->second.name);
      entry = nodes.erase(entry);
      found = true;
    } else {
      ++entry;
    }
  }
  if (!found) {
    throw std::invalid_argument("Invalid node model id");
  }
}

std::optional<FlowVertex> FlowGraphContext::FindVertex(const std::string& name) const {
  const auto found = vertexByName.find(name);
  if (found == vertexByName.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::size_t FlowGraphContext::VertexCount() const { return boost::num_vertices(graph); }

}  // namespace Halvex::Corvane
