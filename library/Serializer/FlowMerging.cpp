/*
 * Splices a second flow into a main flow, ahead of or behind its attach nodes. MergePreFlow and
 * MergePostFlow choose the two sides of the joint, the single connecting vertex of the loaded flow
 * and the attach vertices of the main flow, and hand them to MergeFlow, which handles both
 * directions. MergeFlow first maps each loaded vertex to a vertex of the main graph and then
 * carries edges and subgraphs over through that map. The flow-level lists are appended last and
 * checked for duplicates.
 */
#include "Serializer/FlowMerging.h"

#include "Core/Errors.h"
#include "Serializer/FlowGraphContext.h"
#include "Serializer/XmlPublicParameters.h"

namespace Halvex::Corvane {
namespace {

// No vertex at all is refused with the same message as several.
FlowVertex SingleVertex(const std::set<FlowVertex>& vertices, const char* message) {
  if (vertices.size() != 1) {
    throw FlowConfigurationError(message);
  }
  return *vertices.begin();
}

// The result keeps the order of the ids, which matters because MergeFlow treats the first attach
// vertex differently from the rest.
std::vector<FlowVertex> AttachVertices(const FlowGraphContext& main, const std::vector<std::string>& attachIds) {
  std::vector<FlowVertex> vertices;
  for (const auto& id : attachIds) {
    const auto vertex = main.FindVertex(id);
    if (!vertex) {
      throw FlowConfigurationError(id + " node id not found in main-flow.");
    }
    vertices.push_back(*vertex);
  }
  return vertices;
}

// Only vertices below count are candidates, but their degree covers the whole graph: a vertex
// below count with an edge to one above it is no leaf.
template <typename Degree>
std::set<FlowVertex> VerticesWithoutConnections(const FlowGraph& graph, std::size_t count, Degree degree) {
  std::set<FlowVertex> found;
  for (FlowVertex vertex = 0; vertex < count; ++vertex) {
    if (degree(vertex, graph) == 0) {
      found.insert(vertex);
    }
  }
  return found;
}

}  // namespace

std::set<FlowVertex> FindLeafNodes(const FlowGraph& graph, std::size_t count) {
  return VerticesWithoutConnections(graph, count, [](FlowVertex v, const FlowGraph& g) { return boost::out_degree(v, g); });
}

std::set<FlowVertex> FindRootNodes(const FlowGraph& graph, std::size_t count) {
  return VerticesWithoutConnections(graph, count, [](FlowVertex v, const FlowGraph& g) { return boost::in_degree(v, g); });
}

void MergePreFlow(FlowGraphContext& main, const FlowGraphContext& loaded, std::size_t snapshotCount,
                  const std::vector<std::string>& attachIds, AugmentMode mode) {
  // The leaf is the joint because the output of a Pre flow feeds the main flow.
  const FlowVertex connection =
      SingleVertex(FindLeafNodes(loaded.graph, loaded.VertexCount()), "Pre-Flow must have only one leaf/sink node");
  // The search for a single root runs only without names, so a main flow with several roots can
  // still be merged into by naming the attach nodes.
  const std::vector<FlowVertex> attach =
      attachIds.empty() ? std::vector<FlowVertex>{SingleVertex(FindRootNodes(main.graph, snapshotCount),
                                                               "Main-Flow must have only one root/source node")}
                        : AttachVertices(main, attachIds);
  main.MergeFlow(loaded, connection, attach, FlowType::Pre, mode);
}

void MergePostFlow(FlowGraphContext& main, const FlowGraphContext& loaded, std::size_t snapshotCount,
                   const std::vector<std::string>& attachIds, AugmentMode mode) {
  // Mirror image of MergePreFlow: the loaded flow joins by its root, and the main flow by its
  // leaf.
  const FlowVertex connection =
      SingleVertex(FindRootNodes(loaded.graph, loaded.VertexCount()), "Post-Flow must have only one root/source node");
  const std::vector<FlowVertex> attach =
      attachIds.empty() ? std::vector<FlowVertex>{SingleVertex(FindLeafNodes(main.graph, snapshotCount),
                                                               "Main-Flow must have only one leaf/sink node")}
                        : AttachVertices(main, attachIds);
  main.MergeFlow(loaded, connection, attach, FlowType::Post, mode);
}

// The connecting node either takes over the vertex of the first attach node or is added next to
// it. For a Pre flow P1, P2 attached at M1 of the main flow M1, M2, taking over gives P1, P2, M2,
// while appending gives P1, P2, M1, M2.
void FlowGraphContext::MergeFlow(const FlowGraphContext& loaded, FlowVertex connection,
                                 const std::vector<FlowVertex>& attach, FlowType type, AugmentMode mode) {
  if (attach.empty()) {
    throw FlowConfigurationError("Main-Flow NodeID not found. Flow can't be merged.");
  }
  const FlowVertex first = attach.front();
  const bool pre = type == FlowType::Pre;
  // Only the first attach vertex decides the default: if it already has a neighbour on the side of
  // the merge, the loaded flow is appended and the node is kept.
  const bool attachConnected = pre ? boost::in_degree(first, graph) != 0 : boost::out_degree(first, graph) != 0;
  const bool append = mode == AugmentMode::Append || (mode == AugmentMode::Default && attachConnected);
  const auto connect = [&](FlowVertex merged, FlowVertex target) {
    if (pre) {
      boost::add_edge(merged, target, graph);
    } else {
      boost::add_edge(target, merged, graph);
    }
  };

  // Indexed by the vertex number in the loaded flow; holds the vertex number in the main graph.
  std::vector<FlowVertex> merged(loaded.VertexCount());
  for (FlowVertex vertex = 0; vertex < loaded.VertexCount(); ++vertex) {
    if (vertex == connection && !append) {
      RemoveNodeDescription(GetNodeDescription(first).id);
      merged[vertex] = first;
      AddMergedNode(first, loaded.GetNodeDescription(vertex));
      // Starts at the second attach vertex, since the first is now the connecting node itself and
      // an edge to it would be a cycle.
      for (auto target = attach.begin() + 1; target != attach.end(); ++target) {
        connect(first, *target);
      }
      continue;
    }
    merged[vertex] = AddVertex();
    if (vertex == connection) {
      for (const FlowVertex target : attach) {
        connect(merged[vertex], target);
      }
    }
    AddMergedNode(merged[vertex], loaded.GetNodeDescription(vertex));
  }

  // A second pass, because an edge may come from a vertex with a higher number that has no entry
  // in the map during the first. Walking incoming edges only copies each edge once.
  for (FlowVertex vertex = 0; vertex < loaded.VertexCount(); ++vertex) {
    for (const auto edge : boost::make_iterator_range(boost::in_edges(vertex, loaded.graph))) {
      boost::add_edge(merged[boost::source(edge, loaded.graph)], merged[vertex], graph);
    }
  }
  // Subgraphs and their names are appended in the same order, as a subgraph and its name are
  // matched by index.
  for (const auto& definition : loaded.subgraphs) {
    subgraphs.push_back({merged[definition.begin], merged[definition.end]});
  }
  subgraphNames.insert(subgraphNames.end(), loaded.subgraphNames.begin(), loaded.subgraphNames.end());

  globalParameters.insert(globalParameters.end(), loaded.globalParameters.begin(), loaded.globalParameters.end());
  memoryBlocks.insert(loaded.memoryBlocks.begin(), loaded.memoryBlocks.end());
  publicParameters.insert(publicParameters.end(), loaded.publicParameters.begin(), loaded.publicParameters.end());
  // Runs on the joined list, where a clash between the two flows becomes visible.
  CheckPublicParameterDuplicates(*this);
}

// Node names identify nodes (their ids are hashes of the names), so a merged
// node may not take the name of one already in the flow.
void FlowGraphContext::AddMergedNode(FlowVertex vertex, const NodeDescription& description) {
  if (vertexByName.count(description.name) != 0) {
    throw FlowConfigurationError("Merged node name " + description.name + " is already used in the main flow");
  }
  AddNodeDescription(description.id, vertex, description);
}

}  // namespace Halvex::Corvane
