#pragma once
// Merging Pre and Post flows into a main flow at its attach nodes.
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "Serializer/AugmentEntry.h"
#include "Serializer/FlowGraph.h"

namespace Halvex::Corvane {

class FlowGraphContext;

// Places `loaded` in front of the attach nodes (by name; without names, the
// only root among the first `snapshotCount` vertices of the main flow).
void MergePreFlow(FlowGraphContext& main, const FlowGraphContext& loaded, std::size_t snapshotCount,
                  const std::vector<std::string>& attachIds, AugmentMode mode);

// Places `loaded` behind the attach nodes (by name; without names, the only
// leaf among the first `snapshotCount` vertices of the main flow).
void MergePostFlow(FlowGraphContext& main, const FlowGraphContext& loaded, std::size_t snapshotCount,
                   const std::vector<std::string>& attachIds, AugmentMode mode);

// Vertices 0..count-1 without outgoing (leaves) or incoming (roots) connections.
std::set<FlowVertex> FindLeafNodes(const FlowGraph& graph, std::size_t count);
std::set<FlowVertex> FindRootNodes(const FlowGraph& graph, std::size_t count);

}  // namespace Halvex::Corvane
