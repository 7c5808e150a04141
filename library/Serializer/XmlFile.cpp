#include "Serializer/XmlFile.h"

#include "Core/Errors.h"
#include "Serializer/ParameterFile.h"

namespace Halvex::Corvane {

void LoadXmlFile(pugi::xml_document& document, const std::string& path, const std::string& failure) {
  std::string text;
  try {
    text = Parameter::ReadTextFile(path);
  } catch (const FileOpenError&) {
    // Told as the XML parser tells a file it cannot open.
    pugi::xml_parse_result notFound;
    notFound.status = pugi::status_file_not_found;
    throw FlowLoadError(failure + path + ": " + notFound.description());
  } catch (const FileError& error) {
    // Special files and oversized ones are refused with their own reason.
    throw FlowLoadError(failure + path + ": " + error.what());
  }
  const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
  if (!result) {
    throw FlowLoadError(failure + path + ": " + result.description());
  }
}

}  // namespace Halvex::Corvane
