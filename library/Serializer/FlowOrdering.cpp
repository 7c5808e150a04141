// Ordering of a merged flow graph into the execution plan of a linear flow:
// one order in which every loop is one contiguous run, the partitions, and
// (through the slot allocator) the frame slots.
#include "Serializer/FlowOrdering.h"

#include <deque>
#include <optional>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Serializer/DotWriter.h"
#include "Serializer/FlowGraphContext.h"
#include "Serializer/FrameSlotAllocator.h"

namespace Halvex::Corvane {
namespace {

template <typename Next>
std::set<FlowVertex> Reach(FlowVertex start, FlowVertex stop, Next next) {
  std::set<FlowVertex> reached{start};
  std::deque<FlowVertex> pending{start};
  while (!pending.empty()) {
    const FlowVertex vertex = pending.front();
    pending.pop_front();
    if (vertex == stop) {
      continue;
    }
    next(vertex, [&](FlowVertex neighbour) {
      if (reached.insert(neighbour).second) {
        pending.push_back(neighbour);
      }
    });
  }
  return reached;
}

void LogVertex(const FlowGraphContext& context, FlowVertex vertex) {
  CORVANE_LOG(LogLevel::Debug3) << "'" << context.GetNodeDescription(vertex).name << "' ";
}

// For each vertex, the first subgraph order (in creation order) holding it.
std::map<FlowVertex, std::size_t> FirstSubgraphOf(const std::vector<std::vector<FlowVertex>>& subgraphOrders) {
  std::map<FlowVertex, std::size_t> first;
  for (std::size_t index = 0; index < subgraphOrders.size(); ++index) {
    for (const FlowVertex vertex : subgraphOrders[index]) {
      first.emplace(vertex, index);
    }
  }
  return first;
}

// True when `vertex` opens the block of the first subgraph holding it.
std::optional<std::size_t> BlockStartingAt(const std::map<FlowVertex, std::size_t>& firstSubgraph,
                                           const std::vector<std::vector<FlowVertex>>& subgraphOrders,
                                           FlowVertex vertex) {
  const auto found = firstSubgraph.find(vertex);
  if (found == firstSubgraph.end() || subgraphOrders[found->second].front() != vertex) {
    return std::nullopt;
  }
  return found->second;
}

// Overlapping loops can drop or repeat nodes in the corrected order, and a
// node outside a loop may feed a loop node placed before it; both would run
// nodes on frames that are not there yet.
void CheckExecutionOrder(const FlowGraphContext& context) {
  std::map<FlowVertex, std::size_t> position;
  for (std::size_t index = 0; index < context.order.size(); ++index) {
    if (!position.emplace(context.order[index], index).second) {
      throw FlowConfigurationError("Subgraphs overlap at node '" +
                                   context.GetNodeDescription(context.order[index]).name +
                                   "'; a node can run in one loop only");
    }
  }
  for (FlowVertex vertex = 0; vertex < context.VertexCount(); ++vertex) {
    if (position.count(vertex) == 0) {
      throw FlowConfigurationError("Subgraphs overlap at node '" + context.GetNodeDescription(vertex).name +
                                   "'; a node can run in one loop only");
    }
    for (const auto edge : boost::make_iterator_range(boost::in_edges(vertex, context.graph))) {
      const FlowVertex parent = boost::source(edge, context.graph);
      if (position.at(parent) > position.at(vertex)) {
        throw FlowConfigurationError("Node '" + context.GetNodeDescription(vertex).name +
                                     "' would run before its parent '" + context.GetNodeDescription(parent).name +
                                     "'; connect the parent ahead of the subgraph");
      }
    }
  }
}

}  // namespace

std::set<FlowVertex> CollectSubgraphNodes(const FlowGraph& graph, FlowVertex begin, FlowVertex end) {
  const auto fromBegin = Reach(begin, end, [&](FlowVertex vertex, auto add) {
    for (const auto edge : boost::make_iterator_range(boost::out_edges(vertex, graph))) {
      add(boost::target(edge, graph));
    }
  });
  const auto toEnd = Reach(end, begin, [&](FlowVertex vertex, auto add) {
    for (const auto edge : boost::make_iterator_range(boost::in_edges(vertex, graph))) {
      add(boost::source(edge, graph));
    }
  });
  std::set<FlowVertex> members;
  for (const FlowVertex vertex : fromBegin) {
    if (toEnd.count(vertex) != 0) {
      members.insert(vertex);
    }
  }
  return members;
}

void FlowGraphContext::SortTopologically() {
  for (const auto& definition : subgraphs) {
    const auto members = CollectSubgraphNodes(graph, definition.begin, definition.end);
    graph.create_subgraph(members.begin(), members.end());
  }

  order.clear();
  CORVANE_LOG(LogLevel::Debug3) << "Topological ordering of graph:";
  VisitInTopologicalOrder(graph, [&](FlowVertex vertex) {
    LogVertex(*this, vertex);
    order.push_back(vertex);
  });

  subgraphOrders.clear();
  for (const auto& child : boost::make_iterator_range(graph.children())) {
    CORVANE_LOG(LogLevel::Debug3) << "Topological ordering of subgraph:";
    auto& subgraphOrder = subgraphOrders.emplace_back();
    VisitInTopologicalOrder(child, [&](FlowVertex local) {
      const FlowVertex vertex = child.local_to_global(local);
      LogVertex(*this, vertex);
      subgraphOrder.push_back(vertex);
    });
  }

  const auto firstSubgraph = FirstSubgraphOf(subgraphOrders);
  std::vector<FlowVertex> corrected;
  subgraphSequence.clear();
  for (const FlowVertex vertex : order) {
    if (firstSubgraph.count(vertex) == 0) {
      corrected.push_back(vertex);
    } else if (const auto block = BlockStartingAt(firstSubgraph, subgraphOrders, vertex)) {
      corrected.insert(corrected.end(), subgraphOrders[*block].begin(), subgraphOrders[*block].end());
      subgraphSequence.push_back(*block);
    }
  }
  order = std::move(corrected);
  CheckExecutionOrder(*this);

  partitions.clear();
  uint64_t partitionStart = 0;
  for (uint64_t position = 0; position < order.size(); ++position) {
    if (const auto block = BlockStartingAt(firstSubgraph, subgraphOrders, order[position])) {
      if (partitionStart < position) {
        partitions.push_back({partitionStart, position, false});
      }
      partitionStart = position + subgraphOrders[*block].size();
      partitions.push_back({position, partitionStart, true});
    }
  }
  if (partitionStart != order.size()) {
    partitions.push_back({partitionStart, order.size(), false});
  }

  StyleSubgraphClusters(*this);
  CORVANE_LOG(LogLevel::Debug3) << "Subgraph corrected topological ordering";
  for (const FlowVertex vertex : order) {
    LogVertex(*this, vertex);
  }
  AssignFrameSlots(*this);
  StyleDotGraph(*this);
  for (const auto& partition : partitions) {
    if (partition.loop) {
      CORVANE_LOG(LogLevel::Debug1) << "Has subgraph, range: [" << partition.first << " " << partition.end << "]";
    }
  }
}

}  // namespace Halvex::Corvane
