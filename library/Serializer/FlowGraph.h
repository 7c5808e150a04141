#pragma once
// The graph type of an XML flow: vertices are nodes, edges are connections
// from producer to consumer. The subgraph wrapper carries the loops of a flow
// and the Graphviz attributes written to DOT files.
#include <cstddef>
#include <map>
#include <string>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/graphviz.hpp>
#include <boost/graph/subgraph.hpp>

namespace Halvex::Corvane {

using DotAttributes = std::map<std::string, std::string>;

using FlowGraph = boost::subgraph<boost::adjacency_list<
    boost::vecS, boost::vecS, boost::bidirectionalS,
    boost::property<boost::vertex_attribute_t, DotAttributes>,
    boost::property<boost::edge_index_t, std::size_t, boost::property<boost::edge_attribute_t, DotAttributes>>,
    boost::property<
        boost::graph_name_t, std::string,
        boost::property<boost::graph_graph_attribute_t, DotAttributes,
                        boost::property<boost::graph_vertex_attribute_t, DotAttributes,
                                        boost::property<boost::graph_edge_attribute_t, DotAttributes>>>>>>;

using FlowVertex = std::size_t;

}  // namespace Halvex::Corvane
