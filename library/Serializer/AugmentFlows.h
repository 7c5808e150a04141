#pragma once
// Lists of flows to add to a main flow: augment files (an XML list of
// "append" and "replace" entries in the augment namespace), the same
// entries inside a flow file, or a host's include files with attach nodes.
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Serializer/AugmentEntry.h"

namespace Halvex::Corvane {

constexpr const char* kAugmentNamespace = "urn:halvex:corvane:graph:augment:1.0";

// From the augment file when one is given (relative entry paths against
// `rootDirectory`, else against the augment file's directory), otherwise
// from the include paths.
std::vector<AugmentEntry> ReadAugmentList(const std::vector<std::string>& includes,
                                          const std::vector<std::string>& attachIds,
                                          const std::optional<std::string>& augmentFile,
                                          const std::optional<std::string>& rootDirectory);

std::vector<AugmentEntry> ReadAugmentFile(const std::string& path, const std::string& rootDirectory);

// The attribute of `graph` that declares the augment namespace, if any.
pugi::xml_attribute FindAugmentNamespace(const pugi::xml_document& document);

std::vector<AugmentEntry> ParseAugmentDocument(const pugi::xml_document& document, const std::string& rootDirectory);

// One Default-mode entry per include; the attach id at the same position,
// when there is one, names the attach node.
std::vector<AugmentEntry> BuildIncludeList(const std::vector<std::string>& includes,
                                           const std::vector<std::string>& attachIds);

}  // namespace Halvex::Corvane
