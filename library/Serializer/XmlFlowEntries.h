#pragma once
// The XML flow entries of a handle: load an XML flow graph (with its augment
// file or include flows) into the handle's serializer, or convert it into a
// linear flow file and/or a DOT file.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Halvex::Corvane {

class LinearFlowSerializerBase;

struct XmlFlowRequest {
  std::string path;
  std::vector<std::string> variables;  // "name=value" or "scope.name=value"
  std::vector<std::string> includes;
  std::vector<std::string> attachIds;
  std::optional<std::string> augmentFile;
};

// Builds the linear flow with the effective root directory and loads it:
// the serializer then holds the new nodes, slots and partitions. An error
// while the flow files are read leaves the serializer untouched.
void LoadXmlFlow(const XmlFlowRequest& request, LinearFlowSerializerBase& serializer);

// Builds the linear flow without root directory and writes the requested
// files; the flow the serializer has loaded stays as it is.
void ConvertXmlFlow(const XmlFlowRequest& request, LinearFlowSerializerBase& serializer,
                    const std::optional<std::string>& linearFlowPath, const std::optional<std::string>& dotPath);

// A C list given as (array, count); empty when the count is 0 or the array
// is null. A null entry is refused with std::invalid_argument.
std::vector<std::string> StringList(const char* const* items, std::size_t count);

// A C string that may be null.
std::optional<std::string> OptionalString(const char* text);

}  // namespace Halvex::Corvane
