#pragma once
// Traversals used to order a flow graph.
#include <iterator>
#include <set>
#include <vector>

#include <boost/graph/topological_sort.hpp>

#include "Serializer/FlowGraph.h"

namespace Halvex::Corvane {

// The vertices on paths from `begin` to `end` (both included): reachable
// from begin without passing end, and reaching end. Linear in the graph.
std::set<FlowVertex> CollectSubgraphNodes(const FlowGraph& graph, FlowVertex begin, FlowVertex end);

// Calls `visit` once per vertex of `graph` (the root or a child subgraph, in
// its own numbering) so that every vertex follows its parents. Raises
// boost::not_a_dag on a cycle.
template <typename Visit>
void VisitInTopologicalOrder(const FlowGraph& graph, Visit visit) {
  std::vector<FlowVertex> finished;
  boost::topological_sort(graph, std::back_inserter(finished));
  for (auto vertex = finished.rbegin(); vertex != finished.rend(); ++vertex) {
    visit(*vertex);
  }
}

}  // namespace Halvex::Corvane
