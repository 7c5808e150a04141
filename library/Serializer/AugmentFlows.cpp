/*
 * Builds the list of flows to add to a main flow, either from an augment document or from parallel
 * lists of include paths and attach ids. ReadAugmentList picks the source: a given augment file
 * wins, and the includes are then ignored. That route runs through ReadAugmentFile to
 * ParseAugmentDocument, which also accepts a document loaded elsewhere. The attribute found by
 * FindAugmentNamespace supplies the prefix by which entries are selected. Entries keep the order
 * of their source.
 */
#include "Serializer/AugmentFlows.h"

#include <cstring>
#include <filesystem>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Serializer/XmlFile.h"

namespace Halvex::Corvane {
namespace {

// The part after the first ":", or the whole name.
std::string LocalName(const std::string& name) {
  const auto colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The entry elements: children of `graph` carrying the namespace's prefix,
// or all children for a default namespace. The prefix enters the query as
// a variable, never as query text.
pugi::xpath_node_set SelectEntries(const pugi::xml_document& document, const std::string& declaration) {
  const auto colon = declaration.find(':');
  if (colon == std::string::npos) {
    return document.select_nodes("/graph/*");
  }
  pugi::xpath_variable_set variables;
  // A declaration named "xmlns:a" gives the prefix "a:", which matches "a:append". Keeping the
  // colon in the prefix stops it from matching "ab:append".
  variables.set("prefix", (declaration.substr(colon + 1) + ":").c_str());
  const pugi::xpath_query query("/graph/*[starts-with(name(), $prefix)]", &variables);
  return query.evaluate_node_set(document);
}

}  // namespace

pugi::xml_attribute FindAugmentNamespace(const pugi::xml_document& document) {
  // The match is on the attribute's value, because its name varies with the prefix the document
  // chose. Without a `graph` element the loop has nothing to visit and the result is the empty
  // attribute.
  for (const pugi::xml_attribute attribute : document.child("graph").attributes()) {
    if (std::strcmp(attribute.value(), kAugmentNamespace) == 0) {
      return attribute;
    }
  }
  return {};
}

std::vector<AugmentEntry> ReadAugmentList(const std::vector<std::string>& includes,
                                          const std::vector<std::string>& attachIds,
                                          const std::optional<std::string>& augmentFile,
                                          const std::optional<std::string>& rootDirectory) {
  if (!augmentFile) {
    return BuildIncludeList(includes, attachIds);
  }
  // Falls back to the directory part of the path as given: "flows/extra.xml" yields "flows". A
  // root directory that is set but empty still counts as given.
  const std::string root = rootDirectory.value_or(std::filesystem::path(*augmentFile).parent_path().string());
  CORVANE_LOG(LogLevel::Debug) << "Set Augment graph context root dir to " << root;
  return ReadAugmentFile(*augmentFile, root);
}

std::vector<AugmentEntry> ReadAugmentFile(const std::string& path, const std::string& rootDirectory) {
  const std::string absolute = std::filesystem::absolute(path).string();
  pugi::xml_document document;
  LoadXmlFile(document, absolute, "Error while opening augment flow file ");
  return ParseAugmentDocument(document, rootDirectory);
}

std::vector<AugmentEntry> ParseAugmentDocument(const pugi::xml_document& document, const std::string& rootDirectory) {
  const pugi::xml_attribute declaration = FindAugmentNamespace(document);
  // A document without the namespace is an error here, not an empty list, so a caller for whom
  // entries are optional has to ask FindAugmentNamespace first.
  if (!declaration) {
    throw FlowLoadError(std::string("Wrong augmaent File namespace. use: '") + kAugmentNamespace + "'");
  }
  std::vector<AugmentEntry> entries;
  for (const pugi::xpath_node& selected : SelectEntries(document, declaration.name())) {
    const pugi::xml_node element = selected.node();
    const std::string kind = LocalName(element.name());
    // With a default namespace the selection returns all children of `graph`, so unrelated
    // elements reach this point and are skipped.
    if (kind != "append" && kind != "replace") {
      continue;
    }
    AugmentEntry entry;
    entry.mode = kind == "append" ? AugmentMode::Append : AugmentMode::Replace;
    entry.path = ResolvePath(element.text().get(), rootDirectory);
    if (const pugi::xml_attribute nodeId = element.attribute("nodeId")) {
      // Commas and spaces both separate ids, and a run of them counts as one separator: "n1, n2"
      // gives "n1" and "n2" without an empty id in between. When the attribute is absent the list
      // stays empty.
      boost::algorithm::split(entry.attachIds, std::string(nodeId.value()), boost::algorithm::is_any_of(", "),
                              boost::algorithm::token_compress_on);
    }
    if (const pugi::xml_attribute augment = element.attribute("augment")) {
      entry.augmentFile = ResolvePath(augment.value(), rootDirectory);
    }
    if (const pugi::xml_attribute type = element.attribute("type")) {
      entry.flowType = ParseFlowType(type.value());
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<AugmentEntry> BuildIncludeList(const std::vector<std::string>& includes,
                                           const std::vector<std::string>& attachIds) {
  std::vector<AugmentEntry> entries;
  for (std::size_t index = 0; index < includes.size(); ++index) {
    AugmentEntry entry;
    entry.path = includes[index];
    // Pairing is by position: two includes with one attach id give the first entry that id and the
    // second an empty list. Surplus ids are ignored.
    if (index < attachIds.size()) {
      entry.attachIds.push_back(attachIds[index]);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace Halvex::Corvane
