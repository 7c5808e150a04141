#pragma once
// Reads an XML flow or augment file whole (a regular file of bounded size,
// as every file a flow names) and parses it.
#include <string>

#include <pugixml.hpp>

namespace Halvex::Corvane {

// FlowLoadError of `failure` + path + ": " + the reason when the file cannot
// be opened ("File was not found"), read or parsed.
void LoadXmlFile(pugi::xml_document& document, const std::string& path, const std::string& failure);

}  // namespace Halvex::Corvane
