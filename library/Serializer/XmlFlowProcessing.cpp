// Reading the nodes of an XML flow: one node description per element of
// `processing`, with its flags, sections, own parameters and loop marks.
#include <sstream>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/Log.h"
#include "Core/SemanticIds.h"
#include "Serializer/FlowGraphContext.h"
#include "Serializer/XmlFlowProcessing.h"

namespace Halvex::Corvane {
namespace {

// Begin and end node of each named loop, while the nodes are read.
struct SubgraphMarks {
  // Both stay empty until their node is read. The end may come before the begin in the file, as
  // the pair is checked after the last node.
  std::optional<FlowVertex> begin;
  std::optional<FlowVertex> end;
};

// Counts the nodes that carry the attribute, whatever its value.
std::size_t CountAttributes(pugi::xml_node processing, const char* name) {
  std::size_t count = 0;
  for (const pugi::xml_node node : processing.children()) {
    count += node.attribute(name) ? 1 : 0;
  }
  return count;
}

// Each character of separators splits on its own. For "a; b" with the separators "; ", merging
// gives a and b; without merging there is an empty part between them.
std::vector<std::string> Split(const std::string& text, const char* separators, bool mergeSeparators) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, text, boost::algorithm::is_any_of(separators),
                          mergeSeparators ? boost::algorithm::token_compress_on : boost::algorithm::token_compress_off);
  return parts;
}

// A missing attribute means AllParents, but an empty one is refused like an unknown word.
int32_t ParseProcessPolicy(pugi::xml_attribute attribute) {
  const std::string text = attribute.value();
  if (!attribute || text == "AllParents") {
    return static_cast<int32_t>(ProcessPolicy::AllParents);
  }
  if (text == "AnyParent") {
    return static_cast<int32_t>(ProcessPolicy::AnyParent);
  }
  throw FlowConfigurationError("Unknown process policy");
}

uint64_t FlagIf(bool set, NodeFlags flag) { return set ? uint64_t{flag} : uint64_t{0}; }

// An explicit subscribe attribute decides alone, so subscribe="false" wins over a list of
// semantics. Without it, the mere presence of subscribeIncludeSemantics subscribes the node.
uint64_t SubscriptionFlag(pugi::xml_node node) {
  const pugi::xml_attribute subscribe = node.attribute("subscribe");
  if (subscribe) {
    return FlagIf(ParseBool(subscribe.value()), NodeFlagSubscribe);
  }
  return FlagIf(node.attribute("subscribeIncludeSemantics"), NodeFlagSubscribe);
}

uint64_t InPlaceFlag(pugi::xml_node node) {
  pugi::xml_attribute inPlace = node.attribute("processInplace");
  // passThrough is a second name for the same flag and is looked at only when processInplace is
  // absent; processInplace="false" therefore hides passThrough="true".
  if (!inPlace) {
    inPlace = node.attribute("passThrough");
  }
  return FlagIf(inPlace && ParseBool(inPlace.value()), NodeFlagInPlace);
}

uint64_t TapFlag(pugi::xml_node node) {
  const pugi::xml_attribute tap = node.attribute("tapOutput");
  return FlagIf(tap && ParseBool(tap.value()), NodeFlagTap);
}

void MarkSubgraph(std::optional<FlowVertex>& mark, FlowVertex vertex, const char* duplicateMessage) {
  // A loop has one begin and one end, so a mark that is already set means the name was used twice
  // on the same side.
  if (mark) {
    throw FlowConfigurationError(duplicateMessage);
  }
  mark = vertex;
}

}  // namespace

bool ParseBool(const std::string& text) {
  std::istringstream words(text);
  bool value = false;
  if (words >> std::boolalpha >> value) {
    return value;
  }
  // The failed read above leaves its stream in an error state, so the digits need a fresh one. "1"
  // gets its value here, while "2" is no bool in this mode either and ends in the throw.
  std::istringstream digits(text);
  if (digits >> std::noboolalpha >> value) {
    return value;
  }
  throw boost::bad_lexical_cast();
}

// Reads each element into a description, adds it to the graph, then completes the stored entry
// with loop flags, sections and parameters. Loops are collected by name on the way and turned into
// subgraphs at the end. An exception leaves the nodes read so far in the context.
void FlowGraphContext::ParseProcessing(pugi::xml_node processing) {
  const int32_t defaultImpl = ParseNodeImplementation(processing.attribute("defaultImpl").value());
  // Catches a missing begin or end before any node is added. Equal counts do not prove that the
  // names fit: begin "a" with end "b" passes here and fails in the loop over the marks below.
  if (CountAttributes(processing, "subgraphBegin") != CountAttributes(processing, "subgraphEnd")) {
    throw FlowConfigurationError("Subgraph begin/end unbalanced");
  }

  std::map<std::string, SubgraphMarks> marks;
  for (const pugi::xml_node node : processing.children()) {
    if (node.type() != pugi::node_element) {
      continue;
    }
    NodeDescription description;
    description.name = node.name();
    // Names must be unique within the flow because connections refer to nodes by name.
    if (vertexByName.count(description.name) != 0) {
      throw FlowConfigurationError("Duplicate node name: " + description.name);
    }
    const pugi::xml_attribute impl = node.attribute("impl");
    // The node's own impl replaces the flow's default. It must be settled before the type, which
    // is looked up from name and implementation together.
    description.impl = impl ? ParseNodeImplementation(impl.value()) : defaultImpl;
    description.type = NodeTypeFromName(description.name, description.impl);

    std::vector<uint32_t> includeSemantics;
    if (const pugi::xml_attribute semantics = node.attribute("subscribeIncludeSemantics")) {
      for (const auto& token : Split(semantics.value(), "; ", true)) {
        includeSemantics.push_back(SemanticIdOf(token));
      }
    }
    description.flags = SubscriptionFlag(node);
    description.processPolicy = ParseProcessPolicy(node.attribute("processPolicy"));
    // Added with |= because the subscription flag is already in place.
    description.flags |= InPlaceFlag(node) | TapFlag(node);

    const FlowVertex vertex = AddVertex();
    // Hashed before the description is moved away; from the next line on, the stored entry is the
    // one to read and change.
    const uint32_t id = Fnv1a(description.name);
    NodeDescription& entry = AddNodeDescription(id, vertex, std::move(description));
    entry.includeSemantics = std::move(includeSemantics);

    if (const pugi::xml_attribute begin = node.attribute("subgraphBegin")) {
      // Indexing the map creates the marks on first use, whichever side of the loop comes first.
      // One node may carry both attributes and then forms a loop of its own.
      MarkSubgraph(marks[begin.value()].begin, vertex, "Subgraph begin duplicate name");
      entry.flags |= NodeFlagSubgraphBegin;
    }
    if (const pugi::xml_attribute end = node.attribute("subgraphEnd")) {
      MarkSubgraph(marks[end.value()].end, vertex, "Subgraph end duplicate name");
      entry.flags |= NodeFlagSubgraphEnd;
    }

    std::vector<ParameterSection> sections;
    const pugi::xml_node sectionsElement = node.child("sections");
    if (const pugi::xml_attribute section = node.attribute("section")) {
      for (const auto& name : Split(section.value(), " ", false)) {
        // Sections from the attribute carry semantic 0. For "a b" two pairs are added, a before b,
        // and those of the sections element follow them.
        sections.push_back({0, Fnv1a(name)});
      }
    } else if (!sectionsElement.first_child()) {
      // With neither a section attribute nor any child in the sections element, the node's own
      // name serves as its section.
      sections.push_back({0, Fnv1a(entry.name)});
    }
    ParseNodeSections(sectionsElement, sections);
    entry.sections = std::move(sections);

    LoadParameterFiles(node.child("parameters"), entry.parameters);
  }

  // The map runs in name order, so subgraphs are sorted by loop name and not by place in the file.
  // Both vectors grow together, which keeps entry i of one matching entry i of the other.
  for (const auto& [name, mark] : marks) {
    if (!mark.begin || !mark.end) {
      throw FlowConfigurationError("Subgraph begin/end name must match");
    }
    subgraphs.push_back({*mark.begin, *mark.end});
    subgraphNames.push_back(name);
  }
}

// Appends to pairs and keeps what the caller has put there.
void FlowGraphContext::ParseNodeSections(pugi::xml_node sections, std::vector<ParameterSection>& pairs) const {
  for (const pugi::xml_node section : sections.children("section")) {
    const pugi::xml_attribute name = section.attribute("name");
    if (!name || *name.value() == '\0') {
      static const char* const message = "ERROR: node parameter section name must be provided";
      CORVANE_LOG(LogLevel::Error) << message;
      throw FlowConfigurationError(message);
    }
    const pugi::xml_attribute semantic = section.attribute("semantic");
    // A section without a semantic attribute gets 0, the same value as one from the section
    // attribute.
    pairs.push_back({semantic ? SemanticIdOf(semantic.value()) : 0u, Fnv1a(name.value())});
  }
}

}  // namespace Halvex::Corvane
