#pragma once
// The loader context and graph of one XML flow file: the paths and names
// derived from the file, the host's text variables, the nodes with their
// connections, loops, shared memory, parameters and public parameters, and
// after ordering the execution plan of the flow.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Serializer/AugmentEntry.h"
#include "Serializer/FlowGraph.h"
#include "Serializer/FlowType.h"
#include "Serializer/NodeDescription.h"
#include "Serializer/PublicParameter.h"
#include "schema/LinearFlow_generated.h"

namespace Halvex::Corvane {

// A loop of the flow, from the node that opens it to the node that closes it.
struct SubgraphDefinition {
  FlowVertex begin = 0;
  FlowVertex end = 0;
};

// A run of positions [first, end) of the execution order.
struct PartitionRange {
  uint64_t first = 0;
  uint64_t end = 0;
  bool loop = false;
};

class FlowGraphContext {
 public:
  FlowGraphContext() = default;
  FlowGraphContext(const FlowGraphContext&) = delete;
  FlowGraphContext& operator=(const FlowGraphContext&) = delete;

  // The configured root directory when set, else the flow file's directory.
  const std::string& EffectiveRootDirectory() const;

  // Variables: definitions are "name=value" or "scope.name=value".
  void DefineVariables(const std::vector<std::string>& definitions);
  void SetVariable(const std::string& environment, const std::string& name, const std::string& value);
  // Replaces every ${name} and ${scope.name} in `text`. In parameter-file
  // mode a value may not carry characters of the parameter-file grammar.
  void SubstituteVariables(std::string& text, bool parameterFileMode) const;
  std::string ResolveVariable(const std::string& reference) const;
  std::string LookupVariable(const std::string& environment, const std::string& name) const;

  // Loads the flow file and, recursively, the flows of its augment list (the
  // augment file, else the includes, else the entries inside the file), and
  // at the top level orders the merged graph.
  void LoadFlow(const std::string& path, const std::vector<std::string>& definitions,
                const std::vector<std::string>& includes, const std::vector<std::string>& attachIds,
                const std::optional<std::string>& augmentFile, int level);

  // Document reading, in the order a flow file is read.
  void OpenFlowFile(const std::string& path, const std::vector<std::string>& definitions);
  void ParseFlowDocument(const pugi::xml_document& document);
  void ParseGraphType(const pugi::xml_document& document);
  void ParseSharedMemory(pugi::xml_node sharedMemory);
  void LoadParameterFiles(pugi::xml_node parameters, std::vector<uint8_t>& bytes) const;
  void ParseProcessing(pugi::xml_node processing);
  void ParseNodeSections(pugi::xml_node sections, std::vector<ParameterSection>& pairs) const;

  // Graph storage.
  FlowVertex AddVertex();
  NodeDescription& AddNodeDescription(uint32_t id, FlowVertex vertex, NodeDescription description);
  NodeDescription& GetNodeDescription(FlowVertex vertex);
  const NodeDescription& GetNodeDescription(FlowVertex vertex) const;
  void RemoveNodeDescription(uint32_t id);
  std::optional<FlowVertex> FindVertex(const std::string& name) const;
  std::size_t VertexCount() const;

  // Adds the nodes, connections, loops, parameters, shared memory and public
  // parameters of `loaded`. Its `connection` node is joined to (or replaces)
  // the attach nodes: in front of them for Pre, behind them for Post.
  void MergeFlow(const FlowGraphContext& loaded, FlowVertex connection, const std::vector<FlowVertex>& attach,
                 FlowType type, AugmentMode mode);

  // Computes the execution order, partitions, frame slots, root flags and
  // DOT attributes. Runs once, on the fully merged graph.
  void SortTopologically();

  std::string flowFile;
  std::string flowDirectory;
  std::string configuredRootDirectory;
  std::string flowName;
  FlowType graphType = FlowType::Unknown;
  // Recorded from the flow's options; DOT files are only written on request.
  std::string outputDotFile;

  FlowGraph graph;
  std::map<std::string, FlowVertex> vertexByName;
  std::map<FlowVertex, NodeDescription> nodes;
  std::vector<SubgraphDefinition> subgraphs;
  std::vector<std::string> subgraphNames;
  std::map<uint32_t, Serialization::MemoryBlock> memoryBlocks;
  std::vector<uint8_t> globalParameters;
  std::vector<PublicParameter> publicParameters;
  std::vector<AugmentEntry> augmentEntries;

  // Results of SortTopologically.
  std::vector<FlowVertex> order;
  std::vector<std::vector<FlowVertex>> subgraphOrders;
  std::vector<std::size_t> subgraphSequence;
  std::vector<PartitionRange> partitions;
  uint32_t frameCount = 1;

 private:
  void AddMergedNode(FlowVertex vertex, const NodeDescription& description);

  using Environment = std::pair<std::string, std::map<std::string, std::string>>;
  std::vector<Environment> environments_;
};

}  // namespace Halvex::Corvane
