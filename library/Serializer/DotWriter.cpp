/*
 * Attaches Graphviz attributes to the flow graph and prints it as DOT text. The two styling
 * functions store their results as graph and vertex properties, so they have to run before
 * WriteDotFile, which takes the context as const. They read subgraph names, the loop sequence and
 * output slots, which therefore need to be filled in beforehand.
 */
#include "Serializer/DotWriter.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Core/Errors.h"
#include "Serializer/FlowGraphContext.h"

namespace Halvex::Corvane {
namespace {

const char* FillColor(int32_t impl) {
  switch (impl) {
    case ImplementationCpp:
      return "#00b894";
    case ImplementationMatlab:
      return "#fdcb6e";
    case ImplementationPython:
      return "#0984e3";
    case ImplementationJulia:
      return "#ff7675";
    default:
      return "";
  }
}

}  // namespace

void StyleSubgraphClusters(FlowGraphContext& context) {
  std::size_t index = 0;
  for (auto& child : boost::make_iterator_range(context.graph.children())) {
    // Graphviz draws a subgraph as a box only when its name starts with "cluster". The index also
    // pairs each child with its name, and at() throws if there are fewer names than children.
    boost::get_property(child, boost::graph_name) = "cluster_" + std::to_string(index);
    std::string label = context.subgraphNames.at(index);
    // Loops without nodes do not run, so the sequence can be shorter.
    if (index < context.subgraphSequence.size()) {
      label += " (" + std::to_string(context.subgraphSequence[index]) + ")";
    }
    boost::get_property(child, boost::graph_graph_attribute) = {
        {"fontname", "Helvetica"}, {"style", "dashed, rounded, filled"}, {"bgcolor", "#95a5a6"},
        {"label", label},          {"rank", "same"},
    };
    ++index;
  }
}

void StyleDotGraph(FlowGraphContext& context) {
  FlowGraph& graph = context.graph;
  boost::get_property(graph, boost::graph_name) = "G";
  boost::get_property(graph, boost::graph_graph_attribute) = {{"bgcolor", "#bdc3c7"}, {"newrank", "true"}};
  boost::get_property(graph, boost::graph_vertex_attribute) = {
      {"shape", "box"}, {"penwidth", "1.5"}, {"style", "filled, rounded"}, {"fontname", "Helvetica"}};
  for (FlowVertex vertex = 0; vertex < context.VertexCount(); ++vertex) {
    const NodeDescription& description = context.GetNodeDescription(vertex);
    auto& attributes = boost::get(boost::vertex_attribute, graph)[vertex];
    // The doubled backslashes put the escapes themselves into the file: node "fft" with slot 3
    // becomes fft\n[3]\r, which Graphviz shows as two lines, the second right-aligned.
    attributes["label"] = description.name + "\\n[" + std::to_string(description.outputFrame) + "]\\r";
    attributes["fillcolor"] = FillColor(description.impl);
  }
}

void WriteDotFile(const FlowGraphContext& context, const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  if (!out) {
    throw FileError(std::strerror(errno), path);
  }
  boost::write_graphviz(out, context.graph);
  // Closing flushes the buffered output, so a write error such as a full disk may first show in
  // the check after it.
  out.close();
  if (!out) {
    throw FileError(std::strerror(errno), path);
  }
}

}  // namespace Halvex::Corvane
