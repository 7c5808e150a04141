#pragma once
// Graphviz DOT output of a flow graph. The styling is attached to the graph
// while it is ordered; writing only prints it.
#include <string>

namespace Halvex::Corvane {

class FlowGraphContext;

// Names and styles every loop as a cluster: "cluster_<i>" labelled with its
// subgraph name and entry i of the sequence in which the loops run.
void StyleSubgraphClusters(FlowGraphContext& context);

// Graph and node defaults, and per node its name with output slot as label
// and a fill colour by implementation kind.
void StyleDotGraph(FlowGraphContext& context);

// Raises FileError when the file cannot be written.
void WriteDotFile(const FlowGraphContext& context, const std::string& path);

}  // namespace Halvex::Corvane
