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

// Breadth-first search in the direction that next supplies. The stop vertex is part of the result
// but is not followed further, so nothing beyond it is reached through it.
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
      // Only a vertex seen for the first time is queued, which keeps the work linear where paths
      // join again.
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

// The loop of each vertex that belongs to one. Loops run as flat partitions,
// so a node can belong to one loop only.
std::map<FlowVertex, std::size_t> SubgraphMembership(const FlowGraphContext& context) {
  std::map<FlowVertex, std::size_t> membership;
  for (std::size_t index = 0; index < context.subgraphOrders.size(); ++index) {
    for (const FlowVertex vertex : context.subgraphOrders[index]) {
      // On a clash emplace leaves the first entry in place, so the message can name both loops.
      const auto [entry, added] = membership.emplace(vertex, index);
      if (!added) {
        throw FlowConfigurationError("Subgraphs " + context.subgraphNames.at(entry->second) + " and " +
                                     context.subgraphNames.at(index) + " share node '" +
                                     context.GetNodeDescription(vertex).name + "'; a node can run in one loop only");
      }
    }
  }
  return membership;
}

// The loop whose block starts at `vertex`, if any.
std::optional<std::size_t> BlockStartingAt(const FlowGraphContext& context,
                                           const std::map<FlowVertex, std::size_t>& membership, FlowVertex vertex) {
  // With the loop order [3, 5, 4], vertex 3 yields the loop's index, while 5 and 4 yield nothing,
  // as does a vertex outside the loops.
  const auto found = membership.find(vertex);
  if (found == membership.end() || context.subgraphOrders[found->second].front() != vertex) {
    return std::nullopt;
  }
  return found->second;
}

// A node outside a loop may feed a loop node while standing behind the
// loop's block; it would run after the node that reads its slot.
void CheckParentsRunFirst(const FlowGraphContext& context) {
  // The inverse of the order: for [2, 0, 1] the positions of vertices 0, 1 and 2 are 1, 2 and 0.
  std::vector<std::size_t> position(context.VertexCount());
  for (std::size_t index = 0; index < context.order.size(); ++index) {
    position[context.order[index]] = index;
  }
  for (const FlowVertex vertex : context.order) {
    for (const auto edge : boost::make_iterator_range(boost::in_edges(vertex, context.graph))) {
      const FlowVertex parent = boost::source(edge, context.graph);
      // Take a loop [A, B] and an outside node X that feeds B. The order A, X, B becomes A, B, X
      // once the loop is made contiguous, which puts X at 2 behind B at 1 and ends here.
      if (position[parent] > position[vertex]) {
        throw FlowConfigurationError("Node '" + context.GetNodeDescription(vertex).name +
                                     "' would run before its parent '" + context.GetNodeDescription(parent).name +
                                     "'; connect the parent ahead of the subgraph");
      }
    }
  }
}

}  // namespace

// Intersects a forward search from begin with a backward search from end. A side branch that
// leaves the loop and does not return is missing from the second set, and an outside node feeding
// into it is missing from the first.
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

// Builds the plan in steps that depend on each other: child subgraphs, one order for the graph and
// one for each loop, the joined order, partitions and then frame slots.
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
      // A child subgraph numbers its vertices from 0, so they are translated before they are
      // stored with those of the main graph.
      const FlowVertex vertex = child.local_to_global(local);
      LogVertex(*this, vertex);
      subgraphOrder.push_back(vertex);
    });
  }

  const auto membership = SubgraphMembership(*this);
  std::vector<FlowVertex> corrected;
  subgraphSequence.clear();
  // Pulls each loop together at the place of its first node and skips its other nodes when they
  // come up. With the order [0, 1, 5, 2, 3] and the loop [1, 2], the result is [0, 1, 2, 5, 3].
  // The begin node reaches all other members, so it comes first in both orders.
  for (const FlowVertex vertex : order) {
    if (membership.count(vertex) == 0) {
      corrected.push_back(vertex);
    } else if (const auto block = BlockStartingAt(*this, membership, vertex)) {
      corrected.insert(corrected.end(), subgraphOrders[*block].begin(), subgraphOrders[*block].end());
      // Records the loops in the order they run, which can differ from the order of their
      // definitions.
      subgraphSequence.push_back(*block);
    }
  }
  order = std::move(corrected);
  // Has to look at the joined order, as moving loop nodes forward is what can put a parent behind
  // its child.
  CheckParentsRunFirst(*this);

  // Partitions are half-open ranges that cover the order without gaps. Six nodes with a loop at
  // positions 2 and 3 give [0, 2), the loop [2, 4) and [4, 6).
  partitions.clear();
  uint64_t partitionStart = 0;
  for (uint64_t position = 0; position < order.size(); ++position) {
    if (const auto block = BlockStartingAt(*this, membership, order[position])) {
      // No empty partition is made when a loop opens the flow or directly follows another loop.
      if (partitionStart < position) {
        partitions.push_back({partitionStart, position, false});
      }
      partitionStart = position + subgraphOrders[*block].size();
      partitions.push_back({position, partitionStart, true});
    }
  }
  // Adds the nodes behind the last loop, or the whole order when there is no loop; an empty order
  // gets no partition.
  if (partitionStart != order.size()) {
    partitions.push_back({partitionStart, order.size(), false});
  }

  StyleSubgraphClusters(*this);
  CORVANE_LOG(LogLevel::Debug3) << "Subgraph corrected topological ordering";
  for (const FlowVertex vertex : order) {
    LogVertex(*this, vertex);
  }
  // Needs the final order, since the reuse of a slot depends on which nodes still have to run.
  AssignFrameSlots(*this, membership);
  StyleDotGraph(*this);
  for (const auto& partition : partitions) {
    if (partition.loop) {
      // The printed end is one past the loop's last position.
      CORVANE_LOG(LogLevel::Debug1) << "Has subgraph, range: [" << partition.first << " " << partition.end << "]";
    }
  }
}

}  // namespace Halvex::Corvane
